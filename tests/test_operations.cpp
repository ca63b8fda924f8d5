// Where options were set (varnel_times_set), required options, a value set
// twice under VARNEL_LINT, text parsed as if it followed in a file
// (varnel_parse_text), values written back (varnel_quote_arg) and the string
// and list bindings.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace varnel_test;

namespace {

using Texts = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// Every diagnostic of log as "FILE:LINE [SEVERITY/CODE] MESSAGE", files
// relative to dir and dir in messages shown as <dir>.
Texts shown_diagnostics(const DiagnosticLog &log, const TempDir &dir)
{
    // Severity and code are written as numbers before the message, so comparing two such lists
    // checks the place, the kind, the wording and the order at once. An expected entry looks like
    // "main.conf:2 [3/0] Option 'Name': expected 1 argument, found 2".
    Texts shown;
    for (const Diagnostic &d : log.entries) {
        std::string message = d.message;
        for (size_t at = 0; (at = message.find(dir.path(), at)) != std::string::npos;)
            message.replace(at, dir.path().size(), "<dir>");
        shown.push_back(relative(dir.path() + "/", d.file_name) + ":" +
                        std::to_string(d.line_number) + " [" + std::to_string(d.severity) + "/" +
                        std::to_string(d.code) + "] " + message);
    }
    return shown;
}

// "COUNT FILE:LINE" of name in parser's parse, FILE relative to dir; "0" for
// none.
std::string where_set(const varnel_parser *parser, const char *name, const TempDir &dir)
{
    // Both outputs start with values that no real answer has, so a call that leaves them untouched
    // can be told from one that sets them.
    const char *file = "(unchanged)";
    long line = -1;
    const long count = varnel_times_set(parser, name, &file, &line);
    if (count == 0)
        return file == nullptr && line == 0 ? "0" : "0 but " + text_or(file) + ":" +
                                                       std::to_string(line);
    return std::to_string(count) + " " + relative(dir.path() + "/", text_or(file)) + ":" +
           std::to_string(line);
}

// Stands for a handler that does not accept its line. The returned message is reported as an error
// with code 0, and the line does not count as setting the option.
const char *refuse_call(varnel_command *, void *)
{
    return "refused by the handler";
}

// Context 1 is refused: with VARNEL_SHARED_NAMES the later table's entry
// of the name takes the line.
const char *refuse_context_one(varnel_command *, unsigned long context)
{
    // Serves two purposes through the tables below. Checked has only an entry with context 1, so
    // its line is refused with this message. Shared has such an entry too, but shared_table holds
    // another with context 0 that can take the line.
    return context == 1 ? "refused by the checker" : nullptr;
}

// The entries differ in what can happen to their lines: accepted, refused by the handler, refused
// by the checker through context 1, or left without a handler. The long name has exactly 32
// characters, so anything appended to it lies beyond the part that is compared.
const varnel_option origin_table[] = {
    {"Listen", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    {"Text", VARNEL_TYPE_STRING, record_call, nullptr, 0},
    {"Refused", VARNEL_TYPE_LIST, refuse_call, nullptr, 0},
    {"Checked", VARNEL_TYPE_LIST, record_call, nullptr, 1},
    {"Shared", VARNEL_TYPE_LIST, record_call, nullptr, 1},
    {"NoHandler", VARNEL_TYPE_LIST, nullptr, nullptr, 0},
    {"AVeryLongOptionNameOfThirtyTwoCh", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    VARNEL_LAST_OPTION,
};
const varnel_option shared_table[] = {
    {"Shared", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    {"Later", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    VARNEL_LAST_OPTION,
};
// Names other than Listen fall to the entry with the empty name. It stands last, and this table
// has no VARNEL_LAST_OPTION after it.
const varnel_option catch_all_table[] = {
    {"Listen", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    {"", VARNEL_TYPE_ANY_NAME, record_call, nullptr, 0},
};

struct OriginCase {
    const char *what;
    Files files; // main.conf first
    unsigned long flags;
    const varnel_option *table;
    std::vector<std::pair<const char *, std::string>> expected; // name, where_set
};

} // namespace

TEST(TimesSet, CountsAcceptedLinesAndTellsTheLastOne)
{
    const std::vector<OriginCase> cases = {
        {"set in an included file and again in the main file",
         {{"main.conf", "Include inc.conf\nListen 2\n"}, {"inc.conf", "Listen 1\n"}},
         0,
         origin_table,
         {{"Listen", "2 main.conf:2"}, {"Include", "1 main.conf:1"}}},
        {"set in the main file and again in an included file",
         {{"main.conf", "Listen 1\nInclude inc.conf\n# end\n"}, {"inc.conf", "\nListen 2\n"}},
         0,
         origin_table,
         {{"Listen", "2 inc.conf:2"}}},
        {"files of a pattern, each set once",
         {{"main.conf", "Include conf.d/*.conf\n"},
          {"conf.d/a.conf", "Listen 1\n"},
          {"conf.d/b.conf", "\n\nListen 2\n"},
          {"conf.d/c.conf", "Text c\n"}},
         0,
         origin_table,
         {{"Listen", "2 conf.d/b.conf:3"}, {"Text", "1 conf.d/c.conf:1"}}},
        {"a line answered with a message, rejected, unknown or without handler sets nothing",
         {{"main.conf", "Refused 1\nChecked 1\nUnknown 1\nNoHandler 1\n"}},
         0,
         origin_table,
         {{"Refused", "0"}, {"Checked", "0"}, {"Unknown", "0"}, {"NoHandler", "0"}}},
        {"comments, blank lines and a missing argument's line",
         {{"main.conf", "# Listen 1\n\n   \nText\nListen\n"}},
         0,
         origin_table,
         {{"Listen", "1 main.conf:5"}, {"Text", "1 main.conf:4"}}},
        {"names compare as the parser compares them",
         {{"main.conf", "listen 1\nLISTEN 2\n"}},
         VARNEL_IGNORE_CASE,
         origin_table,
         {{"Listen", "2 main.conf:2"}, {"lIsTeN", "2 main.conf:2"}, {"Liste", "0"}}},
        {"case matters without VARNEL_IGNORE_CASE",
         {{"main.conf", "Listen 1\n"}},
         0,
         origin_table,
         {{"Listen", "1 main.conf:1"}, {"listen", "0"}}},
        {"names compare in their first 32 characters",
         {{"main.conf", "AVeryLongOptionNameOfThirtyTwoCh 1\n"}},
         0,
         origin_table,
         {{"AVeryLongOptionNameOfThirtyTwoCh", "1 main.conf:1"},
          {"AVeryLongOptionNameOfThirtyTwoChANDMORE", "1 main.conf:1"}}},
        {"a here-document's line is that of its closing marker",
         {{"main.conf", "Text <<EOF\none\ntwo\nEOF\nListen 1\n"}},
         0,
         origin_table,
         {{"Text", "1 main.conf:4"}, {"Listen", "1 main.conf:5"}}},
        {"a continued line is its last physical line",
         {{"main.conf", "Listen 1 \\\n  2 \\\n  3\n"}},
         0,
         origin_table,
         {{"Listen", "1 main.conf:3"}}},
        {"a catch-all line counts under the name it wrote",
         {{"main.conf", "Whatever 1\nListen 1\nwhatever 2\nWhatever 3\n"}},
         0,
         catch_all_table,
         {{"Whatever", "2 main.conf:4"},
          {"whatever", "1 main.conf:3"},
          {"Listen", "1 main.conf:2"}}},
        {"catch-all names without case",
         {{"main.conf", "Whatever 1\nWHATEVER 2\nInclude inc.conf\n"},
          {"inc.conf", "wHaTeVeR 3\n"}},
         VARNEL_IGNORE_CASE,
         catch_all_table,
         {{"whatever", "3 inc.conf:1"}}},
    };
    for (const OriginCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto &[name, content] : c.files)
            dir.write(name, content);
        Calls calls{dir.path() + "/", {}};
        DiagnosticLog log;
        ParserPtr parser = open_parser(dir.path("main.conf"), c.table, &calls, c.flags);
        ASSERT_TRUE(parser);
        log.install(parser.get());
        // The hook is installed for all cases, but it refuses only entries with context 1, so it
        // makes a difference only where Checked or Shared is used.
        varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT,
                        reinterpret_cast<varnel_hook>(&refuse_context_one));
        // The loop returns 1 even in the case whose lines are refused or unknown: such errors are
        // reported and the parse goes on to the end of the file.
        EXPECT_EQ(varnel_command_loop(parser.get()), 1);
        for (const auto &[name, expected] : c.expected)
            EXPECT_EQ(where_set(parser.get(), name, dir), expected) << name;
    }
}

// With VARNEL_SHARED_NAMES, a line counts once under its name, whichever
// table's entry took it.
TEST(TimesSet, SharedNamesCountOnceWhicheverEntryTookTheLine)
{
    TempDir dir;
    dir.write("main.conf", "Shared 1\nLater 1\nShared 2\n");
    Calls calls{dir.path() + "/", {}};
    DiagnosticLog log;
    ParserPtr parser =
        open_parser(dir.path("main.conf"), origin_table, &calls, VARNEL_SHARED_NAMES);
    ASSERT_TRUE(parser);
    // The second table has to be registered before the loop starts, as its entries are needed for
    // the first line already.
    ASSERT_EQ(varnel_register_options(parser.get(), shared_table), 1);
    log.install(parser.get());
    varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT,
                    reinterpret_cast<varnel_hook>(&refuse_context_one));
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    EXPECT_EQ(calls.seen, (Texts{"main.conf:1 Shared 1", "main.conf:2 Later 1",
                                 "main.conf:3 Shared 2"}));
    // Both Shared lines are offered to two entries, the first of which is refused. The count is 2
    // and not 4, so offering a line to a refused candidate adds nothing.
    EXPECT_EQ(where_set(parser.get(), "Shared", dir), "2 main.conf:3");
    EXPECT_EQ(where_set(parser.get(), "Later", dir), "1 main.conf:2");
}

namespace {

// A handler that asks, of the parser its line came from, where Listen was
// set so far, into the Texts its user context points at.
const char *probe_listen(varnel_command *command, void *user_context)
{
    const char *file = nullptr;
    long line = 0;
    // The question goes to the parser the line came from, which is the child parser when the line
    // is in an included file. The pointer is good only during the call, so the answer is turned
    // into a string at once.
    const long count = varnel_times_set(command->parser, "Listen", &file, &line);
    // The user context is the Texts passed when the parser was opened. File names are cut after
    // their last '/'; a name without one stays whole, because npos + 1 is 0. An entry reads
    // "a.conf: 1 main.conf:1": asked in a.conf, one line so far, at main.conf:1. A null file is
    // shown as "-".
    static_cast<Texts *>(user_context)
        ->push_back(std::string(command->parser->file_name).substr(
                        std::string(command->parser->file_name).rfind('/') + 1) +
                    ": " + std::to_string(count) + " " +
                    (file ? std::string(file).substr(std::string(file).rfind('/') + 1) : "-") +
                    ":" + std::to_string(line));
    return nullptr;
}

// Listen and Probe share the handler, so a Listen line also reports the state as it is just before
// that line is counted.
const varnel_option probe_table[] = {
    {"Listen", VARNEL_TYPE_LIST, probe_listen, nullptr, 0},
    {"Probe", VARNEL_TYPE_LIST, probe_listen, nullptr, 0},
    VARNEL_LAST_OPTION,
};

} // namespace

// A child parser answers for the whole parse, and a handler sees the lines
// before its own only.
TEST(TimesSet, AskedOfAChildParserAnswersForTheWholeParse)
{
    TempDir dir;
    // The files nest two levels deep: main.conf includes a.conf and then b.conf, which includes
    // c.conf. Listen is set once in main.conf, a.conf and c.conf, with a Probe around most of
    // these lines, and the handler runs nine times in all.
    dir.write("main.conf", "Listen 1\nInclude a.conf\nProbe\nInclude b.conf\nProbe\n");
    dir.write("a.conf", "Probe\nListen 2\nProbe\n");
    dir.write("b.conf", "Include c.conf\nProbe\n");
    dir.write("c.conf", "Probe\nListen 3\n");
    Texts seen;
    ParserPtr parser = open_parser(dir.path("main.conf"), probe_table, &seen);
    ASSERT_TRUE(parser);
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    EXPECT_EQ(seen, (Texts{
                        "main.conf: 0 -:0",      // its own line is not counted yet
                        "a.conf: 1 main.conf:1", // of the main file, asked in a.conf
                        "a.conf: 1 main.conf:1",
                        "a.conf: 2 a.conf:2",
                        "main.conf: 2 a.conf:2",
                        "c.conf: 2 a.conf:2",
                        "c.conf: 2 a.conf:2",
                        "b.conf: 3 c.conf:2", // c.conf is done: its name is still there
                        "main.conf: 3 c.conf:2",
                    }));
    // After the parse, each file's name is the one it had, although the
    // records of the included files' parsers were used again.
    EXPECT_EQ(where_set(parser.get(), "Listen", dir), "3 c.conf:2");
    // An Include line counts once the file it names has been read. The three lines are
    // main.conf:2, b.conf:1 and main.conf:4. The last of them begins before b.conf:1 but ends
    // after it, which makes it the last one counted.
    EXPECT_EQ(where_set(parser.get(), "Include", dir), "3 main.conf:4");
}

TEST(TimesSet, NullArgumentsAndAParseWithoutLines)
{
    TempDir dir;
    Calls calls{dir.path() + "/", {}};
    ParserPtr parser = open_parser(dir.write("main.conf", "# nothing\n"), origin_table, &calls);
    ASSERT_TRUE(parser);
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    // The values are set to something recognizable first, because the call has to overwrite both
    // outputs even when there is nothing to tell.
    const char *file = "unchanged";
    long line = 7;
    EXPECT_EQ(varnel_times_set(parser.get(), "Listen", &file, &line), 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
    // Both outputs may be null when only the count is wanted. A null name, a null parser and an
    // empty name are answered with 0 and not treated as errors.
    EXPECT_EQ(varnel_times_set(parser.get(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(varnel_times_set(nullptr, "Listen", nullptr, nullptr), 0);
    EXPECT_EQ(varnel_times_set(parser.get(), "", nullptr, nullptr), 0);
}

// Lines an application hands to varnel_handle_command count like those of
// the loops.
TEST(TimesSet, LinesOfAnApplicationsOwnLoopCount)
{
    TempDir dir;
    Calls calls{dir.path() + "/", {}};
    ParserPtr parser = open_parser(dir.write("main.conf", ""), catch_all_table, &calls);
    ASSERT_TRUE(parser);
    // The line is parsed in place, so it has to be in writable memory; the buffer has the full
    // VARNEL_LINE_SIZE. It is filled anew for the second call, whose text starts with blanks to
    // show that they do not become part of the name.
    char line[VARNEL_LINE_SIZE] = "Listen 80\n";
    // Null means that the line was accepted without an error. No loop is run on this parser, so
    // the counts below come from these two calls alone.
    EXPECT_EQ(varnel_handle_command(parser.get(), line), nullptr);
    std::strcpy(line, "  Other x\n");
    EXPECT_EQ(varnel_handle_command(parser.get(), line), nullptr);
    EXPECT_EQ(varnel_times_set(parser.get(), "Listen", nullptr, nullptr), 1);
    EXPECT_EQ(varnel_times_set(parser.get(), "Other", nullptr, nullptr), 1);
}

namespace {

// A table of many entries, so that entries share slots of the store's
// cache and the names of catch-all lines grow its map.
std::vector<std::string> many_names(size_t count)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.push_back("Option" + std::to_string(i));
    return names;
}

} // namespace

TEST(TimesSet, ManyEntriesAndManyCatchAllNames)
{
    // The table keeps pointers into these strings, so the vector has to outlive the parser and
    // must not be changed after the table is filled.
    const std::vector<std::string> names = many_names(1000);
    std::vector<varnel_option> table;
    // The names Option0 to Option599 get entries of their own. The other 400 fall to the catch-all
    // entry, so both ways of counting are used in one parse.
    for (size_t i = 0; i < 600; ++i)
        table.push_back({names[i].c_str(), VARNEL_TYPE_LIST, record_call, nullptr, 0});
    table.push_back({"", VARNEL_TYPE_ANY_NAME, record_call, nullptr, 0});
    // Every name twice, the table's and the catch-all's alike, in an order
    // that mixes them.
    std::string content;
    // Since 7 and 1000 have no common factor, (i * 7) % 1000 visits each index once per round: 0,
    // 7, 14 and so on up to 994, then 1 at i = 143. Neighbouring lines therefore name entries that
    // are 7 apart.
    for (int round = 1; round <= 2; ++round)
        for (size_t i = 0; i < names.size(); ++i)
            content += names[(i * 7) % names.size()] + " " + std::to_string(round) + "\n";
    TempDir dir;
    Calls calls{dir.path() + "/", {}};
    ParserPtr parser = open_parser(dir.write("main.conf", content), table.data(), &calls);
    ASSERT_TRUE(parser);
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    // A failure here ends the test at once, since with missing calls the line numbers computed
    // below would fail for a thousand names in turn.
    ASSERT_EQ(calls.seen.size(), 2 * names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t position = (i * 7) % names.size();
        // The last setting of each name is in the second round, whose lines begin at 1001. For i =
        // 143 the name is Option1 and the expected answer is "2 main.conf:1144".
        EXPECT_EQ(where_set(parser.get(), names[position].c_str(), dir),
                  "2 main.conf:" + std::to_string(names.size() + i + 1))
            << names[position];
    }
}

// ---- Required options ------------------------------------------------------------

TEST(RequireOptions, ReportsEachMissingNameInOrder)
{
    struct Case {
        const char *what;
        const char *content;
        std::vector<const char *> required;
        int missing;
        Texts diagnostics;
    };
    const std::vector<Case> cases = {
        {"all set", "Listen 1\nText t\n", {"Listen", "Text"}, 0, {}},
        {"two missing, in the order given",
         "Listen 1\n# the last line\n",
         {"Text", "Listen", "Shared"},
         2,
         {"main.conf:2 [3/3] Option 'Text' is required but not set",
          "main.conf:2 [3/3] Option 'Shared' is required but not set"}},
        {"a refused line sets nothing",
         "Refused 1\n",
         {"Refused"},
         1,
         {"main.conf:1 [3/0] refused by the handler",
          "main.conf:1 [3/3] Option 'Refused' is required but not set"}},
        {"set in an included file", "Include inc.conf\n", {"Listen"}, 0, {}},
        {"none asked", "", {}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Written for each case but read only by the one that includes it.
        dir.write("inc.conf", "Listen 1\n");
        Calls calls{dir.path() + "/", {}};
        DiagnosticLog log;
        ParserPtr parser = open_parser(dir.write("main.conf", c.content), origin_table, &calls);
        ASSERT_TRUE(parser);
        log.install(parser.get());
        EXPECT_EQ(varnel_command_loop(parser.get()), 1);
        // Taken after the loop because the parse may already have counted errors: the refused line
        // gives one. Only the growth caused by varnel_require_options is compared below.
        const unsigned long before = varnel_diagnostic_count(parser.get(), VARNEL_SEV_ERROR);
        std::vector<const char *> names = c.required;
        // The list of names ends with a null pointer. The case that asks for nothing passes a list
        // holding only that pointer and gets 0.
        names.push_back(nullptr);
        EXPECT_EQ(varnel_require_options(parser.get(), names.data()), c.missing);
        EXPECT_EQ(shown_diagnostics(log, dir), c.diagnostics);
        EXPECT_EQ(varnel_diagnostic_count(parser.get(), VARNEL_SEV_ERROR),
                  before + static_cast<unsigned long>(c.missing));
    }
}

TEST(RequireOptions, NullNamesAndStandardError)
{
    TempDir dir;
    Calls calls{dir.path() + "/", {}};
    ParserPtr parser = open_parser(dir.write("main.conf", "Listen 1\n"), origin_table, &calls);
    ASSERT_TRUE(parser);
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    EXPECT_EQ(varnel_require_options(parser.get(), nullptr), 0);
    // No diagnostic log is installed here, so the message goes to standard error. The capture
    // starts just before the call that writes it, and User, which is not in the table at all, is
    // reported like any other missing name.
    StderrCapture captured;
    const char *const required[] = {"User", nullptr};
    EXPECT_EQ(varnel_require_options(parser.get(), required), 1);
    EXPECT_EQ(captured.text(),
              dir.path("main.conf") + ":1: Option 'User' is required but not set\n");
}

// ---- A value set twice -------------------------------------------------------------

namespace {

// The bindings point at these variables, and stored_table points at the bindings through its user
// context. All of them live at namespace scope because the store handlers write through these
// pointers during each parse.
long port_value = 0;
// The two numbers are the smallest and the largest value accepted, both included in the range.
// "Port 99999" is therefore refused, and the variable keeps what it had.
varnel_long_binding port_binding = {&port_value, 1, 65535};
char *name_value = nullptr;
varnel_string_binding name_binding = {&name_value};
char **hosts_value = nullptr;
size_t hosts_count = 0;
varnel_list_binding hosts_binding = {&hosts_value, &hosts_count};
int debug_value = 0;
varnel_bool_binding debug_binding = {&debug_value};

// Debug has context 1, so refuse_context_one turns its entry down when that hook is installed, and
// the entry of the same name in second_debug_table gets the line.
const varnel_option stored_table[] = {
    {"Port", VARNEL_TYPE_LIST, varnel_store_long, &port_binding, 0},
    {"Name", VARNEL_TYPE_STRING, varnel_store_string, &name_binding, 0},
    {"Host", VARNEL_TYPE_LIST, varnel_store_list, &hosts_binding, 0},
    {"Debug", VARNEL_TYPE_LIST, varnel_store_bool, &debug_binding, 1},
    {"Other", VARNEL_TYPE_LIST, record_call, nullptr, 0},
    VARNEL_LAST_OPTION,
};
const varnel_option second_debug_table[] = {
    {"Debug", VARNEL_TYPE_LIST, varnel_store_bool, &debug_binding, 0},
    VARNEL_LAST_OPTION,
};

// Resets the variables of stored_table.
void reset_stored()
{
    // Called before each case, so that it starts from unset values, and once after the last, so
    // that no string or list stays allocated. The pointers are set to null after the release
    // because the store handlers free the value they replace, and a stale pointer would be freed
    // twice.
    port_value = 0;
    std::free(name_value);
    name_value = nullptr;
    varnel_free_list(hosts_value);
    hosts_value = nullptr;
    hosts_count = 0;
    debug_value = 0;
}

// Gives the whole expected notice, placed at the line that replaces and naming the line that is
// replaced. The place in the message has the directory in front: replaced(2, "Port", "inc.conf:1")
// ends in "the one from <dir>/inc.conf:1".
std::string replaced(long line, const char *name, const std::string &from)
{
    return "main.conf:" + std::to_string(line) + " [5/6] Option '" + name +
           "' set again: this value replaces the one from <dir>/" + from;
}

} // namespace

TEST(SetAgain, ToldUnderLintAtTheReplacingLine)
{
    struct Case {
        const char *what;
        const char *content;
        unsigned long flags;
        Texts notices;
    };
    const std::vector<Case> cases = {
        {"a number set twice", "Port 1\nPort 2\n", VARNEL_LINT,
         {replaced(2, "Port", "main.conf:1")}},
        {"three times: each replaces the one before",
         "Port 1\nName a\nPort 2\nPort 3\n",
         VARNEL_LINT,
         {replaced(3, "Port", "main.conf:1"), replaced(4, "Port", "main.conf:3")}},
        {"set in an included file and again in the main file", "Include inc.conf\nPort 2\n",
         VARNEL_LINT, {replaced(2, "Port", "inc.conf:1")}},
        {"a string, one of them a here-document", "Name <<EOF\nfirst\nEOF\nName second\n",
         VARNEL_LINT, {replaced(4, "Name", "main.conf:3")}},
        {"the name as written", "port 1\nPORT 2\n", VARNEL_LINT | VARNEL_IGNORE_CASE,
         {replaced(2, "PORT", "main.conf:1")}},
        {"without the flag the last value wins silently", "Port 1\nPort 2\n", 0, {}},
        {"a refused value replaces nothing", "Port 1\nPort 99999\nPort x\n", VARNEL_LINT, {}},
        {"a list is not single-valued", "Host a\nHost b c\n", VARNEL_LINT, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_stored();
        TempDir dir;
        dir.write("inc.conf", "Port 1\n");
        Calls calls{dir.path() + "/", {}};
        DiagnosticLog log;
        ParserPtr parser = open_parser(dir.write("main.conf", c.content), stored_table, &calls,
                                       c.flags);
        ASSERT_TRUE(parser);
        log.install(parser.get());
        EXPECT_EQ(varnel_command_loop(parser.get()), 1);
        Texts notices;
        // Only code 6 is kept, since the case with refused values also reports errors, and those
        // are not what is compared here.
        for (const std::string &d : shown_diagnostics(log, dir))
            if (d.find("[5/6]") != std::string::npos)
                notices.push_back(d);
        EXPECT_EQ(notices, c.notices);
    }
    reset_stored();
}

// The second candidate of a shared name takes the line after the checker
// refused the first: the tokenizer's notices are not repeated for it, but
// this one belongs to the handler that ran.
TEST(SetAgain, ToldForTheCandidateThatTookTheLine)
{
    reset_stored();
    TempDir dir;
    DiagnosticLog log;
    Calls calls{dir.path() + "/", {}};
    ParserPtr parser = open_parser(dir.write("main.conf", "Debug on\nDebug off\n"), stored_table,
                                   &calls, VARNEL_LINT | VARNEL_SHARED_NAMES);
    ASSERT_TRUE(parser);
    ASSERT_EQ(varnel_register_options(parser.get(), second_debug_table), 1);
    log.install(parser.get());
    varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT,
                    reinterpret_cast<varnel_hook>(&refuse_context_one));
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    // The whole log is compared without a filter, so this also shows that the refusal of the first
    // candidate leaves no message. The first line sets the value through the second entry, and
    // only the second line replaces something.
    EXPECT_EQ(shown_diagnostics(log, dir), (Texts{replaced(2, "Debug", "main.conf:1")}));
    EXPECT_EQ(debug_value, 0);
}

// ---- The string and list bindings --------------------------------------------------

TEST(StoreString, KeepsACopyAndFreesTheOneBefore)
{
    struct Case {
        const char *what;
        const char *content;
        const char *expected; // null: unset
        Texts messages;
    };
    // A refused line leaves the stored string as it was. With no argument at all, two diagnostics
    // come for the same line: the missing argument is reported first, and the handler, which is
    // called all the same, then refuses an argument count of 0.
    const std::vector<Case> cases = {
        {"the last value wins", "Name first\nName \"second one\"\n", "second one", {}},
        {"a here-document", "Name <<EOF\nline one\nline two\nEOF\n", "line one\nline two", {}},
        {"two arguments are refused, the value stays", "Name kept\nName a b\n", "kept",
         {"main.conf:2 [3/0] Option 'Name': expected 1 argument, found 2"}},
        {"no argument: the library's report, then the handler's", "Name kept\nName\n", "kept",
         {"main.conf:2 [4/3] Missing argument to option 'Name'",
          "main.conf:2 [3/0] Option 'Name': expected 1 argument, found 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_stored();
        TempDir dir;
        DiagnosticLog log;
        ParserPtr parser = open_parser(dir.write("main.conf", c.content), stored_table);
        ASSERT_TRUE(parser);
        log.install(parser.get());
        EXPECT_EQ(varnel_command_loop(parser.get()), 1);
        // Both sides go through text_or because either may be null, and std::string cannot be
        // built from a null pointer.
        EXPECT_EQ(text_or(name_value), text_or(c.expected));
        EXPECT_EQ(shown_diagnostics(log, dir), c.messages);
    }
    reset_stored();
}

TEST(StoreList, AppendsEveryArgumentOfEveryLine)
{
    struct Case {
        const char *what;
        const char *content;
        Texts expected;
        Texts messages;
    };
    // The line of 17 numbers gives 16 entries: fifteen arguments and then the rest in one piece,
    // "16 17\n". That rest is not tokenized, which is why the line feed is still in it. A line
    // without arguments is refused, and the lines around it still append.
    const std::vector<Case> cases = {
        {"one line", "Host a\n", {"a"}, {}},
        {"lines append", "Host a b\nHost 'c d'\nHost e\n", {"a", "b", "c d", "e"}, {}},
        {"a line without arguments is refused", "Host a\nHost\nHost b\n", {"a", "b"},
         {"main.conf:2 [3/0] Option 'Host': expected at least 1 argument, found 0"}},
        {"the untouched rest of a long line is one argument",
         "Host 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
          "16 17\n"},
         {}},
        {"none", "", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_stored();
        TempDir dir;
        DiagnosticLog log;
        ParserPtr parser = open_parser(dir.write("main.conf", c.content), stored_table);
        ASSERT_TRUE(parser);
        log.install(parser.get());
        EXPECT_EQ(varnel_command_loop(parser.get()), 1);
        // An assertion that ends the test, because the loop below uses hosts_count as its bound
        // and a wrong count would make the comparison meaningless.
        ASSERT_EQ(hosts_count, c.expected.size());
        Texts got;
        for (size_t i = 0; i < hosts_count; ++i)
            got.push_back(hosts_value[i]);
        EXPECT_EQ(got, c.expected);
        // The list has a null pointer after its last element, so it can also be walked without the
        // count. In the case that sets nothing there is no list, and the pointer is still null.
        if (hosts_value) {
            EXPECT_EQ(hosts_value[hosts_count], nullptr);
        }
        EXPECT_EQ(shown_diagnostics(log, dir), c.messages);
    }
    reset_stored();
    // Releasing a null list is allowed, which reset_stored relies on when nothing has been stored.
    varnel_free_list(nullptr);
}

// ---- Text as configuration -----------------------------------------------------------

namespace {

// A parse of main.conf with text parsed before (defaults) and after
// (overrides) it, through record_call and the C hooks.
struct TextParse {
    // The order of the members matters. The directory comes first because the calls take its path,
    // and the parser comes last so that it is destroyed first, while the log and the calls it
    // points to still exist. For the same reason an object of this type has to stay where it was
    // constructed.
    TempDir dir;
    Calls calls{dir.path() + "/", {}};
    DiagnosticLog log;
    ParserPtr parser;

    explicit TextParse(const char *main, const varnel_option *table = origin_table,
                       unsigned long flags = 0)
    {
        // Opened in the body, when all the members it refers to have been constructed. If opening
        // fails the parser stays null, and each test asserts on it before use.
        parser = open_parser(dir.write("main.conf", main), table, &calls, flags);
        if (parser)
            log.install(parser.get());
    }
    Texts diagnostics() const { return shown_diagnostics(log, dir); }
};

} // namespace

TEST(ParseText, DefaultsBeforeTheFileAndOverridesAfterIt)
{
    TextParse parse("Listen 8080\nText file\n");
    ASSERT_TRUE(parse.parser);
    varnel_parser *parser = parse.parser.get();
    EXPECT_EQ(varnel_parse_text(parser, "Listen 80\nText default\n", "<defaults>"), 1);
    EXPECT_EQ(varnel_command_loop(parser), 1);
    // The text has no line feed at its end, and its only line is read all the same. It is parsed
    // on the same parser after its file has ended.
    EXPECT_EQ(varnel_parse_text(parser, "Listen 9090", "-o"), 1);
    EXPECT_EQ(parse.calls.seen,
              (Texts{"<defaults>:1 Listen 80", "<defaults>:2 Text default",
                     "main.conf:1 Listen 8080", "main.conf:2 Text file", "-o:1 Listen 9090"}));
    // The counts run on through both texts and the file. Listen is set three times, last by the
    // override, while Text is set by the defaults and by the file, so its last place is
    // main.conf:2.
    EXPECT_EQ(where_set(parser, "Listen", parse.dir), "3 -o:1");
    EXPECT_EQ(where_set(parser, "Text", parse.dir), "2 main.conf:2");
    EXPECT_TRUE(parse.log.entries.empty());
}

// Include resolves against the parser's include path (not the current
// directory, nor the origin), and a here-document takes its body from the
// text.
TEST(ParseText, IncludeAndHereDocument)
{
    TextParse parse("");
    ASSERT_TRUE(parse.parser);
    parse.dir.write("inc.conf", "Listen included\n");
    const std::string text = "Include inc.conf\nText <<EOF\nListen not an option\nEOF\nListen 1\n";
    EXPECT_EQ(varnel_parse_text(parse.parser.get(), text.c_str(), "sub/text"), 1);
    EXPECT_EQ(parse.calls.seen,
              (Texts{"inc.conf:1 Listen included", "sub/text:4 Text Listen not an option",
                     "sub/text:5 Listen 1"}));
    EXPECT_TRUE(parse.log.entries.empty());
}

// The text is read, never written: a constant in read-only memory, and a
// text a handler would spoil if it were parsed in place.
TEST(ParseText, TheTextIsNotChanged)
{
    static const char constant[] = "Listen \"a b\" # comment\nText <<EOF\nbody\nEOF\n";
    TextParse parse("");
    ASSERT_TRUE(parse.parser);
    std::string copy = constant;
    EXPECT_EQ(varnel_parse_text(parse.parser.get(), constant, "constant"), 1);
    // The constant above would usually make the program fail on a write. This copy is writable, so
    // a change to it would go unnoticed during the parse and is looked for by the comparison that
    // follows.
    EXPECT_EQ(varnel_parse_text(parse.parser.get(), copy.c_str(), "copy"), 1);
    EXPECT_EQ(copy, constant);
    EXPECT_EQ(parse.calls.seen, (Texts{"constant:1 Listen a b", "constant:4 Text body",
                                       "copy:1 Listen a b", "copy:4 Text body"}));
}

// A text gets exactly the diagnostics the same lines get as a file, and
// they count on the parser.
TEST(ParseText, SameDiagnosticsAsAFile)
{
    // The line has 7 + 5000 + 1 = 5008 characters, too many to be read as one line. The case that
    // uses it expects the lines before and after it to be read normally in both ways.
    const std::string long_line = "Listen " + std::string(5000, 'x') + "\n";
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"unknown option, missing argument, refused line",
         "Unknown 1\nText\nRefused 1\nListen ok\n"},
        {"an over-long line is skipped whole", "Listen 1\n" + long_line + "Listen 2\n"},
        {"an unterminated here-document", "Listen 1\nText <<EOF\nbody\n"},
        {"an unbalanced brace and a long name",
         "Listen ${OOPS\nAVeryLongOptionNameOfThirtyTwoChars 1\n"},
        {"a missing include", "Include missing.conf\n"},
        {"no line feed at the end", "Listen last"},
        {"blank lines and comments", "\n\n# c\n   \n"},
    };
    for (const auto &[what, content] : cases) {
        SCOPED_TRACE(what);
        // Each content is parsed twice in separate directories, once as main.conf and once as a
        // text on a parser whose own file is empty. Nothing is stated about the expected
        // diagnostics themselves, only that both ways agree.
        TextParse as_file(content.c_str());
        ASSERT_TRUE(as_file.parser);
        EXPECT_EQ(varnel_command_loop(as_file.parser.get()), 1);
        TextParse as_text("");
        ASSERT_TRUE(as_text.parser);
        // The origin is given as "main.conf" so that places read the same in both results and the
        // strings can be compared directly.
        EXPECT_EQ(varnel_parse_text(as_text.parser.get(), content.c_str(), "main.conf"), 1);
        EXPECT_EQ(as_text.calls.seen, as_file.calls.seen);
        EXPECT_EQ(as_text.diagnostics(), as_file.diagnostics());
        EXPECT_EQ(varnel_diagnostic_count(as_text.parser.get(), VARNEL_SEV_INFO),
                  varnel_diagnostic_count(as_file.parser.get(), VARNEL_SEV_INFO));
    }
}

namespace {

int stop_at_handler_messages(varnel_parser *, int, unsigned long code, const char *)
{
    // A result other than 0 asks for a stop. Only messages with the code for a handler's own
    // refusal do so, which is why an unknown option further down is passed over.
    return code == VARNEL_E_CALLBACK;
}

} // namespace

// A stop asked by the error handler ends the text (result 0), in the text
// or in a file it includes; the parser's own file goes on.
TEST(ParseText, StopAskedByTheErrorHandler)
{
    TextParse parse("Listen after\n");
    ASSERT_TRUE(parse.parser);
    varnel_parser *parser = parse.parser.get();
    varnel_callback(parser, VARNEL_HOOK_ERRORS,
                    reinterpret_cast<varnel_hook>(&stop_at_handler_messages));
    parse.dir.write("inc.conf", "Listen in\nRefused 1\nListen never\n");
    // The text ends at its second line, so "Listen 2" is not handled. The result 0 tells this stop
    // apart from a text that was read to its end.
    EXPECT_EQ(varnel_parse_text(parser, "Listen 1\nRefused 1\nListen 2\n", "first"), 0);
    EXPECT_EQ(varnel_parse_text(parser, "Include inc.conf\nListen 3\n", "second"), 0);
    EXPECT_EQ(varnel_parse_text(parser, "Unknown 1\nListen 4\n", "third"), 1);
    // The stops applied to the texts only, so the parser's own file is still read in full and
    // gives the last call.
    EXPECT_EQ(varnel_command_loop(parser), 1);
    EXPECT_EQ(parse.calls.seen, (Texts{"first:1 Listen 1", "inc.conf:1 Listen in",
                                       "third:2 Listen 4", "main.conf:1 Listen after"}));
}

// The text's parser has all of the parser's tables, flags, hooks and
// include path; IncludePath in the text holds for the rest of the text.
TEST(ParseText, FollowsTheParsersTablesFlagsHooksAndIncludePath)
{
    EnvGuard no_include_path("VN_INCLUDEPATH", std::nullopt);
    TextParse parse("", origin_table, VARNEL_IGNORE_CASE | VARNEL_SHARED_NAMES);
    ASSERT_TRUE(parse.parser);
    varnel_parser *parser = parse.parser.get();
    ASSERT_EQ(varnel_register_options(parser, shared_table), 1);
    varnel_callback(parser, VARNEL_HOOK_CONTEXT,
                    reinterpret_cast<varnel_hook>(&refuse_context_one));
    // Two files of the same name with different content: the value that reaches the handler tells
    // which directory was searched.
    parse.dir.write("other/inc.conf", "listen from-other\n");
    parse.dir.write("inc.conf", "listen from-main\n");
    // Copied into a string, because comparing the parser's pointer with itself later would not
    // show a change of the characters behind it.
    const std::string path_before = parser->include_path;
    const std::string text = "shared 1\nchecked 1\nIncludePath " + parse.dir.path("other") +
                             "\nInclude inc.conf\n";
    EXPECT_EQ(varnel_parse_text(parser, text.c_str(), "text"), 1);
    EXPECT_EQ(parser->include_path, path_before);
    // The same Include line in a second text finds the file beside main.conf again, so the path
    // set inside the first text ended with that text.
    EXPECT_EQ(varnel_parse_text(parser, "Include inc.conf\n", "text"), 1);
    EXPECT_EQ(parse.calls.seen, (Texts{"text:1 Shared 1", "other/inc.conf:1 Listen from-other",
                                       "inc.conf:1 Listen from-main"}));
    // Only Checked is reported. Shared was refused for its first entry too, but the entry from
    // shared_table took the line, which is possible because the text's parser knows both tables.
    EXPECT_EQ(parse.diagnostics(), (Texts{"text:2 [3/0] refused by the checker"}));
}

TEST(ParseText, NullArgumentsAndAnEmptyText)
{
    TextParse parse("");
    ASSERT_TRUE(parse.parser);
    // An empty text is a complete one and gives 1. The three calls with a null argument give -1, a
    // result distinct from both the 1 of a finished text and the 0 of a stopped one.
    EXPECT_EQ(varnel_parse_text(parse.parser.get(), "", "empty"), 1);
    EXPECT_EQ(varnel_parse_text(parse.parser.get(), nullptr, "null"), -1);
    EXPECT_EQ(varnel_parse_text(parse.parser.get(), "Listen 1\n", nullptr), -1);
    EXPECT_EQ(varnel_parse_text(nullptr, "Listen 1\n", "no parser"), -1);
    EXPECT_TRUE(parse.calls.seen.empty());
    EXPECT_TRUE(parse.log.entries.empty());
}

// ---- Values written back ----------------------------------------------------------------

namespace {

// What varnel_read_arg gives for the whole of text under flags: the
// arguments joined by '|'.
std::string read_back(const std::string &text, unsigned long flags = 0)
{
    // A parser needs a stream to be created, so it gets an empty one. Nothing is read from it: the
    // arguments come from the buffer below, through the cursor.
    FILE *empty = std::fopen("/dev/null", "r");
    ParserPtr parser(varnel_create_stream(empty, "read-back", nullptr, nullptr, flags));
    std::string joined;
    std::string buffer = text;
    char *cursor = buffer.data();
    // Reads until the tokenizer returns null. A value that falls apart into two arguments comes
    // back with a '|' between them and so no longer equals the original. Without a parser the loop
    // is not entered and the result is empty.
    for (int count = 0; parser; ++count) {
        TextPtr argument(varnel_read_arg(parser.get(), &cursor));
        if (!argument)
            break;
        joined += (count ? "|" : "") + std::string(argument.get());
    }
    // The parser refers to the stream, so it is destroyed before the stream is closed.
    parser.reset();
    std::fclose(empty);
    return joined;
}

struct QuoteCase {
    std::string value;
    std::string quoted;
};

// Each value is written as quoted and reads back as itself.
void check_round_trips(const std::vector<QuoteCase> &cases)
{
    for (const QuoteCase &c : cases) {
        SCOPED_TRACE("value '" + c.value + "'");
        TextPtr quoted(varnel_quote_arg(c.value.c_str()));
        ASSERT_TRUE(quoted);
        // The written form is compared as well as the value read back, so a change of quoting
        // style fails here even if it could still be read.
        EXPECT_EQ(std::string(quoted.get()), c.quoted);
        EXPECT_EQ(read_back(quoted.get()), c.value);
    }
}

// As the argument of a line, each value reaches a string option (whose
// "<<" would begin a here-document) and a list option as their one
// argument.
void check_lines(const std::vector<std::string> &values)
{
    for (const std::string &value : values) {
        SCOPED_TRACE("value '" + value + "'");
        TextPtr quoted(varnel_quote_arg(value.c_str()));
        ASSERT_TRUE(quoted);
        TextParse parse("");
        ASSERT_TRUE(parse.parser);
        // The same quoted text is used for two kinds of option, because "<<" at the start of the
        // argument has a meaning only for the string option. Unquoted, "<<EOF" would start a
        // here-document there and swallow the Listen line.
        const std::string lines =
            "Text " + std::string(quoted.get()) + "\nListen " + quoted.get() + "\n";
        EXPECT_EQ(varnel_parse_text(parse.parser.get(), lines.c_str(), "written"), 1);
        EXPECT_EQ(parse.calls.seen,
                  (Texts{"written:1 Text " + value, "written:2 Listen " + value}));
        // Nothing may be reported either, so the quoted form is also free of warnings such as a
        // missing argument or an unterminated here-document.
        EXPECT_TRUE(parse.log.entries.empty());
    }
}

} // namespace

TEST(QuoteArg, ReadsBackAsExactlyTheValue)
{
    // Quotes are added only where the value needs them: "x<<y" and "$HOME" stay bare, since "<<"
    // counts only at the start and '$' only before '{'. Inside the quotes a backslash is doubled,
    // so the one at the end of a value cannot escape the closing quote. The last row has
    // VARNEL_VALUE_SIZE - 1 characters without its quotes, which shows that the quotes do not
    // count towards the limit.
    check_round_trips({
        {"plain", "plain"},
        {"/etc/app.conf", "/etc/app.conf"},
        {"x<<y", "x<<y"},
        {"$HOME", "$HOME"},
        {"a$", "a$"},
        {"{}", "{}"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"two words", "\"two words\""},
        {" leading", "\" leading\""},
        {"trailing ", "\"trailing \""},
        {"tab\there", "\"tab\there\""},
        {"cr\rvt\vff\f", "\"cr\rvt\vff\f\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"it's", "\"it's\""},
        {"'", "\"'\""},
        {"\"", "\"\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"ends with \\", "\"ends with \\\\\""},
        {"\\", "\"\\\\\""},
        {"#", "\"#\""},
        {"#comment", "\"#comment\""},
        {"a#b", "\"a#b\""},
        {"<<EOF", "\"<<EOF\""},
        {"<<", "\"<<\""},
        {std::string(VARNEL_VALUE_SIZE - 1, 'v'), std::string(VARNEL_VALUE_SIZE - 1, 'v')},
        {std::string(VARNEL_VALUE_SIZE - 2, ' ') + "q",
         "\"" + std::string(VARNEL_VALUE_SIZE - 2, ' ') + "q\""},
    });
}

TEST(QuoteArg, ReadsBackAsTheArgumentOfALine)
{
    check_lines({
        "plain", "two words", "<<EOF", " << ", "#", "say \"hi\" # not a comment", "back\\",
        std::string(VARNEL_VALUE_SIZE - 1, 'v'), std::string(VARNEL_VALUE_SIZE - 2, ' ') + "q",
    });
}

// "${" is written with its '$' escaped, and is never substituted when read
// back.
TEST(QuoteArg, ReferencesReadBackAsWritten)
{
    // The variable is really set, so a reference that was replaced by mistake would come back as
    // "/home/someone" and differ from the value.
    EnvGuard home("VARNEL_QUOTE_HOME", "/home/someone");
    // Only the '$' directly before '{' is escaped: "$${X}" is written with its first '$' bare. For
    // "\${X}" the value's own backslash is doubled and the '$' gets another, which makes three
    // backslashes in a row.
    check_round_trips({
        {"${VARNEL_QUOTE_HOME}", "\"\\${VARNEL_QUOTE_HOME}\""},
        {"${UNSET_QUOTE_VARIABLE:-default}", "\"\\${UNSET_QUOTE_VARIABLE:-default}\""},
        {"$${X}", "\"$\\${X}\""},
        {"${", "\"\\${\""},
        {"\\${X}", "\"\\\\\\${X}\""},
        {"all: \" ' \\ # ${X} <<", "\"all: \\\" ' \\\\ # \\${X} <<\""},
    });
    check_lines({"${VARNEL_QUOTE_HOME}", "a ${b} c", "${"});
}

// No argument is longer than the tokenizer's room, quoted or not.
TEST(QuoteArg, NoArgumentCanCarryThese)
{
    // The result is null for an empty value, for a line feed anywhere in it, and for
    // VARNEL_VALUE_SIZE characters or more. The last value has VARNEL_VALUE_SIZE - 1 blanks and a
    // 'q', one character above the longest value that is accepted in the round trips.
    const std::vector<std::string> values = {"", "a\nb", "\n", "ends\n",
                                             std::string(VARNEL_VALUE_SIZE, 'v'),
                                             std::string(VARNEL_VALUE_SIZE - 1, ' ') + "q"};
    for (const std::string &value : values) {
        SCOPED_TRACE("value '" + value + "'");
        // The result is put into a TextPtr before it is compared, so a string returned against
        // expectation is released and not lost.
        EXPECT_EQ(TextPtr(varnel_quote_arg(value.c_str())), nullptr);
    }
    EXPECT_EQ(varnel_quote_arg(nullptr), nullptr);
}
