// varnel-edit, run as a program on copies of the fixture trees of
// fixtures/varnel_edit and on files made per test.  An edit must give, read
// back by the library, exactly the new arguments for the option and every
// other command as it was, and leave every byte outside the edited line as
// it was; a refused or failed edit leaves every file as it was and no
// temporary file behind.
#include "tool_runner.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace varnel_test;
using namespace std::string_literals;

namespace {

const std::string program = VARNEL_EDIT_PROGRAM;
const std::string fixtures = VARNEL_EDIT_FIXTURES;
const std::string declarations = fixtures + "/app.options";

// Every run starts with these unset.
const char *const cleared_variables[] = {"VN_INCLUDEPATH", "VARNEL_EDIT_UNSET"};

Outcome run_edit(const std::string &directory, std::vector<std::string> arguments)
{
    return RunningProgram(program, {.arguments = std::move(arguments), .directory = directory},
                          cleared_variables)
        .wait();
}

using Files = std::map<std::string, std::string>;

// Every file under directory, by its path relative to it, with its bytes.
Files files_of(const std::string &directory)
{
    Files files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(directory))
        if (entry.is_regular_file() || entry.is_symlink() || entry.is_fifo())
            files[std::filesystem::relative(entry.path(), directory).string()] =
                entry.is_regular_file() ? read_file(entry.path().string()) : "";
    return files;
}

// A copy of a fixture tree in a fresh directory.
class Tree {
public:
    explicit Tree(const std::string &name)
    {
        std::filesystem::copy(fixtures + "/" + name, dir_.path(),
                              std::filesystem::copy_options::recursive);
    }
    const std::string &path() const { return dir_.path(); }

private:
    TempDir dir_;
};

// What a handler receives: the name, then the arguments (a here-document's
// body for the one string option, Motd).
using Command = std::vector<std::string>;

const char *record_command(varnel_command *command, void *user_context)
{
    Command received = {command->name};
    if (command->option->type == VARNEL_TYPE_STRING && command->arg_count == 1 &&
        !command->data.args[0])
        received.push_back(command->data.text);
    else
        for (int slot = 0; slot < command->arg_count; ++slot)
            received.push_back(command->data.args[slot]);
    static_cast<std::vector<Command> *>(user_context)->push_back(received);
    return nullptr;
}

// The commands a parse of path gives, the files it includes read.
std::vector<Command> commands_of(const std::string &path)
{
    const varnel_option table[] = {{"Motd", VARNEL_TYPE_STRING, record_command, nullptr, 0},
                                   {"", VARNEL_TYPE_ANY_NAME, record_command, nullptr, 0}};
    std::vector<Command> commands;
    ParserPtr parser = open_parser(path, table, &commands);
    EXPECT_TRUE(parser) << path;
    if (parser)
        varnel_command_loop(parser.get());
    return commands;
}

std::vector<std::string> physical_lines(const std::string &bytes)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = std::min(bytes.find('\n', start), bytes.size() - 1);
        lines.push_back(bytes.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string> &lines, size_t from, size_t to)
{
    std::string text;
    for (size_t index = from; index < to && index < lines.size(); ++index)
        text += lines[index];
    return text;
}

// ---- The round trip: every kind of value at every kind of place ------------------

struct Value {
    const char *name;
    std::vector<std::string> arguments;
};

// Where the effective Port stands in a tree: its file, its physical lines
// (a line after the last one: appended), what its new line begins with
// (the leading blanks and name, then the blanks before the arguments) and
// ends with (a trailing comment, the line ending).
struct Placement {
    const char *name;
    const char *tree;
    std::string file;
    size_t first_line;
    size_t last_line;
    std::string lead;
    std::string separator;
    std::string tail;
};

void PrintTo(const Value &row, std::ostream *os)
{
    *os << row.name;
}

void PrintTo(const Placement &row, std::ostream *os)
{
    *os << row.name;
}

const Value values[] = {
    {"Plain", {"9090"}},
    {"Blanks", {"a b", "two  blanks", "\ttab", " "}},
    {"Quotes", {"say \"hi\"", "it's", "'", "\""}},
    {"Backslashes", {"C:\\dir\\", "a\\\\b", "\\", "end\\"}},
    {"Hashes", {"#fff", "a#b", "#", "a #b"}},
    {"References", {"${HOME}", "${VARNEL_EDIT_UNSET:-x}", "$", "a${b"}},
    {"HereDocumentMarker", {"<<EOF"}},
    {"NoArguments", {}},
};

const Placement placements[] = {
    {"MainFile", "main", "main.conf", 3, 3, "Port", "    ", "\n"},
    {"IncludedFile", "included", "conf.d/10-port.conf", 2, 2, "  Port", " ", "\n"},
    {"NotSet", "unset", "main.conf", 4, 4, "Port", " ", "\n"},
    {"ContinuedLine", "continued", "main.conf", 2, 4, "Port", " ", "\n"},
    {"TrailingComment", "comment", "main.conf", 1, 1, "Port", "\t", "   # the port\n"},
    {"CrLf", "crlf", "main.conf", 2, 2, "Port", " ", "\r\n"},
};

class RoundTrip : public ::testing::TestWithParam<std::tuple<Placement, Value>> {};

TEST_P(RoundTrip, ReadsBackWithEveryOtherByteKept)
{
    const auto &[place, value] = GetParam();
    Tree tree(place.tree);
    const Files before = files_of(tree.path());
    const std::string main_file = tree.path() + "/main.conf";
    std::vector<Command> expected = commands_of(main_file);
    std::vector<std::string> arguments = {"--options-file", declarations, "main.conf", "--set",
                                          "Port"};
    arguments.insert(arguments.end(), value.arguments.begin(), value.arguments.end());

    const Outcome outcome = run_edit(tree.path(), arguments);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, "");
    ASSERT_EQ(outcome.status, 0);

    // The parse gives the new arguments for Port, and every other command
    // as it was.
    Command port = {"Port"};
    port.insert(port.end(), value.arguments.begin(), value.arguments.end());
    auto last = std::find_if(expected.rbegin(), expected.rend(),
                             [](const Command &command) { return command[0] == "Port"; });
    if (last != expected.rend())
        *last = port;
    else
        expected.push_back(port);
    EXPECT_EQ(commands_of(main_file), expected);

    // Every other file is as it was; the edited one differs in the edited
    // line alone.
    Files after = files_of(tree.path());
    const std::string edited = after[place.file];
    after.erase(place.file);
    Files others = before;
    others.erase(place.file);
    EXPECT_EQ(after, others);
    const std::string &old = before.at(place.file);
    const std::vector<std::string> lines = physical_lines(old);
    std::string prefix = joined(lines, 0, place.first_line - 1);
    if (place.first_line > lines.size() && !old.ends_with('\n'))
        prefix += '\n';
    const std::string suffix = joined(lines, place.last_line, lines.size());
    ASSERT_GE(edited.size(), prefix.size() + suffix.size());
    EXPECT_EQ(edited.substr(0, prefix.size()), prefix);
    EXPECT_EQ(edited.substr(edited.size() - suffix.size()), suffix);
    const std::string line =
        edited.substr(prefix.size(), edited.size() - prefix.size() - suffix.size());
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    if (value.arguments.empty()) {
        EXPECT_EQ(line, place.lead + place.tail);
    } else {
        EXPECT_TRUE(line.starts_with(place.lead + place.separator)) << line;
        EXPECT_TRUE(line.ends_with(place.tail)) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(placements),
                                            ::testing::ValuesIn(values)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- Edits of files made per case -------------------------------------------------

struct EditCase {
    const char *name;
    // Files made in a fresh directory, the current directory of the run.
    Files files;
    std::vector<std::string> arguments;
    // The files that the edit changes, as they must be after it; every other
    // file stays as it was.
    Files changed;
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const EditCase &row, std::ostream *os)
{
    *os << row.name;
}

class EditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditTest, FilesOutputAndStatus)
{
    const EditCase &row = GetParam();
    TempDir dir;
    for (const auto &[name, content] : row.files)
        dir.write(name, content);
    const Outcome outcome = run_edit(dir.path(), row.arguments);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, row.err);
    EXPECT_EQ(outcome.status, row.status);
    Files expected = row.files;
    for (const auto &[name, content] : row.changed)
        expected[name] = content;
    EXPECT_EQ(files_of(dir.path()), expected);
}

const std::string here_document_options = "Motd string\nPort long 1 65535 required\n";

const EditCase set_cases[] = {
    // The name is kept as written, even where a continuation splits it.
    {"NameSplitByContinuation", {{"a.conf", "Po\\\nrt 1 \\\n 2\nB x\n"}},
     {"a.conf", "--set", "Port", "3"}, {{"a.conf", "Port 3\nB x\n"}}, "", "", 0},
    {"ByteOrderMarkKept", {{"a.conf", "\xEF\xBB\xBFPort 1\nB x\n"}},
     {"a.conf", "--set", "Port", "2"}, {{"a.conf", "\xEF\xBB\xBFPort 2\nB x\n"}}, "", "", 0},
    // The last setting is the effective one; the earlier ones stay.
    {"LastSettingRewritten", {{"a.conf", "Port 1\nPort 2 # second\nPort 3\n"}},
     {"a.conf", "--set", "Port", "4"}, {{"a.conf", "Port 1\nPort 2 # second\nPort 4\n"}}, "",
     "", 0},
    {"CommentRightAfterName", {{"a.conf", "Port # none yet\n"}},
     {"a.conf", "--set", "Port", "1", "2"}, {{"a.conf", "Port 1 2 # none yet\n"}}, "", "", 0},
    {"CommentGluedToValue", {{"a.conf", "Port 1#old\n"}}, {"a.conf", "--set", "Port", "2"},
     {{"a.conf", "Port 2 #old\n"}}, "", "", 0},
    {"NoFinalNewline", {{"a.conf", "A 1\nPort 1"}}, {"a.conf", "--set", "Port", "2"},
     {{"a.conf", "A 1\nPort 2"}}, "", "", 0},
    {"AppendedToEmptyFile", {{"a.conf", ""}}, {"a.conf", "--set", "Port", "1"},
     {{"a.conf", "Port 1\n"}}, "", "", 0},
    {"AppendedWithCrLf", {{"a.conf", "A 1\r\nB 2"}}, {"a.conf", "--set", "Port", "1"},
     {{"a.conf", "A 1\r\nB 2\r\nPort 1\r\n"}}, "", "", 0},
    // The option's other lines are no settings of it: a here-document's
    // body, a comment.
    {"HereDocumentBodyIsNoSetting",
     {{"a.options", here_document_options},
      {"a.conf", "Port 1\nMotd <<EOF\nPort 2\nEOF\n# Port 3\n"}},
     {"--options-file", "a.options", "a.conf", "--set", "Port", "4"},
     {{"a.conf", "Port 4\nMotd <<EOF\nPort 2\nEOF\n# Port 3\n"}}, "", "", 0},
    // Without a declaration the option itself is a string option.
    {"OwnHereDocumentRefused", {{"a.conf", "Motd <<EOF\nhello\nEOF\n"}},
     {"a.conf", "--set", "Motd", "x"}, {}, "",
     "varnel-edit: a.conf:1: Motd is set by a here-document, which is not rewritten\n", 1},
    {"LineFeedRefused", {{"a.conf", "Port 1\n"}}, {"a.conf", "--set", "Port", "a\nb"}, {}, "",
     "varnel-edit: argument 1 'a\nb' cannot be written in a configuration line (no line holds "
     "an empty argument, a line feed, or more than 4063 characters in one argument)\n",
     1},
    {"EmptyArgumentRefused", {{"a.conf", "Port 1\n"}}, {"a.conf", "--set", "Port", "1", ""}, {},
     "",
     "varnel-edit: argument 2 '' cannot be written in a configuration line (no line holds an "
     "empty argument, a line feed, or more than 4063 characters in one argument)\n",
     1},
    {"LineTooLongRefused", {{"a.conf", "A 1\nPort 1\n"}},
     {"a.conf", "--set", "Port", std::string(2000, 'x'), std::string(2000, 'y'),
      std::string(100, 'z')},
     {}, "",
     "varnel-edit: the new value would make line 2 of a.conf longer than 4095 characters\n", 1},
    {"AppendedLineTooLongRefused", {{"a.conf", "A 1\n"}},
     {"a.conf", "--set", "Port", std::string(4000, 'x'), std::string(100, 'y')}, {}, "",
     "varnel-edit: the new value would make line 2 of a.conf longer than 4095 characters\n", 1},
    {"SixteenArgumentsRefused", {{"a.conf", "Port 1\n"}},
     {"a.conf", "--set", "Port", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12",
      "13", "14", "15", "16"},
     {}, "",
     "varnel-edit: at most 15 arguments can be written: an application that does not ask for "
     "every argument receives 15 and the rest of the line as one more\n",
     1},
    // Every argument of the other lines is read, empty quoted ones and those
    // after the 15th included.
    {"OtherLinesReadWhole",
     {{"a.conf", "Users a \"\" b '' 5 6 7 8 9 10 11 12 13 14 15 16 17 # c\nPort 1\n"}},
     {"a.conf", "--set", "Port", "2"},
     {{"a.conf", "Users a \"\" b '' 5 6 7 8 9 10 11 12 13 14 15 16 17 # c\nPort 2\n"}}, "", "",
     0},
    // An appended line would continue the last one.
    {"AppendAfterContinuationRefused", {{"a.conf", "A 1 \\\n"}},
     {"a.conf", "--set", "Port", "1"}, {}, "",
     "[varnel] Parse error. Unexpected end of file at line 1 in file a.conf\n"
     "varnel-edit: the edited a.conf would not read back as the old one with the new value: "
     "nothing is edited\n",
     1},
    {"OverLongLineRefused", {{"a.conf", "Port 1\nA " + std::string(5000, 'x') + "\n"}},
     {"a.conf", "--set", "Port", "2"}, {}, "",
     "a.conf:2: Line too long (>4095 characters)\n"
     "varnel-edit: a.conf:2: a line longer than 4095 characters: a.conf is not edited\n",
     1},
    {"MissingFile", {}, {"no-such.conf", "--set", "Port", "1"}, {}, "",
     "varnel-edit: cannot open 'no-such.conf': No such file or directory\n", 1},
    {"DirectoryRefused", {{"d/a.conf", ""}}, {"d", "--set", "Port", "1"}, {}, "",
     "varnel-edit: 'd' is not a regular file\n", 1},

};

INSTANTIATE_TEST_SUITE_P(Set, EditTest, ::testing::ValuesIn(set_cases),
                         [](const auto &info) { return std::string(info.param.name); });

const EditCase unset_cases[] = {
    // Every line that sets the option, in every file, each physical line.
    {"EveryLineInEveryFile",
     {{"a.conf", "Port 1\nInclude b.conf\nPort 2 \\\n  3\nOther 4\n"}, {"b.conf", "  Port 5\n"}},
     {"a.conf", "--unset", "Port"},
     {{"a.conf", "# Port 1\nInclude b.conf\n# Port 2 \\\n#   3\nOther 4\n"},
      {"b.conf", "#   Port 5\n"}},
     "", "", 0},
    {"HereDocumentWithItsBody",
     {{"a.options", here_document_options}, {"a.conf", "Motd <<EOF\nhello\nEOF\nPort 1\n"}},
     {"--options-file", "a.options", "a.conf", "--unset", "Motd"},
     {{"a.conf", "# Motd <<EOF\n# hello\n# EOF\nPort 1\n"}}, "", "", 0},
    {"ByteOrderMarkStaysFirst", {{"a.conf", "\xEF\xBB\xBFPort 1\n"}},
     {"a.conf", "--unset", "Port"}, {{"a.conf", "\xEF\xBB\xBF# Port 1\n"}}, "", "", 0},
    // A file included twice has its lines commented out once.
    {"FileIncludedTwice", {{"a.conf", "Include b.conf\nInclude b.conf\n"}, {"b.conf", "Port 1\n"}},
     {"a.conf", "--unset", "Port"}, {{"b.conf", "# Port 1\n"}}, "", "", 0},
    {"NotSetChangesNothing", {{"a.conf", "A 1\n"}}, {"a.conf", "--unset", "Port"}, {}, "", "",
     0},
    {"RequiredRefused", {{"a.options", here_document_options}, {"a.conf", "Port 1\n"}},
     {"--options-file", "a.options", "a.conf", "--unset", "Port"}, {}, "",
     "varnel-edit: Option 'Port' is required: it is not unset\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Unset, EditTest, ::testing::ValuesIn(unset_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// With --options-file the new value is checked as varnel-dump --check
// checks it, with the same messages.
const EditCase declared_cases[] = {
    {"GoodValue", {{"a.options", here_document_options}, {"a.conf", "Port 1\n"}},
     {"--options-file", "a.options", "a.conf", "--set", "Port", "65535"},
     {{"a.conf", "Port 65535\n"}}, "", "", 0},
    {"ValueBeyondItsLimits", {{"a.options", here_document_options}, {"a.conf", "Port 1\n"}},
     {"--options-file", "a.options", "a.conf", "--set", "Port", "65536"}, {}, "",
     "varnel-edit: Option 'Port', argument 1 '65536': expected an integer from 1 to 65535: "
     "nothing is edited\n",
     1},
    {"TwoValuesForOne", {{"a.options", here_document_options}, {"a.conf", "Port 1\n"}},
     {"--options-file", "a.options", "a.conf", "--set", "Port", "1", "2"}, {}, "",
     "varnel-edit: Option 'Port': expected 1 argument, found 2: nothing is edited\n", 1},
    {"StringWithoutValue", {{"a.options", here_document_options}, {"a.conf", "Port 1\n"}},
     {"--options-file", "a.options", "a.conf", "--set", "Motd"}, {}, "",
     "varnel-edit: Missing argument to option 'Motd': nothing is edited\n", 1},
    {"UnknownName", {{"a.options", here_document_options}, {"a.conf", "Port 1\n"}},
     {"--options-file", "a.options", "a.conf", "--set", "Prot", "1"}, {}, "",
     "varnel-edit: Unknown Config-Option: 'Prot' (did you mean 'Port'?): nothing is edited\n",
     1},
    {"BadDeclarationLine", {{"a.options", "Port long x\n"}, {"a.conf", "Port 1\n"}},
     {"--options-file", "a.options", "a.conf", "--set", "Port", "2"}, {}, "",
     "a.options:1: Option 'Port', argument 2 'x': expected an integer from "
     "-9223372036854775808 to 9223372036854775807\n"
     "varnel-edit: the declarations cannot be read: nothing is edited\n",
     1},
};

INSTANTIATE_TEST_SUITE_P(Declared, EditTest, ::testing::ValuesIn(declared_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// --dry-run prints the diff and writes nothing.
const EditCase dry_run_cases[] = {
    {"SetInTheMiddle",
     {{"a.conf", "1\n2\n3\n4\nPort 8080 # p\n6\n7\n8\n9\n"}},
     {"--dry-run", "a.conf", "--set", "Port", "9090"}, {},
     "--- a.conf\n+++ a.conf\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-Port 8080 # p\n+Port 9090 # p\n 6\n 7\n"
     " 8\n",
     "", 0},
    {"UnsetInTwoFilesAndTwoHunks",
     {{"a.conf", "Port 1\n2\n3\n4\n5\n6\n7\n8\n9\nInclude b.conf\nPort 2 \\\n  3\n"},
      {"b.conf", "Port 4"}},
     {"--dry-run", "a.conf", "--unset", "Port"}, {},
     "--- a.conf\n+++ a.conf\n"
     "@@ -1,4 +1,4 @@\n-Port 1\n+# Port 1\n 2\n 3\n 4\n"
     "@@ -8,5 +8,5 @@\n 8\n 9\n Include b.conf\n-Port 2 \\\n-  3\n+# Port 2 \\\n+#   3\n"
     "--- b.conf\n+++ b.conf\n"
     "@@ -1 +1 @@\n-Port 4\n\\ No newline at end of file\n+# Port 4\n"
     "\\ No newline at end of file\n",
     "", 0},
    {"AppendWithoutFinalNewline", {{"a.conf", "A 1"}},
     {"--dry-run", "a.conf", "--set", "Port", "a b"}, {},
     "--- a.conf\n+++ a.conf\n@@ -1 +1,2 @@\n-A 1\n\\ No newline at end of file\n+A 1\n"
     "+Port \"a b\"\n",
     "", 0},
    {"AppendToEmptyFile", {{"a.conf", ""}}, {"--dry-run", "a.conf", "--set", "Port", "1"}, {},
     "--- a.conf\n+++ a.conf\n@@ -0,0 +1 @@\n+Port 1\n", "", 0},
    {"NothingToUnset", {{"a.conf", "A 1\n"}}, {"--dry-run", "a.conf", "--unset", "Port"}, {}, "",
     "", 0},
};

INSTANTIATE_TEST_SUITE_P(DryRun, EditTest, ::testing::ValuesIn(dry_run_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The diff of --dry-run, applied by patch to a copy, makes what the edit
// makes.
TEST(EditDryRun, PatchOfTheDiffMakesTheEdit)
{
    if (std::system("patch --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "patch is not installed";
    for (const char *tree : {"main", "included", "unset", "continued", "comment", "crlf"}) {
        for (const std::vector<std::string> &action :
             {std::vector<std::string>{"--set", "Port", "a b", "#c"},
              std::vector<std::string>{"--unset", "Port"}}) {
            Tree edited(tree), patched(tree);
            std::vector<std::string> arguments = {"--options-file", declarations, "main.conf"};
            arguments.insert(arguments.end(), action.begin(), action.end());
            ASSERT_EQ(run_edit(edited.path(), arguments).status, 0) << tree;
            arguments.insert(arguments.begin(), "--dry-run");
            const Outcome diff = run_edit(patched.path(), arguments);
            ASSERT_EQ(diff.status, 0) << tree;
            TempDir scratch;
            const std::string diff_file = scratch.write("edit.diff", diff.out);
            const std::string command =
                "patch -s -p0 -d '" + patched.path() + "' < '" + diff_file + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << tree << "\n" << diff.out;
            EXPECT_EQ(files_of(patched.path()), files_of(edited.path())) << tree;
        }
    }
}

// ---- Wrong command lines ------------------------------------------------------------

const ArgumentCase argument_cases[] = {
    {"NoFile", {}, "no FILE given"},
    {"NoAction", {"a.conf"}, "--set NAME [ARG]... or --unset NAME is needed after FILE"},
    {"SetBeforeFile", {"--set", "Port", "1", "a.conf"}, "no FILE given"},
    {"SetWithoutName", {"a.conf", "--set"}, "--set needs an option name"},
    {"UnsetWithMore", {"a.conf", "--unset", "Port", "1"}, "--unset takes NAME alone, not '1'"},
    {"TwoFiles", {"a.conf", "b.conf", "--unset", "Port"}, "only one FILE can be edited"},
    {"UnknownOption", {"--frobnicate", "a.conf", "--unset", "Port"},
     "unknown option '--frobnicate'"},
    {"NameWithBlank", {"a.conf", "--unset", "A B"}, "not an option name: 'A B'"},
    {"EmptyName", {"a.conf", "--set", ""}, "not an option name: ''"},
    {"CommentAsName", {"a.conf", "--set", "#x"}, "not an option name: '#x'"},
    {"NameTooLong", {"a.conf", "--set", std::string(33, 'n')},
     "an option name has at most 32 characters: '" + std::string(33, 'n') + "'"},
    {"IncludeIsTheLibrarys", {"a.conf", "--set", "Include", "x"},
     "'Include' is the library's own, not an option to edit"},
    {"OptionsFileWithoutFile", {"a.conf", "--options-file"}, "--options-file needs a FILE"},
};

class ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentTest, UsageOnStderrAndStatusTwo)
{
    TempDir dir;
    dir.write("a.conf", "Port 1\n");
    const Outcome outcome = run_edit(dir.path(), GetParam().arguments);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "varnel-edit: " + GetParam().problem +
                               "; usage: varnel-edit [OPTION]... FILE --set NAME [ARG]... | "
                               "--unset NAME (see --help)\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(read_file(dir.path("a.conf")), "Port 1\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentTest, ::testing::ValuesIn(argument_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EditProgram, HelpNamesEveryOption)
{
    TempDir dir;
    const Outcome outcome = run_edit(dir.path(), {"--help"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(outcome.out.starts_with(
        "Usage: varnel-edit [OPTION]... FILE --set NAME [ARG]... | --unset NAME\n"));
    for (const char *option : {"--options-file FILE", "--dry-run", "--set NAME [ARG]...",
                               "--unset NAME", "--help", "--version"})
        EXPECT_NE(outcome.out.find(option), std::string::npos) << option;
}

TEST(EditProgram, VersionIsTheProjectVersion)
{
    TempDir dir;
    const Outcome outcome = run_edit(dir.path(), {"--version"});
    EXPECT_EQ(outcome.out, std::string("varnel-edit (libvarnel) ") + VARNEL_EDIT_VERSION + "\n");
    EXPECT_EQ(outcome.status, 0);
}

// ---- How the file is written -----------------------------------------------------

// The names in directory.
std::vector<std::string> listing(const std::string &directory)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EditWriting, ModeOwnerAndSymbolicLinkKept)
{
    TempDir dir;
    const std::string target = dir.write("real/app.conf", "Port 1\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // Root may give the file to anyone; another user keeps its own.
    struct stat original;
    const bool chowned = ::chown(target.c_str(), 65534, 65534) == 0;
    ASSERT_EQ(::stat(target.c_str(), &original), 0);
    ASSERT_EQ(::symlink("real/app.conf", dir.path("link.conf").c_str()), 0);

    const Outcome outcome = run_edit(dir.path(), {"link.conf", "--set", "Port", "2"});
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    struct stat link, edited;
    ASSERT_EQ(::lstat(dir.path("link.conf").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(::stat(target.c_str(), &edited), 0);
    EXPECT_EQ(read_file(target), "Port 2\n");
    EXPECT_EQ(edited.st_mode & 07777, 0640u);
    EXPECT_NE(edited.st_ino, original.st_ino);
    if (chowned) {
        EXPECT_EQ(edited.st_uid, 65534u);
        EXPECT_EQ(edited.st_gid, 65534u);
    }
    EXPECT_EQ(listing(dir.path("real")), std::vector<std::string>{"app.conf"});
}

// How a file changes while varnel-edit reads the FIFO it includes.
struct Change {
    const char *name;
    void (*apply)(const std::string &path);
};

void PrintTo(const Change &row, std::ostream *os)
{
    *os << row.name;
}

const Change changes[] = {
    {"Appended", [](const std::string &path) {
         std::ofstream(path, std::ios::app) << "Other 1\n";
     }},
    {"ReplacedByAnotherFile", [](const std::string &path) {
         std::ofstream(path + ".new") << read_file(path);
         std::filesystem::rename(path + ".new", path);
     }},
    // Same size, same inode: only the time of the change tells.
    {"RewrittenInPlace", [](const std::string &path) {
         const std::string content = read_file(path);
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         std::ofstream(path, std::ios::in | std::ios::out) << content;
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
     }},
};

class ChangedFile : public ::testing::TestWithParam<Change> {};

// varnel-edit has read the file when it opens the FIFO that the file
// includes; the file changes before the FIFO gives its end.
TEST_P(ChangedFile, NothingIsWritten)
{
    TempDir dir;
    const std::string file = dir.write("app.conf", "Port 1\nInclude input.fifo\n");
    const std::string fifo = dir.path("input.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunningProgram edit(program,
                        {.arguments = {"app.conf", "--set", "Port", "2"}, .directory = dir.path()},
                        cleared_variables);
    const int input = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(input, 0);
    GetParam().apply(file);
    const std::string changed = read_file(file);
    ::close(input);
    const Outcome outcome = edit.wait();
    EXPECT_EQ(outcome.err, "varnel-edit: app.conf changed while it was being edited\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(file), changed);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"app.conf", "input.fifo"}));
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedFile, ::testing::ValuesIn(changes),
                         [](const auto &info) { return std::string(info.param.name); });

// A setting that a FIFO gave cannot be edited; the FIFO, its writer gone, is
// not waited for.
TEST(EditWriting, SettingOfAFifoRefused)
{
    TempDir dir;
    dir.write("app.conf", "Include input.fifo\n");
    const std::string fifo = dir.path("input.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunningProgram edit(program,
                        {.arguments = {"app.conf", "--set", "Port", "2"}, .directory = dir.path()},
                        cleared_variables);
    const int input = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(input, 0);
    ASSERT_EQ(::write(input, "Port 1\n", 7), 7);
    ::close(input);
    const Outcome outcome = edit.wait();
    EXPECT_EQ(outcome.err, "varnel-edit: 'input.fifo' is not a regular file\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(dir.path("app.conf")), "Include input.fifo\n");
}

// A tmpfs mounted for one test, unmounted when it goes.
class TmpfsMount {
public:
    TmpfsMount(const std::string &directory, const char *options) : directory_(directory)
    {
        mounted_ = ::mount("tmpfs", directory.c_str(), "tmpfs", 0, options) == 0;
        error_ = errno;
    }
    ~TmpfsMount()
    {
        if (mounted_)
            ::umount2(directory_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool mounted() const { return mounted_; }
    std::string why_not() const { return std::strerror(error_); }
    bool make_read_only() const
    {
        return ::mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string directory_;
    bool mounted_;
    int error_;
};

// Root writes into a directory whatever its mode says: the directory is a
// read-only mount.
TEST(EditWriting, ReadOnlyDirectoryLeavesTheFileIntact)
{
    TempDir dir;
    const std::string directory = dir.mkdir("ro");
    TmpfsMount mount(directory, "size=1m");
    if (!mount.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << mount.why_not();
    const std::string file = directory + "/app.conf";
    std::ofstream(file) << "Port 1\n";
    ASSERT_TRUE(mount.make_read_only());

    const Outcome outcome = run_edit(directory, {"app.conf", "--set", "Port", "2"});
    EXPECT_EQ(outcome.err, "varnel-edit: cannot make a temporary file in '" + directory +
                               "': Read-only file system: app.conf is not edited\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(file), "Port 1\n");
    EXPECT_EQ(listing(directory), std::vector<std::string>{"app.conf"});
}

TEST(EditWriting, FullDiskLeavesTheFileIntact)
{
    TempDir dir;
    const std::string directory = dir.mkdir("full");
    TmpfsMount mount(directory, "size=64k");
    if (!mount.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << mount.why_not();
    const std::string file = directory + "/app.conf";
    std::string content = "Port 1\n";
    for (int line = 0; line < 100; ++line)
        content += "# a line of the configuration\n";
    std::ofstream(file) << content;
    // The rest of the space goes to another file.
    {
        std::ofstream filler(directory + "/filler");
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    const Outcome outcome = run_edit(directory, {"app.conf", "--set", "Port", "2"});
    EXPECT_TRUE(outcome.err.starts_with("varnel-edit: cannot write '" + directory +
                                        "/.app.conf.varnel-edit-"))
        << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(": No space left on device: app.conf is not edited\n"))
        << outcome.err;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(read_file(file), content);
    EXPECT_EQ(listing(directory), (std::vector<std::string>{"app.conf", "filler"}));
}

} // namespace
