// Includes: Include and IncludePath, the split of an Include pattern at its
// first wildcard, the tests of directory entry names against a pattern level,
// and the expansion of patterns over real directories.
#include "test_support.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace varnel_test;

// ---- Wildcard path splitting and name matching ------------------------------
//
// The split and the name tests are pure functions.  Every input is handed to
// them in a heap block of exactly its own size, so AddressSanitizer and
// valgrind see any read past the end or before the start of a string.

namespace {

// A heap copy of text of exactly its length plus the terminator.
TextPtr exact_copy(const std::string &text)
{
    return TextPtr(strdup(text.c_str()));
}

// The outputs of one varnel_find_wild_card call, preset to values the
// function never stores, so a test sees which ones were written.
struct SplitOutputs {
    char wildcard = '#';
    char *dir = &dir_sentinel;
    char *prefix = &prefix_sentinel;
    const char *rest = &rest_sentinel;

    bool untouched() const
    {
        return wildcard == '#' && dir == &dir_sentinel && prefix == &prefix_sentinel &&
               rest == &rest_sentinel;
    }

    static inline char dir_sentinel = 'd';
    static inline char prefix_sentinel = 'p';
    static inline char rest_sentinel = 'r';
};

struct SplitCase {
    std::string path;
    int index;
    char wildcard;
    std::string dir;
    std::string prefix;
    std::string rest;
};

// Splits path, checks the pieces against expected and releases them.
void expect_split(const SplitCase &expected)
{
    SCOPED_TRACE("path \"" + expected.path + "\"");
    TextPtr path = exact_copy(expected.path);
    SplitOutputs out;
    const int index = varnel_find_wild_card(path.get(), &out.wildcard, &out.dir, &out.prefix,
                                            &out.rest);
    ASSERT_EQ(index, expected.index);
    TextPtr dir(out.dir);
    TextPtr prefix(out.prefix);
    EXPECT_EQ(out.wildcard, expected.wildcard);
    EXPECT_EQ(std::string(dir.get()), expected.dir);
    EXPECT_EQ(std::string(prefix.get()), expected.prefix);
    // The rest is a position inside the caller's path, not a copy.
    EXPECT_EQ(out.rest, path.get() + index + 1);
    EXPECT_EQ(std::string(out.rest), expected.rest);
    // The pieces joined in order give the path back.
    EXPECT_EQ(std::string(dir.get()) + prefix.get() + out.wildcard + out.rest, expected.path);
}

} // namespace

TEST(WildcardSplit, CutsAtTheFirstWildcard)
{
    const std::vector<SplitCase> cases = {
        {"conf.d/app-*.conf", 11, '*', "conf.d/", "app-", ".conf"},
        {"/etc/app/*.conf", 9, '*', "/etc/app/", "", ".conf"},
        {"/etc/*/x?.conf", 5, '*', "/etc/", "", "/x?.conf"},
        {"dir/sub*/x", 7, '*', "dir/", "sub", "/x"},
        {"/a*b*c.conf", 2, '*', "/", "a", "b*c.conf"},
        {"/*", 1, '*', "/", "", ""},
        {"x/??", 2, '?', "x/", "", "?"},
        {"ab?c", 2, '?', "", "ab", "c"},
        {"*.conf", 0, '*', "", "", ".conf"},
        // A '?' before a '*' is the first wildcard; '/' after it is rest.
        {"a/b?c/d*e", 3, '?', "a/", "b", "c/d*e"},
        // Only the last '/' before the wildcard ends the directory part.
        {"a//b/c/*", 7, '*', "a//b/c/", "", ""},
        {"a/b/c/p?", 7, '?', "a/b/c/", "p", ""},
        // Bytes from 0x80 up are ordinary characters.
        {"\xc3\xa9t\xc3\xa9/\xff*\xfe", 7, '*', "\xc3\xa9t\xc3\xa9/", "\xff", "\xfe"},
    };
    for (const SplitCase &row : cases)
        expect_split(row);
}

TEST(WildcardSplit, WritesNothingWithoutAWildcard)
{
    for (const std::string text : {"a/b/c", "", "/", "plain.conf", "dir/"}) {
        SCOPED_TRACE("path \"" + text + "\"");
        TextPtr path = exact_copy(text);
        SplitOutputs out;
        EXPECT_EQ(varnel_find_wild_card(path.get(), &out.wildcard, &out.dir, &out.prefix,
                                        &out.rest),
                  -1);
        EXPECT_TRUE(out.untouched());
    }
}

TEST(WildcardSplit, NullOutputFailsBeforeAnyAllocation)
{
    // Each row leaves one output out; the others must stay as they were and
    // nothing may be allocated (the leak checkers see any allocation).
    enum Missing { wildcard, dir, prefix, rest };
    for (Missing missing : {wildcard, dir, prefix, rest}) {
        SCOPED_TRACE("missing output " + std::to_string(missing));
        TextPtr path = exact_copy("/etc/app/a*.conf");
        SplitOutputs out;
        EXPECT_EQ(varnel_find_wild_card(path.get(), missing == wildcard ? nullptr : &out.wildcard,
                                        missing == dir ? nullptr : &out.dir,
                                        missing == prefix ? nullptr : &out.prefix,
                                        missing == rest ? nullptr : &out.rest),
                  -1);
        EXPECT_TRUE(out.untouched());
    }
}

TEST(WildcardSplit, AllOutputsNullFails)
{
    EXPECT_EQ(varnel_find_wild_card("a*", nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(WildcardSplit, RestFollowsChangesToThePath)
{
    TextPtr path = exact_copy("/etc/app/*.conf");
    SplitOutputs out;
    ASSERT_EQ(varnel_find_wild_card(path.get(), &out.wildcard, &out.dir, &out.prefix, &out.rest),
              9);
    TextPtr dir(out.dir);
    TextPtr prefix(out.prefix);
    std::memcpy(path.get() + 11, "txt", 4);
    EXPECT_STREQ(out.rest, ".txt");
    // The pieces are copies and keep what the path held at the split.
    path.get()[0] = 'X';
    EXPECT_STREQ(dir.get(), "/etc/app/");
}

TEST(WildcardSplit, LongPathsSplitWhole)
{
    // Paths beyond VARNEL_PATH_SIZE: the split itself has no length limit,
    // each piece is as long as its part of the path.
    const std::string long_dir = "/" + std::string(240, 'd') + "/" + std::string(20, 'e') + "/";
    const std::string long_prefix(270, 'p');
    const std::string long_rest = std::string(150, 'r') + "/x?" + std::string(150, 's');
    const std::vector<SplitCase> cases = {
        {long_dir + "ab*" + std::string(300 - long_dir.size() - 3, 'c'),
         static_cast<int>(long_dir.size()) + 2, '*', long_dir, "ab",
         std::string(300 - long_dir.size() - 3, 'c')},
        {long_prefix + "?" + std::string(29, 'q'), 270, '?', "", long_prefix,
         std::string(29, 'q')},
        {"/d/*" + long_rest, 3, '*', "/d/", "", long_rest},
        {long_dir + long_prefix + "*" + long_rest, static_cast<int>(long_dir.size() + 270), '*',
         long_dir, long_prefix, long_rest},
    };
    ASSERT_EQ(cases[0].path.size(), 300u);
    for (const SplitCase &row : cases)
        expect_split(row);
}

TEST(WildcardSplit, IsWildCardTestsTheLowByteOnly)
{
    struct Row {
        int character;
        int expected;
    };
    const std::vector<Row> cases = {
        {'*', 1}, {'?', 1}, {'/', 0}, {'.', 0}, {'a', 0}, {0, 0},
        {0x100 + '*', 1}, {0x7F00 + '?', 1}, {-256 + '*', 1},
        {0x100, 0}, {0xFF, 0}, {0x80, 0}, {-1, 0},
        {static_cast<int>(static_cast<unsigned char>('*' | 0x80)), 0},
    };
    for (const Row &row : cases) {
        SCOPED_TRACE("character " + std::to_string(row.character));
        EXPECT_EQ(varnel_is_wild_card(row.character), row.expected);
    }
}

TEST(WildcardSplit, CleanupReleasesWhatIsThere)
{
    varnel_wild_card_cleanup(nullptr, nullptr);
    varnel_wild_card_cleanup(strdup("dir/"), nullptr);
    varnel_wild_card_cleanup(nullptr, strdup("prefix"));

    // The pieces of a real split; the leak checkers see anything left.
    SplitOutputs out;
    ASSERT_EQ(varnel_find_wild_card("dir/pre*", &out.wildcard, &out.dir, &out.prefix, &out.rest),
              7);
    varnel_wild_card_cleanup(out.dir, out.prefix);
}

namespace {

struct MatchCase {
    std::string name;
    std::string prefix;
    std::string rest;
    int expected;
};

using MatchFunction = int (*)(const char *, const char *, const char *);

void expect_matches(MatchFunction match, const std::vector<MatchCase> &cases)
{
    for (const MatchCase &row : cases) {
        SCOPED_TRACE("name \"" + row.name + "\", prefix \"" + row.prefix + "\", rest \"" +
                     row.rest + "\"");
        TextPtr name = exact_copy(row.name);
        TextPtr prefix = exact_copy(row.prefix);
        TextPtr rest = exact_copy(row.rest);
        EXPECT_EQ(match(name.get(), prefix.get(), rest.get()), row.expected);
    }
}

} // namespace

TEST(WildcardMatch, StrcmpFromBackFindsSuffixes)
{
    struct Row {
        std::string a;
        std::string b;
        int expected;
    };
    const std::string long_text = std::string(280, 'x') + "*?" + std::string(18, 'y');
    const std::vector<Row> cases = {
        {"abc", "bc", 0},
        {"bc", "abc", 0},
        {"abc", "abc", 0},
        {"abc", "abd", -1},
        {"a.conf", ".conf", 0},
        {"conf", ".conf", 0},
        {"", "x", 0},
        {"", "", 0},
        {"x", "", 0},
        // A difference in the first character of the shorter string.
        {"abc", "xbc", -1},
        {"xbc", "abc", -1},
        {"bc", "ac", -1},
        // Case counts.
        {"app.CONF", ".conf", -1},
        {"\xe9.conf", "\xc9.conf", -1},
        {long_text, long_text.substr(1), 0},
        {long_text.substr(1), long_text, 0},
        {long_text, "z" + long_text.substr(1), -1},
    };
    for (const Row &row : cases) {
        SCOPED_TRACE("a \"" + row.a + "\", b \"" + row.b + "\"");
        TextPtr a = exact_copy(row.a);
        TextPtr b = exact_copy(row.b);
        EXPECT_EQ(varnel_strcmp_from_back(a.get(), b.get()), row.expected);
    }
}

TEST(WildcardMatch, StrcmpFromBackStopsAtTheStartOfEachString)
{
    // The bytes just before each string differ: a comparison that read
    // before either start would report a mismatch.
    const char storage_a[] = "Xbc";
    const char storage_b[] = "Ybc";
    EXPECT_EQ(varnel_strcmp_from_back(storage_a + 1, storage_b + 1), 0);
    EXPECT_EQ(varnel_strcmp_from_back(storage_a + 1, "bc"), 0);
    EXPECT_EQ(varnel_strcmp_from_back("bc", storage_b + 1), 0);
}

TEST(WildcardMatch, QuestionMarkMatchTestsThePrefixOnly)
{
    expect_matches(varnel_question_mark_match, {
        {"app.conf", "app", ".conf", 0},
        {"apple", "app", "", 0},
        {"app", "app", "x", 0},
        {"ab", "a", "/x.conf", 0},
        {"b", "a", "", -1},
        {"abc", "a", "b*c", 1},
        {"xbc", "a", "b*c", -1},
        {".", "", "", -1},
        {"..", "", "*", -1},
        {".hidden", "", "", 0},
        // Further cases.
        {".", "", "x?", -1},
        {"..", "", "", -1},
        {"...", "", "", 0},
        {"..x", "..", "", 0},
        {"ap", "app", "", -1},
        {"App.conf", "app", ".conf", -1},
        {"ab", "a", "?", 1},
        {"ab", "a", "x/?", 1},
        {"ab", "b", "?", -1},
        // Wildcard characters in a name are plain bytes.
        {"a*?b", "a*", "", 0},
        {"\xff\xfe", "\xff", "", 0},
    });
}

TEST(WildcardMatch, StarMatchTestsPrefixAndSuffix)
{
    expect_matches(varnel_star_match, {
        {"app.conf", "app", ".conf", 0},
        {"app.conf", "", ".conf", 0},
        {".conf", "", ".conf", 0},
        {"a.conf", "a.", ".conf", -1},
        {"app.txt", "app", ".conf", -1},
        {"x.conf", "app", ".conf", -1},
        {"abc", "abc", "", 0},
        {"ab", "ab", "b", -1},
        {"sub", "", "/x.conf", -1},
        {"abc", "a", "b*c", 1},
        {"xbc", "a", "b*c", -1},
        {".", "", "", -1},
        {"..", "", "", -1},
        {".hidden", "", "", 0},
        // Further cases.
        {"a.conf", "a", ".conf", 0},
        {"conf", "", ".conf", -1},
        {"APP.CONF", "app", ".conf", -1},
        {"app.Conf", "app", ".conf", -1},
        {".", "", "*", -1},
        {"..", "", "?", -1},
        {"...", "", "", 0},
        {"..", ".", ".", -1},
        {"abc", "a", "?c", 1},
        // With a further wildcard the end of the name is not looked at.
        {"abz", "a", "b*c", 1},
        {"a", "a", "*", 1},
        {"ap", "app", "*", -1},
        // Wildcard characters in a name are plain bytes.
        {"a*b", "a", "b", 0},
        {"x?.conf", "x", ".conf", 0},
        {"x?.conf", "x?", ".conf", 0},
        {"\xe9t\xe9.conf", "\xe9", ".conf", 0},
    });
}

TEST(WildcardMatch, LongNamesWithWildcardCharacters)
{
    const std::string head = std::string(120, 'p') + "*?";
    const std::string middle = std::string(60, '?') + std::string(60, '*');
    const std::string tail = "?*" + std::string(56, 't') + ".conf";
    const std::string name = head + middle + tail;
    ASSERT_GE(name.size(), 300u);
    std::string near_miss = name;
    near_miss.back() = 'g';

    expect_matches(varnel_star_match, {
        {name, head, tail.substr(2), 0},
        {name, std::string(120, 'p'), tail.substr(2), 0},
        {name, name, "", 0},
        {near_miss, head, tail.substr(2), -1},
        // Prefix and rest together longer than the name.
        {name, name.substr(0, name.size() - 3), ".conf", -1},
        {name, head, tail, 1},
        {name, head, "x*y", 1},
        {name, head + "x", "x*y", -1},
    });
    expect_matches(varnel_question_mark_match, {
        {name, head, tail.substr(2), 0},
        {name, head, tail, 1},
        {name, name, "", 0},
        {name, head, "a?b", 1},
        {name, std::string(121, 'p'), "", -1},
    });
}

// ---- Include and IncludePath over real directory trees ---------------------------

namespace {

// What the included files said: each holds "Mark NAME" lines.
struct Marks {
    std::vector<std::string> seen;      // NAME of every Mark line, in parse order
    std::vector<std::string> files;     // the file each came from
};

const char *record_mark(varnel_command *command, void *user_context)
{
    auto *marks = static_cast<Marks *>(user_context);
    marks->seen.push_back(command->arg_count ? command->data.args[0] : "");
    marks->files.push_back(command->parser->file_name);
    return static_cast<const char *>(command->option->info);
}

// Setenv NAME [VALUE]: sets NAME, or unsets it without a value.
const char *set_variable(varnel_command *command, void *)
{
    if (command->arg_count > 1)
        ::setenv(command->data.args[0], command->data.args[1], 1);
    else if (command->arg_count == 1)
        ::unsetenv(command->data.args[0]);
    return nullptr;
}

// Write PATH TEXT: writes TEXT and a newline to the file PATH.
const char *write_file(varnel_command *command, void *)
{
    if (command->arg_count >= 2)
        std::ofstream(command->data.args[0]) << command->data.args[1] << "\n";
    return nullptr;
}

// Counted: records, as a Mark, how many diagnostics its parser has counted.
const char *record_count(varnel_command *command, void *user_context)
{
    auto *marks = static_cast<Marks *>(user_context);
    marks->seen.push_back(
        "counted " + std::to_string(varnel_diagnostic_count(command->parser, VARNEL_SEV_INFO)));
    marks->files.push_back(command->parser->file_name);
    return nullptr;
}

const varnel_option mark_table[] = {
    {"Mark", VARNEL_TYPE_LIST, record_mark, nullptr, 0},
    {"Counted", VARNEL_TYPE_LIST, record_count, nullptr, 0},
    {"Setenv", VARNEL_TYPE_LIST, set_variable, nullptr, 0},
    {"Write", VARNEL_TYPE_LIST, write_file, nullptr, 0},
    {"Fail", VARNEL_TYPE_LIST, record_mark, const_cast<char *>("failed here"), 0},
    VARNEL_LAST_OPTION,
};
const varnel_option later_table[] = {
    {"Later", VARNEL_TYPE_LIST, record_mark, nullptr, 0},
    VARNEL_LAST_OPTION,
};

// A tree in a temporary directory whose main file is parsed with
// varnel_command_loop; every Mark and every diagnostic is recorded.
struct IncludeTree {
    TempDir dir;
    Marks marks;
    DiagnosticLog log;
    std::vector<std::string> diagnostic_files; // file_name of the parser of each diagnostic

    std::string add(const std::string &name, const std::string &content)
    {
        return dir.write(name, content);
    }

    int parse(const std::string &main_content, unsigned long flags = 0,
              const std::string &main_name = "main.conf", bool with_later_table = false)
    {
        std::string path = dir.write(main_name, main_content);
        ParserPtr parser = open_parser(path, mark_table, &marks, flags);
        if (!parser)
            return -1;
        if (with_later_table)
            varnel_register_options(parser.get(), later_table);
        log.install(parser.get());
        int result = varnel_command_loop(parser.get());
        for (const Diagnostic &d : log.entries)
            diagnostic_files.push_back(d.file_name);
        main_include_path = parser->include_path;
        return result;
    }

    std::vector<std::string> sorted_marks() const
    {
        std::vector<std::string> sorted = marks.seen;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const Diagnostic &d : log.entries)
            texts.push_back(d.message);
        return texts;
    }

    std::string main_include_path;
};

std::string cannot_open(const std::string &path, const std::string &include_path)
{
    return "Cannot open " + path + " for inclusion.\nIncludePath is '" + include_path + "'\n";
}

std::string attempt_failed(const std::string &path, const std::string &include_path)
{
    return "Error occured while attempting to process " + path + " for inclusion.\nIncludePath is '" +
           include_path + "'\n";
}

using Names = std::vector<std::string>;

} // namespace

TEST(Include, JoinsIncludePathAndName)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.add("extra.conf", "Mark extra\n");
    tree.add("abs/x.conf", "Mark absolute\n");
    tree.add("srv/a.conf", "Mark srv\n");
    tree.parse("Include extra.conf\n"
               "Include " + tree.dir.path("abs/x.conf") + "\n"
               "IncludePath " + tree.dir.path("srv") + "/\n"
               "Include a.conf\n");
    EXPECT_EQ(tree.marks.seen, (Names{"extra", "absolute", "srv"}));
    EXPECT_EQ(tree.marks.files,
              (Names{tree.dir.path("extra.conf"), tree.dir.path("abs/x.conf"), tree.dir.path("srv/a.conf")}));
    EXPECT_TRUE(tree.log.entries.empty()) << tree.messages()[0];
}

TEST(Include, EmptyIncludePathResolvesAgainstCurrentDirectory)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.add("extra.conf", "Mark extra\n");
    int saved = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::chdir(tree.dir.path().c_str()), 0);
    tree.dir.write("main.conf", "Include extra.conf\nInclude *.conf\n");
    ParserPtr parser = open_parser("main.conf", mark_table, &tree.marks);
    ASSERT_TRUE(parser);
    EXPECT_STREQ(parser->include_path, "");
    tree.log.install(parser.get());
    varnel_command_loop(parser.get());
    ASSERT_EQ(::fchdir(saved), 0);
    ::close(saved);
    // The plain name opens relative to the current directory; a pattern with
    // an empty directory part lists nothing.
    EXPECT_EQ(tree.marks.seen, Names{"extra"});
    EXPECT_TRUE(tree.log.entries.empty());
}

TEST(Include, IncludePathAppliesToTheLinesAfterIt)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.add("a.conf", "Mark old\n");
    tree.add("srv/a.conf", "Mark new\n");
    tree.parse("Include a.conf\nIncludePath " + tree.dir.path("srv") + "\nInclude a.conf\n");
    EXPECT_EQ(tree.marks.seen, (Names{"old", "new"}));
}

TEST(Include, EnvironmentWinsOverIncludePathLines)
{
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty VN_INCLUDEPATH" : "VN_INCLUDEPATH set");
        IncludeTree tree;
        tree.add("env/a.conf", "Mark env\n");
        tree.add("srv/a.conf", "Mark srv\n");
        const std::string value = empty ? "" : tree.dir.path("env");
        EnvGuard env("VN_INCLUDEPATH", value);
        tree.parse("IncludePath " + tree.dir.path("srv") + "\nInclude a.conf\n");
        EXPECT_EQ(tree.main_include_path, value);
        if (empty)
            EXPECT_EQ(tree.messages(), Names{cannot_open("a.conf", "")});
        else
            EXPECT_EQ(tree.marks.seen, Names{"env"});
    }
}

// A handler that sets, replaces or unsets VN_INCLUDEPATH between the files
// of one pattern changes the include path of every file after it.  The
// variable set after it keeps it off the end of the environment, where a
// replaced value would be seen anyway.
TEST(Include, EnvironmentChangedBetweenTheFilesOfAPattern)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    EnvGuard after("VARNEL_TEST_AFTER", std::nullopt);
    IncludeTree tree;
    tree.add("env1/x.inc", "Mark env1\n");
    tree.add("env2/x.inc", "Mark env2\n");
    tree.add("d/x.inc", "Mark d\n");
    tree.add("d/1.conf", "Setenv VN_INCLUDEPATH " + tree.dir.path("env1") +
                             "\nSetenv VARNEL_TEST_AFTER set\n");
    tree.add("d/2.conf", "Include x.inc\nSetenv VN_INCLUDEPATH " + tree.dir.path("env2") + "\n");
    tree.add("d/3.conf", "Include x.inc\nSetenv VN_INCLUDEPATH\n");
    tree.add("d/4.conf", "Include x.inc\n");
    tree.parse("Include d/*.conf\n");
    EXPECT_EQ(tree.marks.seen, (Names{"env1", "env2", "d"}));
    EXPECT_TRUE(tree.log.entries.empty());
}

TEST(Include, LongIncludePathIsCut)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.parse("IncludePath /" + std::string(299, 'p') + "\n");
    EXPECT_EQ(tree.main_include_path, "/" + std::string(254, 'p'));
}

struct LengthCase {
    const char *title;
    size_t include_path_length; // of "/ppp...", optionally ending with '/'
    bool trailing_slash;
    size_t name_length;
    bool rejected;
};

// Names the case; the default printer would read the padding bytes.
void PrintTo(const LengthCase &c, std::ostream *os)
{
    *os << c.title;
}

class IncludeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(IncludeLength, BoundaryAt256)
{
    const LengthCase &c = GetParam();
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    std::string base = "/" + std::string(c.include_path_length - 1 - c.trailing_slash, 'p') +
                       (c.trailing_slash ? "/" : "");
    std::string name(c.name_length, 'n');
    tree.parse("IncludePath " + base + "\nInclude " + name + "\n");
    ASSERT_EQ(tree.log.entries.size(), 1u);
    const Diagnostic &d = tree.log.entries[0];
    EXPECT_EQ(d.severity, VARNEL_SEV_WARNING);
    EXPECT_EQ(d.code, static_cast<unsigned long>(VARNEL_E_INCLUDE));
    EXPECT_EQ(d.line_number, 2);
    if (c.rejected) {
        EXPECT_EQ(d.message, "Absolute filename too long (>256)");
    } else {
        std::string joined = c.trailing_slash ? base + name : base + "/" + name;
        EXPECT_EQ(joined.size(), c.trailing_slash ? 254u : 255u);
        EXPECT_EQ(d.message, cannot_open(joined, base));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IncludeLength,
                         ::testing::Values(LengthCase{"name_155_rejected", 100, false, 155, true},
                                           LengthCase{"name_154_joined", 100, false, 154, false},
                                           LengthCase{"slash_counted_once_more", 100, true, 155, true},
                                           LengthCase{"slash_154_joined", 100, true, 154, false}),
                         [](const auto &info) { return std::string(info.param.title); });

TEST(Include, LongAbsoluteNameIsNotCutButCannotOpen)
{
    IncludeTree tree;
    std::string name = "/" + std::string(299, 'a');
    tree.parse("Include " + name + "\n");
    EXPECT_EQ(tree.messages(), Names{cannot_open(name, tree.main_include_path)});
}

TEST(Include, MissingFileIsReportedAndTheParseGoesOn)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.parse("Include missing.conf\nMark after\n");
    EXPECT_EQ(tree.messages(), Names{cannot_open(tree.dir.path("missing.conf"), tree.dir.path())});
    EXPECT_EQ(tree.diagnostic_files, Names{tree.dir.path("main.conf")});
    EXPECT_EQ(tree.marks.seen, Names{"after"});
}

TEST(Include, BareIncludeOnlyWarns)
{
    IncludeTree tree;
    tree.parse("Include\nIncludePath\nMark after\n");
    EXPECT_EQ(tree.messages(), (Names{"Missing argument to option 'Include'",
                                      "Missing argument to option 'IncludePath'"}));
    EXPECT_EQ(tree.marks.seen, Names{"after"});
}

TEST(Include, NestedIncludesResolveAgainstTheirOwnDirectory)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.add("sub/x.conf", "Mark x\nInclude y.conf\nNope\n");
    tree.add("sub/y.conf", "Mark y\n");
    tree.parse("include sub/x.conf\nMark main\n", VARNEL_IGNORE_CASE);
    EXPECT_EQ(tree.marks.seen, (Names{"x", "y", "main"}));
    EXPECT_EQ(tree.marks.files[1], tree.dir.path("sub/y.conf"));
    // A diagnostic of an included line names the included file and its line.
    ASSERT_EQ(tree.log.entries.size(), 1u);
    EXPECT_EQ(tree.messages()[0], "Unknown Config-Option: 'Nope'");
    EXPECT_EQ(tree.diagnostic_files[0], tree.dir.path("sub/x.conf"));
    EXPECT_EQ(tree.log.entries[0].line_number, 3);
}

TEST(Include, TablesOfTheChild)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.add("plain.conf", "Later plain\n");
    tree.add("q1.conf", "Later question\n");
    tree.parse("Later main\nInclude plain.conf\nInclude q?.conf\n", 0, "main.conf", true);
    // A plain Include (and '*') gives the child the first table only; '?' all.
    EXPECT_EQ(tree.marks.seen, (Names{"main", "question"}));
    EXPECT_EQ(tree.messages(), Names{"Unknown Config-Option: 'Later'"});
    EXPECT_EQ(tree.diagnostic_files, Names{tree.dir.path("plain.conf")});
}

// A stop asked in an included file ends the including files' loops too,
// with the result of a stop in the main file.
TEST(Include, ErrorHandlerStopsTheWholeParse)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.add("child.conf", "Fail one\nMark skipped\n");
    tree.log.answer = 1;
    EXPECT_EQ(tree.parse("Include child.conf\nMark main\n"), 0);
    EXPECT_EQ(tree.marks.seen, (Names{"one"}));
    EXPECT_EQ(tree.messages(), Names{"failed here"});
    EXPECT_EQ(tree.diagnostic_files, Names{tree.dir.path("child.conf")});
}

TEST(Include, OverLongLineOfChildIsRefusedOnTheChild)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.add("child.conf", "Mark " + std::string(4090, 'v') + "Mark tail\nMark next\n");
    tree.parse("Include child.conf\n");
    EXPECT_EQ(tree.marks.seen, Names{"next"});
    EXPECT_EQ(tree.messages(), Names{"Line too long (>4095 characters)"});
    EXPECT_EQ(tree.diagnostic_files, Names{tree.dir.path("child.conf")});
}

// A directory opens like a file but cannot be read: it is reported at the
// Include line that named it, by name or by a pattern, naming the directory,
// and the parse goes on.
TEST(Include, DirectoryIsReportedAtTheIncludeLineThatNamedIt)
{
    struct Row {
        const char *title;
        std::string main;
        std::string reported_in; // the file of the Include line
        long line;
        std::string directory;
        Names marks;
    };
    const std::vector<Row> rows = {
        {"by name", "Mark a\nInclude conf.d\nMark b\n", "main.conf", 2, "conf.d", {"a", "b"}},
        {"by a pattern", "Include conf.d/*\n", "main.conf", 1, "conf.d/sub", {"x"}},
        {"from an included file", "Include inc.conf\n", "inc.conf", 3, "conf.d", {"inc"}},
    };
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.title);
        IncludeTree tree;
        tree.dir.mkdir("conf.d/sub");
        tree.add("conf.d/x", "Mark x\n");
        tree.add("inc.conf", "Mark inc\n\nInclude conf.d\n");
        tree.parse(row.main);
        EXPECT_EQ(tree.marks.seen, row.marks);
        ASSERT_EQ(tree.log.entries.size(), 1u);
        const Diagnostic &d = tree.log.entries[0];
        EXPECT_EQ(d.message, "Cannot read " + tree.dir.path(row.directory) + ": Is a directory");
        EXPECT_EQ(d.file_name, tree.dir.path(row.reported_in));
        EXPECT_EQ(d.line_number, row.line);
        EXPECT_EQ(d.severity, VARNEL_SEV_ERROR);
        EXPECT_EQ(d.code, static_cast<unsigned long>(VARNEL_E_FILE_ACCESS));
    }
}

// ---- Include loops and the nesting limit ----------------------------------------

namespace {

// Where an Include was refused with "Include nesting too deep (>64)": the
// file of the parser it was reported on, relative to the tree, and the line.
struct Refusal {
    std::string file;
    long line;
    bool operator<(const Refusal &other) const
    {
        return std::tie(file, line) < std::tie(other.file, other.line);
    }
    bool operator==(const Refusal &other) const = default;
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.file << ":" << r.line;
}

struct LoopCase {
    const char *title;
    std::vector<std::pair<std::string, std::string>> files; // beside main.conf
    std::string main;
    bool include_path_is_tree; // VN_INCLUDEPATH names the tree, else unset
    Names marks;               // sorted, one per parse of a Mark line
    std::vector<Refusal> refusals; // sorted
};

void PrintTo(const LoopCase &c, std::ostream *os)
{
    *os << c.title;
}

// f0.conf to f<count-1>.conf, each marking its number and including the next.
LoopCase chain_of_files(int count)
{
    LoopCase c{"chain_of_100_files", {}, "Include f0.conf\n", false, {}, {}};
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        c.files.emplace_back("f" + number + ".conf",
                             "Mark " + number + "\nInclude f" + std::to_string(i + 1) + ".conf\n");
    }
    // main.conf and 64 nested files; the 64th (f63.conf) may not go deeper.
    for (int i = 0; i < 64; ++i)
        c.marks.push_back(std::to_string(i));
    std::sort(c.marks.begin(), c.marks.end());
    c.refusals = {{"f63.conf", 2}};
    return c;
}

const std::string conf_d_file = "Mark conf.d\nInclude *.conf\n";
const std::string conf_d_file_from_tree = "Mark conf.d\nInclude conf.d/*.conf\n";

} // namespace

class IncludeLoop : public ::testing::TestWithParam<LoopCase> {};

// A loop ends at its first repeat with the nesting message on the parser of
// the Include line; every file is parsed as often as a loop-free reading
// parses it, and the parse goes on.
TEST_P(IncludeLoop, EndsAtItsFirstRepeat)
{
    const LoopCase &c = GetParam();
    IncludeTree tree;
    EnvGuard env("VN_INCLUDEPATH",
                 c.include_path_is_tree ? std::optional<std::string>(tree.dir.path()) : std::nullopt);
    for (const auto &[name, content] : c.files)
        tree.add(name, content);
    EXPECT_EQ(tree.parse(c.main), 1);
    EXPECT_EQ(tree.sorted_marks(), c.marks);
    std::vector<Refusal> refusals;
    for (size_t i = 0; i < tree.log.entries.size(); ++i) {
        const Diagnostic &d = tree.log.entries[i];
        EXPECT_EQ(d.message, "Include nesting too deep (>64)");
        EXPECT_EQ(d.severity, VARNEL_SEV_WARNING);
        EXPECT_EQ(d.code, static_cast<unsigned long>(VARNEL_E_INCLUDE));
        refusals.push_back({tree.diagnostic_files[i].substr(tree.dir.path().size() + 1),
                            d.line_number});
    }
    std::sort(refusals.begin(), refusals.end());
    EXPECT_EQ(refusals, c.refusals);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IncludeLoop,
    ::testing::Values(
        LoopCase{"self_include", {}, "Mark main\nInclude main.conf\n", false, {"main"},
                 {{"main.conf", 2}}},
        LoopCase{"self_include_twice",
                 {},
                 "Mark main\nInclude main.conf\nInclude main.conf\nMark end\n",
                 false,
                 {"end", "main"},
                 {{"main.conf", 2}, {"main.conf", 3}}},
        LoopCase{"two_files_include_each_other",
                 {{"a.conf", "Mark a\nInclude b.conf\n"}, {"b.conf", "Mark b\nInclude a.conf\n"}},
                 "Include a.conf\nMark main\n",
                 false,
                 {"a", "b", "main"},
                 {{"b.conf", 2}}},
        LoopCase{"included_file_includes_main",
                 {{"a.conf", "Mark a\nInclude main.conf\nMark a-end\n"}},
                 "Include a.conf\nMark main\n",
                 false,
                 {"a", "a-end", "main"},
                 {{"a.conf", 2}}},
        LoopCase{"same_file_by_another_name",
                 {{"sub/a.conf", "Mark a\nInclude ../sub/./a.conf\n"}},
                 "Include sub/a.conf\n",
                 false,
                 {"a"},
                 {{"sub/a.conf", 2}}},
        LoopCase{"conf_d_files_include_their_own_directory",
                 {{"conf.d/a.conf", conf_d_file},
                  {"conf.d/b.conf", conf_d_file},
                  {"conf.d/c.conf", conf_d_file}},
                 "Include conf.d/*.conf\n",
                 false,
                 {"conf.d", "conf.d", "conf.d"},
                 {{"conf.d/a.conf", 2}, {"conf.d/b.conf", 2}, {"conf.d/c.conf", 2}}},
        LoopCase{"conf_d_files_include_the_pattern_of_main",
                 {{"conf.d/a.conf", conf_d_file_from_tree},
                  {"conf.d/b.conf", conf_d_file_from_tree},
                  {"conf.d/c.conf", conf_d_file_from_tree},
                  {"conf.d/d.conf", conf_d_file_from_tree}},
                 "Include conf.d/*.conf\nMark main\n",
                 true,
                 {"conf.d", "conf.d", "conf.d", "conf.d", "main"},
                 {{"conf.d/a.conf", 2}, {"conf.d/b.conf", 2}, {"conf.d/c.conf", 2},
                  {"conf.d/d.conf", 2}}},
        LoopCase{"pattern_fitting_the_including_file",
                 {{"x.conf", "Mark x\n"}},
                 "Mark main\nInclude *.conf\n",
                 false,
                 {"main", "x"},
                 {{"main.conf", 2}}},
        chain_of_files(100)),
    [](const auto &info) { return std::string(info.param.title); });

// ---- Patterns -------------------------------------------------------------------------

struct PatternCase {
    const char *title;
    // Each made with "Mark <its path>"; "x/" makes a directory, "x@" a link
    // to nowhere, "x!" a file its reader may not read.
    std::vector<std::string> files;
    std::string pattern;
    Names parsed; // sorted
    // "<d>" stands for the directory d of the tree, "<dir>" for the tree.
    Names messages = {};
};

// Names the case; the default printer would read the padding bytes.
void PrintTo(const PatternCase &c, std::ostream *os)
{
    *os << c.title;
}

class IncludePattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(IncludePattern, ParsesEveryFittingFileOnce)
{
    const PatternCase &c = GetParam();
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.dir.mkdir("d");
    for (const std::string &file : c.files) {
        const std::string name = "d/" + file.substr(0, file.size() - 1);
        switch (file.back()) {
        case '/':
            tree.dir.mkdir(name);
            break;
        case '@':
            ASSERT_EQ(::symlink(tree.dir.path("nowhere").c_str(), tree.dir.path(name).c_str()), 0);
            break;
        case '!':
            if (::geteuid() == 0)
                GTEST_SKIP() << "root may read every file";
            ::chmod(tree.add(name, "Mark " + file + "\n").c_str(), 0);
            break;
        default:
            tree.add("d/" + file, "Mark " + file + "\n");
        }
    }
    tree.parse("Include d/" + c.pattern + "\n");
    EXPECT_EQ(tree.sorted_marks(), c.parsed);
    Names messages;
    for (const std::string &message : tree.messages())
        messages.push_back(replace_all(replace_all(message, tree.dir.path("d"), "<d>"),
                                       tree.dir.path(), "<dir>"));
    EXPECT_EQ(messages, c.messages);
    // Every diagnostic of the expansion is reported at the Include line.
    EXPECT_EQ(tree.diagnostic_files, Names(messages.size(), tree.dir.path("main.conf")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IncludePattern,
    ::testing::Values(
        // A directory that fits cannot be read, and is reported.
        PatternCase{"star_suffix",
                    {"a.conf", "b.txt", ".hidden.conf", "sub/x.conf", "conf", "dir.conf/"},
                    "*.conf",
                    {"a.conf"},
                    {"Cannot read <d>/dir.conf: Is a directory"}},
        // A name that begins with '.' fits a level whose text does, as in a
        // shell: an editor's lock link (dangling) and its hidden files stay
        // out of a "*" or "?".
        PatternCase{"hidden_names_need_a_dot",
                    {"a.conf", ".hidden.conf", ".#50-local.conf@", ".conf"},
                    "*.conf",
                    {"a.conf"}},
        PatternCase{"hidden_names_skip_question_mark", {".a", "b", ".bc"}, "?", {"b"}},
        PatternCase{"hidden_directory_skipped", {".g/x.conf", "r1/y.conf"}, "?" "?/*.conf",
                    {"r1/y.conf"}},
        PatternCase{"dot_level_fits_hidden_names",
                    {"a.conf", ".hidden.conf", "..x.conf", ".g/x.conf"},
                    ".*.conf",
                    {"..x.conf", ".hidden.conf"}},
        PatternCase{"dot_question_mark_fits_hidden_directory",
                    {".g/x.conf", "r1/y.conf", "a.conf"},
                    ".?/*.conf",
                    {".g/x.conf"}},
        // A file that fits but cannot be opened is reported, and the files
        // after it are read; the expansion is then reported as failed, at
        // every level on the way out.
        PatternCase{"unopenable_match_skipped",
                    {"10-a.conf", "50-bad.conf@", "90-z.conf"},
                    "*.conf",
                    {"10-a.conf", "90-z.conf"},
                    {"Cannot open <d>/50-bad.conf for inclusion.\nIncludePath is '<dir>'\n",
                     "Error occured while attempting to process <d>/*.conf for inclusion.\n"
                     "IncludePath is '<dir>'\n"}},
        PatternCase{"unreadable_match_skipped",
                    {"10-a.conf", "50-secret.conf!", "90-z.conf"},
                    "*.conf",
                    {"10-a.conf", "90-z.conf"},
                    {"Cannot open <d>/50-secret.conf for inclusion.\nIncludePath is '<dir>'\n",
                     "Error occured while attempting to process <d>/*.conf for inclusion.\n"
                     "IncludePath is '<dir>'\n"}},
        PatternCase{"unopenable_match_in_a_deeper_level",
                    {"r1/a.conf", "r1/b.conf@", "r1/c.conf", "r2/d.conf"},
                    "r?/*.conf",
                    {"r1/a.conf", "r1/c.conf", "r2/d.conf"},
                    {"Cannot open <d>/r1/b.conf for inclusion.\nIncludePath is '<dir>'\n",
                     "Error occured while processing wildcard *\nFilename is '<d>/r1/*.conf'\n",
                     "Error occured while attempting to process <d>/r?/*.conf for inclusion.\n"
                     "IncludePath is '<dir>'\n"}},
        PatternCase{"star_never_crosses_slash", {"sub/x.conf"}, "*/x.conf", {}},
        PatternCase{"star_star_slash", {"sub/x.conf"}, "*/*.conf", {}},
        PatternCase{"question_mark_prefix_only",
                    {"ab.conf", "abc.txt", "a", "b.conf"},
                    "a?.conf",
                    {"a", "ab.conf", "abc.txt"}},
        PatternCase{"star_question_is_star", {"ab.conf", "a.conf", "b.conf"}, "a*?.conf",
                    {"a.conf", "ab.conf"}},
        PatternCase{"two_stars_each_file_once",
                    {"axb1.conf", "ayb1.conf", "axb2.conf", "axbb.conf", "ab.conf", "a.conf"},
                    "a*b*.conf",
                    {"ab.conf", "axb1.conf", "axb2.conf", "axbb.conf", "ayb1.conf"}},
        PatternCase{"question_then_directory",
                    {"r1/a.conf", "r1/b.txt", "r2/c.conf", "rx-old/d.conf", "ra.conf", "r/e.conf"},
                    "r?/*.conf",
                    {"r/e.conf", "r1/a.conf", "r2/c.conf"}},
        PatternCase{"missing_directory", {}, "nothing/*.conf", {}},
        PatternCase{"entry_names_with_wildcards",
                    {"a?x", "a*b", "a*b*c", "a?*", "a**"},
                    "a?*",
                    {"a**", "a*b", "a*b*c", "a?*", "a?x"}},
        PatternCase{"entry_name_rebuilding_the_pattern", {"a*b1.conf", "axb.conf"}, "a*b*.conf",
                    {"axb.conf"}},
        PatternCase{"long_entry_names",
                    {std::string(250, 'L') + ".conf", std::string(200, 'M') + ".txt"},
                    "*.conf",
                    {std::string(250, 'L') + ".conf"}}),
    [](const auto &info) { return std::string(info.param.title); });

// An editor's byte-order mark before the first line of a file, main or
// included, once hid that line's Include from the built-in table.
TEST(Include, ByteOrderMarkHidesNoInclude)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.add("other.conf", "\xEF\xBB\xBFMark other\nMark second\n");
    tree.parse("\xEF\xBB\xBFInclude other.conf\nMark main\n");
    EXPECT_EQ(tree.marks.seen, (Names{"other", "second", "main"}));
    EXPECT_TRUE(tree.log.entries.empty());
}

// Which of two files included by one pattern comes first decides which
// setting wins in many applications: the order must not be the listing's,
// which depends on the file system.  Every level is visited in byte order
// (strcmp, whatever the locale); the files are made in an order that is
// neither that one nor its reverse.  Names that share their first eight
// bytes, and names that begin longer ones, are among them.
TEST(IncludePatternOrder, EveryLevelInByteOrderOfTheNames)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    EnvGuard locale("LC_ALL", "C.UTF-8");
    IncludeTree tree;
    const Names made = {"d/50-cloud-init.conf", "d/a.conf",          "d/10-hardening.conf",
                        "d/\xc3\xa9t\xc3\xa9.conf", "d/B.conf",     "d/_x.conf",
                        "d/10-a.conf",          "d/a.conf.conf",     "d/10-hardening-b.conf",
                        "d/10-hardening-a.conf", "d/10-hardening.conf.conf", "r2/a.conf",
                        "r1/b.conf",            "r1/a.conf"};
    for (const std::string &name : made)
        tree.add(name, "Mark " + name + "\n");
    tree.parse("Include d/*.conf\nInclude r?/*.conf\n");
    EXPECT_EQ(tree.marks.seen,
              (Names{"d/10-a.conf", "d/10-hardening-a.conf", "d/10-hardening-b.conf",
                     "d/10-hardening.conf", "d/10-hardening.conf.conf", "d/50-cloud-init.conf",
                     "d/B.conf", "d/_x.conf",
                     "d/a.conf", "d/a.conf.conf", "d/\xc3\xa9t\xc3\xa9.conf", "r1/a.conf",
                     "r1/b.conf", "r2/a.conf"}));
    EXPECT_TRUE(tree.log.entries.empty());
}

namespace {

// Expects the files names of the tree's directory d to have been read in
// byte order of the names, without a diagnostic.
void expect_read_in_byte_order(IncludeTree &tree, std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    Names expected;
    for (const std::string &name : names)
        expected.push_back(tree.dir.path("d/" + name));
    EXPECT_EQ(tree.marks.files, expected);
    EXPECT_TRUE(tree.log.entries.empty());
}

} // namespace

// A directory of many files is sorted otherwise than a few: its 600 names
// mix lengths below and above eight bytes, long shared prefixes (one of them
// shared by the names that sort last), names that differ first in their
// eighth byte, bytes above 0x7F and names that begin others.
TEST(IncludePatternOrder, ManyFilesInByteOrderOfTheNames)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        const std::string number = std::to_string(i * 7919 % 1000);
        for (const std::string &name :
             {number, "shared-prefix-" + number, "\xc3\xa9" + number,
              "shared-prefix-" + number + "x", "item-00" + std::to_string(i % 10) + "-" + number,
              "\xc3\xa9~shared-" + number})
            names.push_back(name + ".conf");
    }
    // In an order that is neither the sorted one nor its reverse.
    std::reverse(names.begin() + 300, names.end());
    for (const std::string &name : names)
        tree.add("d/" + name, "Mark x\n");
    tree.parse("Include d/*.conf\n");
    expect_read_in_byte_order(tree, names);
}

// Every name of a listing reaches the parse whole, whatever its length: the
// short ones are copied by their first and last bytes, the longer by memcpy.
TEST(IncludePatternNames, NamesOfEveryLengthArriveWhole)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    std::vector<std::string> names;
    for (size_t length = 1; length <= 40; ++length) {
        std::string name;
        for (size_t i = 0; i < length; ++i)
            name += static_cast<char>('a' + (i * 7 + length) % 26);
        names.push_back(name);
        tree.add("d/" + name, "Mark x\n");
    }
    tree.parse("Include d/*\n");
    expect_read_in_byte_order(tree, names);
}

// The files of a pattern are read one after another by one parser record,
// which names each file in full whatever the name before it: a path longer
// than any include path, then a shorter one again.
TEST(IncludePatternNames, EveryFileIsNamedInFull)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    Names expected;
    for (const std::string &name : {std::string("a.conf"), "b" + std::string(240, 'x') + ".conf",
                                    std::string("c.conf")}) {
        tree.add("d/" + name, "Mark x\nNope\n");
        expected.push_back(tree.dir.path("d/" + name));
    }
    ASSERT_GT(expected[1].size(), static_cast<size_t>(VARNEL_PATH_SIZE));
    tree.parse("Include d/*.conf\n");
    EXPECT_EQ(tree.marks.files, expected);
    EXPECT_EQ(tree.diagnostic_files, expected);
}

// The files of a pattern share one parser record, and each finds it as new:
// the second is read from its first line, numbers its lines from 1 and has
// counted no diagnostic, although the first reported some and ended within
// a line longer than the line buffer.
TEST(IncludePatternNames, EachFileFindsTheSharedRecordAsNew)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.add("d/1.conf", "Mark one\nNope\nMark " + std::string(5000, 'v'));
    tree.add("d/2.conf", "Counted\nMark two\nNope\n");
    tree.parse("Include d/*.conf\n");
    EXPECT_EQ(tree.marks.seen, (Names{"one", "counted 0", "two"}));
    const std::string first = tree.dir.path("d/1.conf");
    const std::string second = tree.dir.path("d/2.conf");
    EXPECT_EQ(tree.diagnostic_files, (Names{first, first, second}));
    std::vector<long> line_numbers;
    for (const Diagnostic &d : tree.log.entries)
        line_numbers.push_back(d.line_number);
    EXPECT_EQ(line_numbers, (std::vector<long>{2, 3, 3}));
}

// Found by fuzz_wildcard.  Under "a?x*...*?" the entries "a?x" and "a*b"
// rebuild the level's own pattern ('?' standing for their '?') and
// "a*x*...*?", whose '*' the entry "a?x" turns back into the first: each
// level expanded both again, a Fibonacci blow-up in the number of wildcards
// (20 stars: "abx" parsed 46366 times).  One expansion remembers every
// pattern it has expanded at any level and expands each once.
TEST(IncludePatternLoop, EntryNamesLeadingBackToThePatternParseEachFileOnce)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    for (const char *name : {"a?x", "a*b", "abx"})
        tree.add(std::string("d/") + name, std::string("Mark ") + name + "\n");
    tree.parse("Include d/a?x" + std::string(20, '*') + "?\n");
    ASSERT_EQ(tree.marks.seen.size(), 1u);
    EXPECT_EQ(tree.marks.seen[0], "abx");
    EXPECT_TRUE(tree.log.entries.empty());
}

// Found by fuzz_wildcard.  A '?' level followed by "/../" reaches its own
// directory once through every subdirectory that fits, so "r?/../" repeated
// n times listed the directory 3^n times with three fitting subdirectories
// and parsed the file at the end once for each (81 times here); a level is
// named by the directory it lists, not by the text that led to it.
TEST(IncludePatternLoop, OneDirectoryReachedUnderManyNamesIsExpandedOnce)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    for (const char *name : {"d/r1", "d/r2", "d/r3"})
        tree.dir.mkdir(name);
    tree.add("d/x.conf", "Mark x\n");
    tree.parse("Include d/r?/../r?/../r?/../r?/../x.con?\n");
    ASSERT_EQ(tree.marks.seen.size(), 1u);
    EXPECT_EQ(tree.marks.seen[0], "x");
    EXPECT_TRUE(tree.log.entries.empty());
}

// A pattern lists a directory once: a '?' level that lists the directory of
// the level below it tests that level's listing, rather than listing it
// again for every prefix it makes of the names (which took minutes over
// 10^5 names).  So a file that an included file writes into the directory
// during the expansion is not read by it: "d/a?" reads a1, which writes b2,
// and "d/b?" then finds b1 alone.
TEST(IncludePatternListing, EachDirectoryIsListedOncePerPattern)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.add("d/a1", "Write " + tree.dir.path("d/b2") + " 'Mark b2'\n");
    tree.add("d/b1", "Mark b1\n");
    tree.parse("Include d/??\n");
    EXPECT_EQ(tree.marks.seen, Names{"b1"});
    EXPECT_TRUE(tree.log.entries.empty());
}

// The directory entries the patterns of one parse list are bounded like
// the files it parses: once 10^6 are listed, each Include of a pattern is
// refused with one warning, and the parse goes on.
TEST(IncludePatternListing, EntriesListedByOneParseAreBounded)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    constexpr int entries = 1000;
    for (int i = 0; i < entries; ++i)
        tree.add("d/" + std::to_string(i), "");
    std::string main;
    for (int line = 0; line < 1000000 / entries + 2; ++line)
        main += "Include d/*.conf\n";
    tree.parse(main + "Mark after\n");
    EXPECT_EQ(tree.marks.seen, Names{"after"});
    std::vector<long> lines;
    for (const Diagnostic &d : tree.log.entries) {
        EXPECT_EQ(d.message, "Too many directory entries listed (>1000000)");
        EXPECT_EQ(d.severity, VARNEL_SEV_WARNING);
        EXPECT_EQ(d.code, static_cast<unsigned long>(VARNEL_E_INCLUDE));
        lines.push_back(d.line_number);
    }
    EXPECT_EQ(lines, (std::vector<long>{1001, 1002}));
}

TEST(IncludePatternFailure, DeepFailureIsReportedOnEveryLevel)
{
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    IncludeTree tree;
    tree.dir.mkdir("d");
    ASSERT_EQ(::symlink("nowhere", tree.dir.path("d/ayb2.conf").c_str()), 0);
    tree.parse("Include d/a*b*.conf\n");
    EXPECT_EQ(tree.messages(),
              (Names{cannot_open(tree.dir.path("d/ayb2.conf"), tree.dir.path()),
                     "Error occured while processing wildcard *\nFilename is '" +
                         tree.dir.path("d/ayb*.conf") + "'\n",
                     attempt_failed(tree.dir.path("d/a*b*.conf"), tree.dir.path())}));
}

TEST(IncludePatternFailure, PatternLongerThan255Fails)
{
    IncludeTree tree;
    std::string pattern = tree.dir.path(std::string(260, 'p') + "/*.conf");
    tree.parse("Include " + pattern + "\n");
    EXPECT_EQ(tree.messages(), Names{attempt_failed(pattern, tree.main_include_path)});
}

TEST(IncludePatternFailure, UnknownWildcardCharacter)
{
    IncludeTree tree;
    tree.parse("");
    varnel_command command{};
    ParserPtr parser = open_parser(tree.dir.path("main.conf"), mark_table, &tree.marks);
    ASSERT_TRUE(parser);
    tree.log.install(parser.get());
    command.parser = parser.get();
    EXPECT_EQ(varnel_handle_wild_card(&command, 'x', tree.dir.path().c_str(), "", ""), -1);
    EXPECT_TRUE(tree.log.entries.empty());
}
