// varnel-dump, run as a program on the fixture trees of fixtures/varnel_dump
// (and on a few files made per test): its standard output, standard error
// and exit status are compared exactly.
#include "tool_runner.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace varnel_test;
using namespace std::string_literals;

namespace {

// Table-driven tests start the program as a child process and compare its complete output and exit
// status with text built here. A row names the arguments, environment or files of one run; a
// parameterized test body passes them to run(), which fills in the fixture directory and waits for
// the Outcome. Rows may hold @DIR@, which the DumpTest body replaces just before comparing, while
// the scratch tests make their files in a temporary directory. Later tests check what separate
// captures cannot show, such as the order of both streams or output that arrives while input is
// still open. The tables and the strings they are joined from are namespace-scope objects built
// from top to bottom, so a string must stand above the tables that use it.
const std::string program = VARNEL_DUMP_PROGRAM;
const std::string fixtures = VARNEL_DUMP_FIXTURES;

// Variables the fixtures read; every run starts with them unset.
const char *const fixture_variables[] = {"VARNEL_DUMP_GREETING", "VARNEL_DUMP_UNSET",
                                         "VN_INCLUDEPATH"};

// Runs the program in the fixture directory unless the invocation names
// another.
Outcome run(Invocation invocation)
{
    // The invocation is taken by value, so filling in the directory does not touch the caller's
    // copy. The directory matters to the expected text: rows name files relative to it, and the
    // program repeats those names in its output, as in "main.conf:2:".
    if (invocation.directory.empty())
        invocation.directory = fixtures;
    // The variables are cleared on every run because the expected text depends on their absence:
    // with VARNEL_DUMP_GREETING set in the developer's shell, the rows that expect the default
    // "hello" would fail.
    return RunningProgram(program, invocation, fixture_variables).wait();
}

// The fixture directory as the library names it in the paths it builds: the
// current directory of the run, which getcwd gives with links resolved.
std::string fixture_directory()
{
    // realpath with a buffer of the caller needs room for PATH_MAX bytes; a smaller array could be
    // overrun.
    char resolved[PATH_MAX];
    // A null result means the path could not be resolved. The unresolved path is used then, so the
    // rows with @DIR@ fail with a readable difference instead of the string being built from a
    // null pointer.
    return ::realpath(fixtures.c_str(), resolved) ? std::string(resolved) : fixtures;
}

// text with every @DIR@ replaced by the fixture directory.
std::string with_fixture_directory(std::string text)
{
    // The directory is resolved once, at the first call. That call comes from a test body, when
    // the namespace-scope strings are already built; the tables therefore keep @DIR@ in their text
    // rather than the resolved path.
    static const std::string directory = fixture_directory();
    const std::string placeholder = "@DIR@";
    size_t at = 0;
    // With the directory "/t", "@DIR@/a.conf:1: @DIR@" becomes "/t/a.conf:1: @DIR@" in the first
    // round with at = 2, and the search goes on from there to the second placeholder. Text without
    // a placeholder comes back unchanged.
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), directory);
        // Stepping over the inserted directory keeps the search from looking at it again; a
        // directory whose own name contained the placeholder would otherwise be expanded without
        // end.
        at += directory.size();
    }
    return text;
}

// ---- The fixture files, with each way of reading them ------------------------

struct DumpCase {
    // Becomes the last part of the test's name, so it may hold letters, digits and underscores and
    // must be unique within its table.
    const char *name;
    std::vector<std::string> arguments;
    // Set for this run on top of the cleared fixture variables; an empty one leaves them all
    // unset.
    Environment environment;
    // Compared as a whole, line endings included. Both this and err may contain @DIR@ where the
    // library builds a path from the current directory.
    std::string out;
    std::string err;
    // In these tables 0 goes with an empty standard error and 1 with diagnostics about a file that
    // was read to the end; 2 stands for a file that could not be read or a declaration file that
    // was refused.
    int status;
};

// GoogleTest finds this overload through the namespace of the row type, so it has to stay in the
// same namespace as DumpCase. Without it a failing test would print the row as raw bytes.
void PrintTo(const DumpCase &row, std::ostream *os)
{
    *os << row.name;
}

const std::string main_plain =
    "main.conf:2: Name \"My service\" \"plain\" \"single quoted\"\n"
    "main.conf:3: Escapes \"a b\" \"\\\"quoted\\\"\" \"back\\\\slash\" \"it's\" \"say \\\"hi\\\"\"\n"
    "main.conf:5: Joined \"first\" \"second\"\n"
    "main.conf:6: Controls \"\\ttab\" \"bell\\x07\" \"esc\\x1b[0m\" \"del\\x7f\"\n"
    "main.conf:7: Bytes \"caf\xc3\xa9\" \"raw\xff\"\n"
    "main.conf:8: Crlf \"one\" \"two\"\n"
    "main.conf:9: Open \"never closed\\r\\n\"\n"
    "main.conf:10: Greeting \"hello\" \"\"\n"
    "main.conf:11: Comment \"value\"\n"
    "main.conf:12: Rest \"before\" \"after\\n\"\n"
    "main.conf:13: Words \"1\" \"2\" \"3\" \"4\" \"5\" \"6\" \"7\" \"8\" \"9\" \"10\" \"11\" \"12\" \"13\" "
    "\"14\" \"15\" \"16 17\\n\"\n"
    "main.conf:14: Motd \"<<END\"\n"
    "main.conf:15: Welcome, \".\"\n"
    "main.conf:17: END\n"
    "main.conf:18: include \"conf.d/*.conf\"\n"
    "conf.d/10-extra.conf:2: Extra \"from-conf.d\"\n"
    "@DIR@/conf.d/sub/inner.conf:1: Inner \"two levels down\"\n"
    "main.conf:20: Last \"line\"\n";

const std::string main_json =
    R"({"file":"main.conf","line":2,"name":"Name","args":["My service","plain","single quoted"]})" "\n"
    R"({"file":"main.conf","line":3,"name":"Escapes","args":["a b","\"quoted\"","back\\slash","it's","say \"hi\""]})" "\n"
    R"({"file":"main.conf","line":5,"name":"Joined","args":["first","second"]})" "\n"
    R"({"file":"main.conf","line":6,"name":"Controls","args":["\ttab","bell\u0007","esc\u001b[0m","del\u007f"]})" "\n"
    "{\"file\":\"main.conf\",\"line\":7,\"name\":\"Bytes\",\"args\":[\"caf\xc3\xa9\",\"raw\\u00ff\"]}\n"
    R"({"file":"main.conf","line":8,"name":"Crlf","args":["one","two"]})" "\n"
    R"({"file":"main.conf","line":9,"name":"Open","args":["never closed\r\n"]})" "\n"
    R"({"file":"main.conf","line":10,"name":"Greeting","args":["hello",""]})" "\n"
    R"({"file":"main.conf","line":11,"name":"Comment","args":["value"]})" "\n"
    R"({"file":"main.conf","line":12,"name":"Rest","args":["before","after\n"]})" "\n"
    R"({"file":"main.conf","line":13,"name":"Words","args":["1","2","3","4","5","6","7","8","9","10",)"
    R"("11","12","13","14","15","16 17\n"]})" "\n"
    R"({"file":"main.conf","line":17,"name":"Motd","args":["Welcome, \"${VARNEL_DUMP_GREETING}\".\n  # kept as written"]})" "\n"
    R"({"file":"main.conf","line":18,"name":"include","args":["conf.d/*.conf"]})" "\n"
    R"({"file":"conf.d/10-extra.conf","line":2,"name":"Extra","args":["from-conf.d"]})" "\n"
    R"({"file":"@DIR@/conf.d/sub/inner.conf","line":1,"name":"Inner","args":["two levels down"]})" "\n"
    R"({"file":"main.conf","line":20,"name":"Last","args":["line"]})" "\n";

// flags.conf read without a flag, then line by line what each flag changes.
const std::string flags_head = "flags.conf:2: Name \"value\"\n";
// The value is the default in ${VARNEL_DUMP_GREETING:-hello}, as the --no-env row shows by
// printing the reference itself. It holds while the variable is unset.
const std::string flags_greeting = "flags.conf:3: Greeting \"hello\"\n";
// Written in lower case, include is a name like any other while case matters, so the line is
// printed and no file is read.
const std::string flags_include = "flags.conf:4: include \"conf.d/*.conf\"\n";
// What stands in place of flags_include once --ignore-case makes that line the built-in Include.
// The file nested one level deeper has a full path, because it is named by a file that itself lies
// in a directory, conf.d/.
const std::string flags_included = "conf.d/10-extra.conf:2: Extra \"from-conf.d\"\n"
                                   "@DIR@/conf.d/sub/inner.conf:1: Inner \"two levels down\"\n";
// The here-document as seen without --string Motd: its opening line, its body and its marker are
// three commands. With the flag they become one command, numbered 7 for the closing line.
const std::string flags_tokenized_body = "flags.conf:5: Motd \"<<END\"\n"
                                         "flags.conf:6: body\n"
                                         "flags.conf:7: END\n";

const std::string diagnostics_err_of_any_table =
    "diagnostics.conf:2: Unbalanced '{'\n"
    "diagnostics.conf:3: Cannot open missing.conf for inclusion.\\nIncludePath is ''\n";

// Two diagnostics depend on the options being declared as strings. Otherwise a Motd without an
// argument is acceptable and Banner "<<EOF" is a plain word, so neither a missing argument nor an
// open here-document is noticed.
const std::string diagnostics_err_of_string_options =
    diagnostics_err_of_any_table + "diagnostics.conf:4: Missing argument to option 'Motd'\n"
                                   "diagnostics.conf:7: Unterminated here-document!\n";

const DumpCase dump_cases[] = {
    {"MainPlain", {"main.conf"}, {}, main_plain, "", 0},
    {"MainJsonWithHereDocument", {"--json", "--string", "Motd", "main.conf"}, {}, main_json, "", 0},
    {"MainCheckPrintsNothing", {"--check", "main.conf"}, {}, "", "", 0},

    {"FlagsNone", {"flags.conf"}, {},
     flags_head + flags_greeting + flags_include + flags_tokenized_body, "", 0},
    {"StringCollectsHereDocument", {"--string", "Motd", "flags.conf"}, {},
     flags_head + flags_greeting + flags_include + "flags.conf:7: Motd \"body\"\n", "", 0},
    {"StringValueAfterEqualsSign", {"--string=Motd", "flags.conf"}, {},
     flags_head + flags_greeting + flags_include + "flags.conf:7: Motd \"body\"\n", "", 0},
    {"StringOptionsRepeat", {"--string", "Other", "--string", "Motd", "flags.conf"}, {},
     flags_head + flags_greeting + flags_include + "flags.conf:7: Motd \"body\"\n", "", 0},
    {"IgnoreCaseMakesIncludeBuiltIn", {"--ignore-case", "flags.conf"}, {},
     flags_head + flags_greeting + flags_included + flags_tokenized_body, "", 0},
    {"NoEnvKeepsReferences", {"--no-env", "flags.conf"}, {},
     flags_head + "flags.conf:3: Greeting \"${VARNEL_DUMP_GREETING:-hello}\"\n" + flags_include +
         flags_tokenized_body,
     "", 0},
    {"NoTrailingCommentsKeepsHash", {"--no-trailing-comments", "flags.conf"}, {},
     "flags.conf:2: Name \"value\" \"#\" \"a\" \"comment\"\n" + flags_greeting + flags_include +
         flags_tokenized_body,
     "", 0},
    {"SubstitutedValueStaysOneEscapedArgument", {"flags.conf"},
     {{"VARNEL_DUMP_GREETING", "tab\there \"quoted\""}},
     flags_head + "flags.conf:3: Greeting \"tab\\there \\\"quoted\\\"\"\n" + flags_include +
         flags_tokenized_body,
     "", 0},

    {"IncludePathResolvesNames", {"includepath.conf"}, {}, flags_included, "", 0},
    {"VnIncludePathOverridesIncludePath", {"includepath.conf"}, {{"VN_INCLUDEPATH", "conf.d/sub"}},
     "",
     "includepath.conf:3: Cannot open conf.d/sub/10-extra.conf for inclusion.\\n"
     "IncludePath is 'conf.d/sub'\n",
     1},

    {"BytesPlainAsTheyAre", {"bytes.conf"}, {},
     "bytes.conf:2: Valid \"\xc3\xa9\" \"\xe2\x82\xac\" \"\xf0\x9d\x84\x9e\"\n"
     "bytes.conf:3: Invalid \"\xc0\x80\" \"\xed\xa0\x80\" \"\xf4\x90\x80\x80\" \"\xe2\x82\" \"\xff\" "
     "\"end\xe2\x82\"\n",
     "", 0},
    {"BytesJsonEscapedUnlessUtf8", {"--json", "bytes.conf"}, {},
     "{\"file\":\"bytes.conf\",\"line\":2,\"name\":\"Valid\",\"args\":[\"\xc3\xa9\",\"\xe2\x82\xac\","
     "\"\xf0\x9d\x84\x9e\"]}\n"
     R"({"file":"bytes.conf","line":3,"name":"Invalid","args":["\u00c0\u0080","\u00ed\u00a0\u0080",)"
     R"("\u00f4\u0090\u0080\u0080","\u00e2\u0082","\u00ff","end\u00e2\u0082"]})" "\n",
     "", 0},

    {"DiagnosticsOfAnyTable", {"diagnostics.conf"}, {},
     "diagnostics.conf:2: Path \"x\"\n"
     "diagnostics.conf:4: Motd\n"
     "diagnostics.conf:5: Quiet \"after\" \"the\" \"diagnostics\"\n"
     "diagnostics.conf:6: Banner \"<<EOF\"\n"
     "diagnostics.conf:7: never \"closed\"\n",
     diagnostics_err_of_any_table, 1},
    {"DiagnosticsOfStringOptions", {"--string", "Motd", "--string", "Banner", "diagnostics.conf"}, {},
     "diagnostics.conf:2: Path \"x\"\n"
     "diagnostics.conf:4: Motd\n"
     "diagnostics.conf:5: Quiet \"after\" \"the\" \"diagnostics\"\n"
     "diagnostics.conf:7: Banner \"never closed\"\n",
     diagnostics_err_of_string_options, 1},
    {"CheckPrintsOnlyDiagnostics",
     {"--check", "--string", "Motd", "--string", "Banner", "diagnostics.conf"}, {}, "",
     diagnostics_err_of_string_options, 1},
    {"JsonDiagnostics", {"--json", "--check", "diagnostics.conf"}, {}, "",
     R"({"file":"diagnostics.conf","line":2,"severity":4,"code":1,"message":"Unbalanced '{'"})" "\n"
     R"({"file":"diagnostics.conf","line":3,"severity":4,"code":4,)"
     R"("message":"Cannot open missing.conf for inclusion.\nIncludePath is ''\n"})" "\n",
     1},

    {"EndInsideContinuedLine", {"continued.conf"}, {}, "continued.conf:1: First \"line\"\n",
     "[varnel] Parse error. Unexpected end of file at line 2 in file continued.conf\n", 1},
    {"EndInsideContinuedLineOfIncludedFile", {"--check", "include-continued.conf"}, {}, "",
     "[varnel] Parse error. Unexpected end of file at line 2 in file continued.conf\n", 1},

    {"KnownOptionsReportEveryOtherNameWithASuggestion", {"--options", "Alpha,Bravo", "known.conf"},
     {}, "known.conf:2: Alpha \"1\"\n",
     "known.conf:3: Unknown Config-Option: 'Brvao' (did you mean 'Bravo'?)\n"
     "known.conf:4: Unknown Config-Option: 'Charlie'\n", 1},
    {"OptionsFileMakesAChecker", {"--check", "--options-file", "known.options", "known.conf"}, {},
     "",
     "known.conf:3: Unknown Config-Option: 'Brvao' (did you mean 'Bravo'?)\n"
     "known.conf:4: Unknown Config-Option: 'Charlie'\n", 1},
    {"OptionListsAddUp",
     {"--check", "--options-file", "known.options", "--options", "Brvao", "--options", "Charlie",
      "known.conf"},
     {}, "", "", 0},
    // Notices alone make the exit status 1; a file lint finds nothing in
    // leaves it 0.
    {"LintNoticesAloneExitOne", {"--lint", "--check", "lint/conf.d/10-quotes.conf"}, {}, "",
     "lint/conf.d/10-quotes.conf:1: Quote \" is never closed: the argument runs to the end of "
     "the line, line ending included\n"
     "lint/conf.d/10-quotes.conf:2: '#' right after a closing quote starts a comment: the "
     "argument ends as '[!' and the rest of the line is ignored\n"
     "lint/conf.d/10-quotes.conf:3: '#' inside a word starts a comment: the argument ends as "
     "'red' and the rest of the line is ignored\n",
     1},
    {"LintCleanFileExitsZero", {"--lint", "--check", "flags.conf"}, {}, "", "", 0},

    {"JsonDirectMessageOfLibrary", {"--json", "continued.conf"}, {},
     R"({"file":"continued.conf","line":1,"name":"First","args":["line"]})" "\n",
     R"({"file":null,"line":null,"severity":3,"code":null,)"
     R"("message":"[varnel] Parse error. Unexpected end of file at line 2 in file continued.conf"})" "\n",
     1},
    {"JsonMissingFile", {"--json", "no-such.conf"}, {}, "",
     R"({"file":null,"line":null,"severity":3,"code":null,)"
     R"("message":"Error opening configuration file 'no-such.conf'"})" "\n",
     2},
    {"MissingFile", {"no-such.conf"}, {}, "", "Error opening configuration file 'no-such.conf'\n", 2},
    {"DirectoryCannotBeRead", {"conf.d"}, {}, "",
     "conf.d:0: Cannot read conf.d: Is a directory\nvarnel-dump: cannot read 'conf.d'\n", 2},
};

// Carries no state of its own. Three tables are attached to it under the prefixes Fixtures,
// Declared and Effective, so a change to the test body applies to the rows of all of them.
class DumpTest : public ::testing::TestWithParam<DumpCase> {};

TEST_P(DumpTest, OutputAndStatus)
{
    const DumpCase &row = GetParam();
    // The fields left out keep their defaults, and the empty directory among them makes run()
    // choose the fixture tree. Designated initializers must follow the order in which Invocation
    // declares its fields.
    Outcome outcome = run({.arguments = row.arguments, .environment = row.environment});
    // The expectations do not abort the test, so a row that goes wrong in output, diagnostics and
    // status shows all three differences in one run.
    EXPECT_EQ(outcome.out, with_fixture_directory(row.out));
    EXPECT_EQ(outcome.err, with_fixture_directory(row.err));
    EXPECT_EQ(outcome.status, row.status);
}

// The generator takes the test name from the row; without it the tests would be numbered, and
// inserting a row would rename those after it.
INSTANTIATE_TEST_SUITE_P(Fixtures, DumpTest, ::testing::ValuesIn(dump_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Declared options: the fixture tree of declared/ -----------------------------

// app.options declares every kind with its limits (and Name, in the file it
// includes); each file of the tree sets them in one way.
const std::string declared_options = "declared/app.options";

// The limit 1073741824 is 1024^3. So "512m" (536870912 bytes) in good.conf passes, while "1025m"
// (1074790400 bytes) in bad.conf is one mebibyte too many.
const std::string size_expected =
    "expected a size of at most 1073741824 bytes (digits, then k, m, g or t for 1024^1 to "
    "1024^4)";
// The limit 3600000 ms is one hour: "30s" is 30000 ms and passes, "61m" is 3660000 ms and does
// not. "5x" fails for its unit and gets the same message.
const std::string duration_expected =
    "expected a duration of at most 3600000 ms (digits, then ms, s, m, h or d; seconds without)";

// A wrong value in the checked file gives status 1, a wrong declaration gives 2 before that file
// is read. A required option that is never set belongs to no line: its message names the file
// alone, and JSON writes the line as null. A missing or too small upper limit is reported with the
// lower limit just read: after 5 the message says "from 5 to 9223372036854775807". The over-long
// name is quoted by its first 32 characters.
const DumpCase declared_cases[] = {
    // A declared string collects its here-document; the quoted word of the
    // long choice is one word.
    {"GoodValuesOfEveryKind", {"--options-file", declared_options, "declared/good.conf"}, {},
     "declared/good.conf:2: Name \"My service\"\n"
     "declared/good.conf:3: Port \"8080\"\n"
     "declared/good.conf:4: Ratio \"-0.5\"\n"
     "declared/good.conf:5: Debug \"yes\"\n"
     "declared/good.conf:6: Verbose \"on\"\n"
     "declared/good.conf:7: Cache \"512m\"\n"
     "declared/good.conf:8: Timeout \"30s\"\n"
     "declared/good.conf:9: Mode \"safe\"\n"
     "declared/good.conf:12: Motd \"Welcome.\"\n"
     "declared/good.conf:13: Servers \"alpha\" \"beta\"\n"
     "declared/good.conf:14: Servers \"gamma\"\n"
     "declared/good.conf:15: Command \"a\" \"b c\"\n"
     "declared/good.conf:16: Anything\n"
     "declared/good.conf:17: Password \"***\"\n"
     "declared/good.conf:18: Level \"-5\"\n"
     "declared/good.conf:19: Facility \"local 7\"\n",
     "", 0},
    // A repeatable option set twice is no notice.
    {"GoodValuesUnderLint",
     {"--lint", "--check", "--options-file", declared_options, "declared/good.conf"}, {}, "", "",
     0},
    {"ValuesAtTheLimits", {"--check", "--options-file", declared_options, "declared/limits.conf"},
     {}, "", "", 0},
    // The messages an application gets from the strict readers; the
    // library's own for a string or toggle without an argument; none for a
    // list or raw option without one.
    {"ValuesBeyondTheLimits", {"--check", "--options-file", declared_options, "declared/bad.conf"},
     {}, "",
     "declared/bad.conf:3: Option 'Port', argument 1 '0': expected an integer from 1 to 65535\n"
     "declared/bad.conf:4: Option 'Port', argument 1 '65536': expected an integer from 1 to "
     "65535\n"
     "declared/bad.conf:5: Option 'Port', argument 1 '80x': expected an integer from 1 to 65535\n"
     "declared/bad.conf:6: Option 'Ratio', argument 1 '1.5': expected a number from -1 to 1\n"
     "declared/bad.conf:7: Option 'Ratio', argument 1 '-1.5': expected a number from -1 to 1\n"
     "declared/bad.conf:8: Option 'Debug', argument 1 'maybe': expected on, off, yes, no, true, "
     "false, 1 or 0\n"
     "declared/bad.conf:9: Missing argument to option 'Verbose'\n"
     "declared/bad.conf:10: Option 'Verbose': expected 1 argument, found 2\n"
     "declared/bad.conf:11: Option 'Cache', argument 1 '1025m': " + size_expected + "\n"
     "declared/bad.conf:12: Option 'Cache', argument 1 '-1': " + size_expected + "\n"
     "declared/bad.conf:13: Option 'Timeout', argument 1 '61m': " + duration_expected + "\n"
     "declared/bad.conf:14: Option 'Timeout', argument 1 '5x': " + duration_expected + "\n"
     "declared/bad.conf:15: Option 'Mode', argument 1 'slow': expected one of fast, safe\n"
     "declared/bad.conf:16: Option 'Mode', argument 1 'FAST': expected one of fast, safe\n"
     "declared/bad.conf:17: Missing argument to option 'Motd'\n"
     "declared/bad.conf:18: Option 'Motd': expected 1 argument, found 2\n"
     "declared/bad.conf:19: Option 'Level', argument 1 '6': expected an integer from -5 to 5\n"
     "declared/bad.conf:20: Option 'Level': expected 1 argument, found 0\n"
     "declared/bad.conf:21: Option 'Facility', argument 1 'local8': expected one of kern, user, "
     "mail, daemon, auth, syslog, lpr, news, uucp, cron, ftp, local0, local1, local2, local3, "
     "local4, local5, local6, local 7\n",
     1},
    {"RequiredNotSet", {"--check", "--options-file", declared_options, "declared/unset.conf"}, {},
     "",
     "declared/unset.conf: Required option 'Port' is not set\n"
     "declared/unset.conf: Required option 'Name' is not set\n",
     1},
    {"RequiredNotSetJson",
     {"--json", "--check", "--options-file", declared_options, "declared/unset.conf"}, {}, "",
     R"({"file":"declared/unset.conf","line":null,"severity":3,"code":null,)"
     R"("message":"Required option 'Port' is not set"})" "\n"
     R"({"file":"declared/unset.conf","line":null,"severity":3,"code":null,)"
     R"("message":"Required option 'Name' is not set"})" "\n",
     1},
    // Also across an included file.
    {"SetAgainUnderLint",
     {"--lint", "--check", "--options-file", declared_options, "declared/repeat.conf"}, {}, "",
     "declared/repeat.conf:3: Option 'Port' is set again (first at declared/repeat.conf:2): only "
     "the last setting counts\n"
     "@DIR@/declared/repeat-more.conf:1: Option 'Debug' is set again (first at "
     "declared/repeat.conf:6): only the last setting counts\n",
     1},
    {"SetAgainWithoutLint",
     {"--check", "--options-file", declared_options, "declared/repeat.conf"}, {}, "", "", 0},
    // Names and choices are compared as the application compares them.
    {"IgnoreCaseForNamesAndChoices",
     {"--ignore-case", "--check", "--options-file", declared_options, "declared/case.conf"}, {},
     "", "", 0},
    {"CaseMattersWithoutIgnoreCase",
     {"--check", "--options-file", declared_options, "declared/case.conf"}, {}, "",
     "declared/case.conf:1: Unknown Config-Option: 'name' (did you mean 'Name'?)\n"
     "declared/case.conf:2: Unknown Config-Option: 'port' (did you mean 'Port'?)\n"
     "declared/case.conf:3: Unknown Config-Option: 'mode' (did you mean 'Mode'?)\n"
     "declared/case.conf: Required option 'Port' is not set\n"
     "declared/case.conf: Required option 'Name' is not set\n",
     1},

    // Every bad line is reported; the file to check is not read.
    {"BadDeclarationLines", {"--options-file", "declared/bad.options", "main.conf"}, {}, "",
     "declared/bad.options:3: Option 'Two', argument 1 'words': expected a kind (toggle, bool, "
     "long, double, size, duration, choice, string, list or raw) or required, repeatable, secret "
     "or default\n"
     "declared/bad.options:4: Option 'Port', argument 2 'x': expected an integer from "
     "-9223372036854775808 to 9223372036854775807\n"
     "declared/bad.options:5: Option 'Port', argument 3 missing: expected an integer from 5 to "
     "9223372036854775807\n"
     "declared/bad.options:6: Option 'Port', argument 3 '5': expected an integer from 9 to "
     "9223372036854775807\n"
     "declared/bad.options:7: Option 'Ratio', argument 3 '0.5': expected a number from 1 to "
     "1.7976931348623157e+308\n"
     "declared/bad.options:8: Option 'Cache', argument 2 'lots': expected a size of at most "
     "18446744073709551615 bytes (digits, then k, m, g or t for 1024^1 to 1024^4)\n"
     "declared/bad.options:9: Option 'Timeout', argument 2 '5x': expected a duration of at most "
     "18446744073709551615 ms (digits, then ms, s, m, h or d; seconds without)\n"
     "declared/bad.options:10: Option 'Mode', argument 2 missing: expected a choice word "
     "(required, repeatable, secret and default are keywords)\n"
     "declared/bad.options:11: Option 'Mode', argument 2 'required': expected a choice word "
     "(required, repeatable, secret and default are keywords)\n"
     "declared/bad.options:12: Option 'Debug', argument 3 'required': expected each of "
     "required, repeatable and secret at most once\n"
     "declared/bad.options:13: default: Option 'Level', argument 1 '9': expected an integer "
     "from 1 to 5\n"
     "declared/bad.options:14: Option 'Level': a required option takes no default\n"
     "declared/bad.options:15: default: Option 'Debug': expected 1 argument, found 2\n"
     "declared/bad.options:16: default: Option 'Debug': expected 1 argument, found 0\n"
     "declared/bad.options:17: Option 'Debug', argument 2 'bool': expected required, "
     "repeatable, secret or default\n"
     "declared/bad.options:18: Option 'Good' is already declared at declared/bad.options:2\n"
     "declared/bad.options:19: Cannot open @DIR@/declared/missing.options for inclusion.\\n"
     "IncludePath is '@DIR@/declared'\n"
     "declared/bad.options:20: Option name too long (>32 characters): "
     "'A-name-of-more-than-thirty-two-c'\n",
     2},
    // A list of names in the old form is a declaration file of bare names.
    {"BadLineOfANameList", {"--json", "--options-file", "bad.options", "main.conf"}, {}, "",
     R"({"file":"bad.options","line":2,"severity":3,"code":0,"message":"Option 'Two', )"
     R"(argument 1 'words': expected a kind (toggle, bool, long, double, size, duration, )"
     R"(choice, string, list or raw) or required, repeatable, secret or default"})" "\n",
     2},
    {"NameDeclaredInTwoFiles",
     {"--options-file", "declared/more.options", "--options-file", declared_options,
      "main.conf"},
     {}, "",
     "@DIR@/declared/more.options:2: Option 'Name' is already declared at "
     "declared/more.options:2\n",
     2},
    {"DeclarationFileMissing", {"--options-file", "no-such.options", "main.conf"}, {}, "",
     "Error opening configuration file 'no-such.options'\n", 2},
};

// The rows run through the same body as the Fixtures table, so @DIR@ is replaced in them too,
// which the messages about included declaration files need.
INSTANTIATE_TEST_SUITE_P(Declared, DumpTest, ::testing::ValuesIn(declared_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The effective configuration: the fixture tree of effective/ ---------------

// main.conf sets each option; the file it includes sets three of them
// again.  Two declared options are not set but have a default.
const std::string effective_options = "effective/app.options";
// The directory part is deliberate in what it changes: lines of this file are reported under the
// name as given, but files it includes get a path built from the current directory.
const std::string effective_file = "effective/main.conf";
// The full path that follows from the '/' in effective_file. Compare main.conf, whose own included
// file is reported as "conf.d/10-extra.conf" without a directory in front.
const std::string effective_included = "@DIR@/effective/conf.d/10-more.conf";

// Puts the options of a row between the common ones and the file, which stays last. It is called
// while effective_cases is being built, so the two strings it reads must be defined above that
// table. With nothing added the result is --effective, --options-file, the declaration file and
// main.conf.
std::vector<std::string> effective_arguments(std::vector<std::string> more)
{
    std::vector<std::string> arguments = {"--effective", "--options-file", effective_options};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(effective_file);
    return arguments;
}

// A value of several lines is written as a here-document that can be read back. The text ends
// without a line break, so that a row can add either one or an origin: "EOF #
// effective/main.conf:9" still closes the body, because a line that begins with the marker ends
// it.
const std::string effective_motd = "Motd <<EOF\nHello,\n  world\nEOF";

const DumpCase effective_cases[] = {
    // The last setting of each option, in the order of its first setting;
    // every setting of a repeatable one; the defaults of the others.
    {"LastSettingsThenDefaults", effective_arguments({}), {},
     "Port 8080\n"
     "Name \"second name\"\n"
     "Servers alpha\n"
     "Servers beta gamma\n"
     "Password ***\n" + effective_motd + "\n"
     "Level 3\n"
     "Mode safe\n"
     "Debug off\n",
     "", 0},
    {"Origins", effective_arguments({"--show-origin"}), {},
     "Port 8080 # " + effective_included + ":3\n"
     "Name \"second name\" # " + effective_included + ":1\n"
     "Servers alpha # effective/main.conf:3\n"
     "Servers beta gamma # " + effective_included + ":2\n"
     "Password *** # effective/main.conf:5\n" + effective_motd + " # effective/main.conf:9\n"
     "Level 3 # effective/main.conf:10\n"
     "Mode safe # default\n"
     "Debug off # default\n",
     "", 0},
    // The commands as they are read hide a secret value too.
    {"CommandsHideSecrets", {"--options-file", effective_options, effective_file}, {},
     "effective/main.conf:1: Port \"9000\"\n"
     "effective/main.conf:2: Name \"first name\"\n"
     "effective/main.conf:3: Servers \"alpha\"\n" +
         effective_included + ":1: Name \"second name\"\n" +
         effective_included + ":2: Servers \"beta\" \"gamma\"\n" +
         effective_included + ":3: Port \"8080\"\n"
     "effective/main.conf:5: Password \"***\"\n"
     "effective/main.conf:9: Motd \"Hello,\\n  world\"\n"
     "effective/main.conf:10: Level \"3\"\n",
     "", 0},
    {"CommandsShowSecretsOnRequest",
     {"--json", "--show-secrets", "--options-file", effective_options, effective_file}, {},
     "{\"file\":\"effective/main.conf\",\"line\":1,\"name\":\"Port\",\"args\":[\"9000\"]}\n"
     "{\"file\":\"effective/main.conf\",\"line\":2,\"name\":\"Name\",\"args\":[\"first name\"]}\n"
     "{\"file\":\"effective/main.conf\",\"line\":3,\"name\":\"Servers\",\"args\":[\"alpha\"]}\n"
     "{\"file\":\"" + effective_included + "\",\"line\":1,\"name\":\"Name\",\"args\":[\"second name\"]}\n"
     "{\"file\":\"" + effective_included + "\",\"line\":2,\"name\":\"Servers\",\"args\":[\"beta\",\"gamma\"]}\n"
     "{\"file\":\"" + effective_included + "\",\"line\":3,\"name\":\"Port\",\"args\":[\"8080\"]}\n"
     "{\"file\":\"effective/main.conf\",\"line\":5,\"name\":\"Password\",\"args\":[\"s3cret value\"]}\n"
     "{\"file\":\"effective/main.conf\",\"line\":9,\"name\":\"Motd\",\"args\":[\"Hello,\\n  world\"]}\n"
     "{\"file\":\"effective/main.conf\",\"line\":10,\"name\":\"Level\",\"args\":[\"3\"]}\n",
     "", 0},
    {"SecretsShown", effective_arguments({"--show-secrets"}), {},
     "Port 8080\n"
     "Name \"second name\"\n"
     "Servers alpha\n"
     "Servers beta gamma\n"
     "Password \"s3cret value\"\n" + effective_motd + "\n"
     "Level 3\n"
     "Mode safe\n"
     "Debug off\n",
     "", 0},
    // Port and Level are set to their defaults.
    {"NonDefault", effective_arguments({"--non-default"}), {},
     "Name \"second name\"\n"
     "Servers alpha\n"
     "Servers beta gamma\n"
     "Password ***\n" + effective_motd + "\n",
     "", 0},
    {"Json", effective_arguments({"--json"}), {},
     R"({"name":"Port","args":["8080"],"origin":")" + effective_included + R"(:3"})" "\n"
     R"({"name":"Name","args":["second name"],"origin":")" + effective_included + R"(:1"})" "\n"
     R"({"name":"Servers","args":["alpha"],"origin":"effective/main.conf:3"})" "\n"
     R"({"name":"Servers","args":["beta","gamma"],"origin":")" + effective_included + R"(:2"})" "\n"
     R"({"name":"Password","args":["***"],"origin":"effective/main.conf:5"})" "\n"
     R"({"name":"Motd","args":["Hello,\n  world"],"origin":"effective/main.conf:9"})" "\n"
     R"({"name":"Level","args":["3"],"origin":"effective/main.conf:10"})" "\n"
     R"({"name":"Mode","args":["safe"],"origin":"default"})" "\n"
     R"({"name":"Debug","args":["off"],"origin":"default"})" "\n",
     "", 0},
    // Overrides are read after the file and checked like it: a wrong value
    // is reported and leaves the file's; an unknown name is not listed.
    {"OverridesWithOrigins",
     effective_arguments({"--show-origin", "-o", "Port 1", "--override", "Servers delta",
                          "--override=Level 12", "-oColour red", "-o", "Mode fast"}),
     {},
     "Port 1 # <command line>:1\n"
     "Name \"second name\" # " + effective_included + ":1\n"
     "Servers alpha # effective/main.conf:3\n"
     "Servers beta gamma # " + effective_included + ":2\n"
     "Servers delta # <command line>:2\n"
     "Password *** # effective/main.conf:5\n" + effective_motd + " # effective/main.conf:9\n"
     "Level 3 # effective/main.conf:10\n"
     "Mode fast # <command line>:5\n"
     "Debug off # default\n",
     "<command line>:3: Option 'Level', argument 1 '12': expected an integer from 0 to 9\n"
     "<command line>:4: Unknown Config-Option: 'Colour'\n",
     1},
    // Without declarations every name is an option, set once.
    {"EveryNameWithoutDeclarations", {"--effective", "--string", "Motd", effective_file}, {},
     "Port 8080\n"
     "Name \"second name\"\n"
     "Servers beta gamma\n"
     "Password \"s3cret value\"\n" + effective_motd + "\n"
     "Level 3\n",
     "", 0},
    // The overrides of a dump are printed as commands of their own text.
    {"OverridesDumped", {"-o", "Port 1", "-o", "Name two words", "flags.conf"}, {},
     flags_head + flags_greeting + flags_include + flags_tokenized_body +
         "<command line>:1: Port \"1\"\n<command line>:2: Name \"two\" \"words\"\n",
     "", 0},
    // A required option that only an override sets is set.
    {"OverrideSetsRequired",
     {"--check", "--options-file", declared_options, "-o", "Port 80", "-o", "Name x",
      "declared/unset.conf"},
     {}, "", "", 0},
};

// The prefix Effective is used again for ScratchTest further down. The full names stay distinct
// because the name of the test class is part of them.
INSTANTIATE_TEST_SUITE_P(Effective, DumpTest, ::testing::ValuesIn(effective_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Files made per case ---------------------------------------------------------

struct ScratchCase {
    // Serves as the test name, with the same limits as the name of a DumpCase.
    const char *name;
    // Files made in a fresh directory, the current directory of the run.
    std::vector<std::pair<std::string, std::string>> files;
    // File names here are relative to the fresh directory, so the expected text does not depend on
    // where that directory was made.
    std::vector<std::string> arguments;
    // Standard input.
    std::string input;
    // Compared as written, without replacing @DIR@; a row whose files include each other has to be
    // laid out so that the names stay relative.
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const ScratchCase &row, std::ostream *os)
{
    *os << row.name;
}

const ScratchCase scratch_cases[] = {
    {"OverLongLineIsReportedNotPrinted",
     {{"long.conf", "Long " + std::string(5000, 'x') + "\nAfter ok\n"}}, {"long.conf"}, "",
     "long.conf:2: After \"ok\"\n", "long.conf:1: Line too long (>4095 characters)\n", 1},
    {"DoubleDashEndsTheOptions", {{"--check", "Shown yes\n"}}, {"--", "--check"}, "",
     "--check:1: Shown \"yes\"\n", "", 0},
    {"NamesAndFileNamesEscapedWithoutQuotes", {{"a\tb.conf", "Na\"me\x01 x\n"}}, {"a\tb.conf"},
     "", "a\\tb.conf:1: Na\\\"me\\x01 \"x\"\n", "", 0},
    // "-" reads standard input: its name holds no '/', so relative Include
    // names resolve against the current directory (with /dev/stdin they
    // would resolve under /dev/).
    {"StandardInputIncludesRelativeToCurrentDirectory", {{"conf.d/a.conf", "Inner x\n"}}, {"-"},
     "Before 1\nInclude conf.d/*.conf\nAfter 2\n",
     "-:1: Before \"1\"\nconf.d/a.conf:1: Inner \"x\"\n-:3: After \"2\"\n", "", 0},
    {"StandardInputAfterDoubleDash", {}, {"--json", "--", "-"}, "Port 80\n",
     R"({"file":"-","line":1,"name":"Port","args":["80"]})" "\n", "", 0},
    // The flag makes '#' ordinary inside and after an argument; a '#' where
    // the arguments begin still starts a comment, as for every application.
    {"NoTrailingCommentsLeavesCommentRightAfterName",
     {{"c.conf", "Color #fff #000\nColor x #fff\nColor \"#fff\" #000\n"}},
     {"--no-trailing-comments", "c.conf"}, "",
     "c.conf:1: Color\nc.conf:2: Color \"x\" \"#fff\"\nc.conf:3: Color \"#fff\" \"#000\"\n", "", 0},
    {"AllArgumentsGivesEveryOneAndTheEmptyOnes",
     {{"u.conf", "Users alice \"\" bob '' 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"}},
     {"--all-arguments", "u.conf"}, "",
     "u.conf:1: Users \"alice\" \"\" \"bob\" \"\" \"4\" \"5\" \"6\" \"7\" \"8\" \"9\" \"10\" "
     "\"11\" \"12\" \"13\" \"14\" \"15\" \"16\" \"17\"\n",
     "", 0},
    {"WithoutAllArgumentsEmptyQuotesEndTheSplitting",
     {{"u.conf", "Users alice \"\" bob carol\n"}}, {"u.conf"}, "",
     "u.conf:1: Users \"alice\" \"bob carol\\n\"\n", "", 0},
    {"AllArgumentsWithoutTrailingComments",
     {{"c.conf", "Color #fff #000\n"}}, {"--all-arguments", "--no-trailing-comments", "c.conf"},
     "", "c.conf:1: Color \"#fff\" \"#000\"\n", "", 0},
};

// Separate from DumpTest because its rows bring their own files and standard input and need no
// placeholder. Three tables are attached to it.
class ScratchTest : public ::testing::TestWithParam<ScratchCase> {};

TEST_P(ScratchTest, OutputAndStatus)
{
    const ScratchCase &row = GetParam();
    // A new directory for every row, so files of one case cannot be matched by an Include pattern
    // of another. It is declared ahead of the run and lives until the end of the test body.
    TempDir dir;
    // The files must exist before the program starts. A row with an empty list runs in an empty
    // directory, as the case that reads only standard input does.
    for (const auto &[name, content] : row.files)
        dir.write(name, content);
    // No environment is passed, so the fixture variables are unset. The row with
    // ${VARNEL_DUMP_UNSET:-9} depends on it: its limit becomes 9, and the value 10 is refused.
    Outcome outcome =
        run({.arguments = row.arguments, .directory = dir.path(), .input = row.input});
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, row.err);
    EXPECT_EQ(outcome.status, row.status);
}

INSTANTIATE_TEST_SUITE_P(Files, ScratchTest, ::testing::ValuesIn(scratch_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A NUL byte would cut a declaration line short without a word (and a line
// of a NUL alone once ended the table, dropping every later name).
const ScratchCase declaration_file_cases[] = {
    {"NulLineAndNulInName",
     {{"nul.options", "Alpha\n\0\nBra\0vo long 1 2\nCharlie\n"s}, {"a.conf", "Alpha 1\n"}},
     {"--options-file", "nul.options", "a.conf"}, "", "",
     "nul.options:2: not an option name: a NUL byte in the line\n"
     "nul.options:3: not an option name: a NUL byte in the line\n",
     2},
    {"NulInIncludedDeclarationFile",
     {{"main.options", "Alpha\nInclude more.options\n"}, {"more.options", "\0\n"s},
      {"a.conf", "Alpha 1\n"}},
     {"--options-file", "main.options", "a.conf"}, "", "",
     "more.options:1: not an option name: a NUL byte in the line\n", 2},
    // Declaration lines are configuration lines: continued, quoted,
    // commented, with ${VAR} replaced.
    {"DeclarationsReadAsConfiguration",
     {{"a.options", "Mode choice \"very slow\" \\\n  fast # a comment\n"
                    "Level long 1 ${VARNEL_DUMP_UNSET:-9}\n"},
      {"a.conf", "Mode \"very slow\"\nLevel 9\nLevel 10\n"}},
     {"--check", "--options-file", "a.options", "a.conf"}, "", "",
     "a.conf:3: Option 'Level', argument 1 '10': expected an integer from 1 to 9\n", 1},
};

// The contents with NUL bytes need the s suffix: "\0\n"s is a string of two bytes, whereas the
// same literal without it would be converted up to the first NUL and give an empty file. The digit
// rule of octal escapes matters as well, so a \0 must not be followed by a digit from 0 to 7.
INSTANTIATE_TEST_SUITE_P(DeclarationFiles, ScratchTest, ::testing::ValuesIn(declaration_file_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// What --effective writes reads back as the value it shows.
const ScratchCase effective_file_cases[] = {
    {"ValuesQuotedToReadBack",
     {{"q.conf", R"(Word 'say "hi" #1' back\\slash plain \<<x)" "\n"}},
     {"--effective", "q.conf"}, "",
     R"(Word "say \"hi\" #1" "back\\slash" plain "<<x")" "\n", "", 0},
    // A body line that begins with EOF would end the body early.
    {"HereDocumentMarkerBeginsNoBodyLine",
     {{"h.conf", "Motd <<END\nEOF is near\nEOF2\nEND\n"}},
     {"--effective", "--show-origin", "--string", "Motd", "h.conf"}, "",
     "Motd <<EOF3\nEOF is near\nEOF2\nEOF3 # h.conf:4\n", "", 0},
    // Names that differ in case are one option when they match so.
    {"IgnoreCaseOneOption", {{"c.conf", "Port 1\nport 2\nPORT 3\nOther x\n"}},
     {"--effective", "--ignore-case", "c.conf"}, "", "PORT 3\nOther x\n", "", 0},
    {"CaseMattersWithoutIgnoreCase", {{"c.conf", "Port 1\nport 2\nPort 3\n"}},
     {"--effective", "c.conf"}, "", "Port 3\nport 2\n", "", 0},
    // An empty override text is no line.
    {"OverrideOfNothing", {{"a.conf", "A 1\n"}}, {"--effective", "-o", "", "a.conf"}, "",
     "A 1\n", "", 0},
};

// In the marker row EOF begins the line "EOF is near" and EOF2 equals the next line, so EOF3 is
// the first marker that begins no line of the body. The word <<x is quoted so that reading it back
// does not open a here-document. When case is ignored, the three spellings of Port are one option:
// it keeps the first place and takes the name and value of the last line, giving "PORT 3".
INSTANTIATE_TEST_SUITE_P(Effective, ScratchTest, ::testing::ValuesIn(effective_file_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Wrong arguments ------------------------------------------------------------

const ArgumentCase argument_cases[] = {
    {"NoFile", {}, "no FILE given"},
    {"TwoFiles", {"main.conf", "flags.conf"}, "only one FILE can be read"},
    {"UnknownOption", {"--frobnicate", "main.conf"}, "unknown option '--frobnicate'"},
    {"ShortOption", {"-j", "main.conf"}, "unknown option '-j'"},
    {"StringWithoutName", {"main.conf", "--string"}, "--string needs an option name"},
    {"StringWithEmptyName", {"--string", "", "main.conf"}, "not an option name: ''"},
    {"StringWithBlank", {"--string", "A B", "main.conf"}, "not an option name: 'A B'"},
    {"OptionsWithoutNames", {"main.conf", "--options"}, "--options needs option names"},
    {"OptionsWithEmptyName", {"--options", "A,,B", "main.conf"}, "not an option name: ''"},
    {"OptionsFileWithoutName", {"main.conf", "--options-file"}, "--options-file needs a FILE"},
    {"ValueGivenToFlag", {"--json=yes", "main.conf"}, "option '--json' takes no value"},
    {"UnknownOptionWithValue", {"--frobnicate=1", "main.conf"}, "unknown option '--frobnicate'"},
    {"StringWithEqualsSignAndNoName", {"--string=", "main.conf"}, "not an option name: ''"},
    {"ShortOptionsNotCombined", {"-hh", "main.conf"}, "unknown option '-hh'"},
    {"StandardInputAndFile", {"-", "main.conf"}, "only one FILE can be read"},
    {"OverrideWithoutLine", {"main.conf", "-o"}, "-o needs a LINE"},
    {"CheckWithEffective", {"--check", "--effective", "main.conf"},
     "--check and --effective exclude each other"},
    {"ShowOriginWithoutEffective", {"--show-origin", "main.conf"},
     "--show-origin needs --effective"},
    {"NonDefaultWithoutEffective", {"--non-default", "main.conf"},
     "--non-default needs --effective"},
};

// The row type comes from the shared test header, so these cases have neither an expected output
// nor a status; the body below fixes both for all rows.
class ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

// A refused command line leaves standard output empty, so a caller who redirects it never gets
// usage text mixed into the commands. The problem of the row is the variable part of one fixed
// line: "no FILE given" becomes "varnel-dump: no FILE given; usage: ..." with the hint to --help
// at its end.
TEST_P(ArgumentTest, UsageOnStderrAndStatusTwo)
{
    const ArgumentCase &row = GetParam();
    Outcome outcome = run({.arguments = row.arguments});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "varnel-dump: " + row.problem +
                               "; usage: varnel-dump [OPTION]... FILE (see --help)\n");
    // The same status as for a file that cannot be read, and distinct from 1, which the tables
    // expect for findings in a file.
    EXPECT_EQ(outcome.status, 2);
}

// The rows also settle how arguments are split: "--json=yes" is a known flag with a value it does
// not take, "--frobnicate=1" is reported without its value, "-hh" is no pair of short options, and
// "-" counts as a FILE beside main.conf.
INSTANTIATE_TEST_SUITE_P(Cases, ArgumentTest, ::testing::ValuesIn(argument_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Help, version, and what the stream handling must keep --------------------

TEST(DumpProgram, HelpNamesEveryOptionAndReadsNothing)
{
    // --help wins over the wrong argument after it.
    Outcome outcome = run({.arguments = {"--help", "--frobnicate"}});
    // Status 0 and an empty standard error show that --frobnicate was not looked at; on its own it
    // is an error with status 2.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    // A search with rfind limited to position 0 can match at the very start or not at all, so this
    // tests a prefix without scanning the rest of the text.
    EXPECT_EQ(outcome.out.rfind("Usage: varnel-dump [OPTION]... FILE\n", 0), 0u);
    // The entries are searched as plain substrings, with the spelling of their values, so a
    // changed placeholder such as NAME is noticed too. A new option has to be added here by hand;
    // the test cannot discover one that the help text leaves out.
    for (const char *option : {"--json", "--string NAME", "--ignore-case", "--no-env",
                               "--no-trailing-comments", "--all-arguments", "--options NAME,NAME...",
                               "--options-file FILE", "-o, --override LINE", "--lint", "--check",
                               "--effective", "--show-origin", "--show-secrets", "--non-default",
                               "--help", "--version"})
        EXPECT_NE(outcome.out.find(option), std::string::npos) << option;
}

TEST(DumpProgram, ShortHelpIsHelp)
{
    Outcome outcome = run({.arguments = {"-h"}});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    // The expected text comes from a second run with --help, so the wording is checked in one test
    // and may change without touching this one.
    EXPECT_EQ(outcome.out, run({.arguments = {"--help"}}).out);
}

TEST(DumpProgram, VersionIsTheProjectVersion)
{
    Outcome outcome = run({.arguments = {"--version"}});
    // The first operand is a std::string so that the rest is joined by its operator+; the version
    // is supplied by the build through the macro and needs no change here.
    EXPECT_EQ(outcome.out, std::string("varnel-dump (libvarnel) ") + VARNEL_DUMP_VERSION + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

TEST(DumpProgram, DiagnosticsKeepTheirPlaceAmongTheCommands)
{
    // Both streams go to one place here, so outcome.out holds the text in the order in which it
    // was written. Captured separately, the same run could not show which line came first.
    Outcome outcome = run(
        {.arguments = {"--string", "Motd", "--string", "Banner", "diagnostics.conf"},
         .merge_streams = true});
    EXPECT_EQ(outcome.out, "diagnostics.conf:2: Unbalanced '{'\n"
                           "diagnostics.conf:2: Path \"x\"\n"
                           "diagnostics.conf:3: Cannot open missing.conf for inclusion.\\n"
                           "IncludePath is ''\n"
                           "diagnostics.conf:4: Missing argument to option 'Motd'\n"
                           "diagnostics.conf:4: Motd\n"
                           "diagnostics.conf:5: Quiet \"after\" \"the\" \"diagnostics\"\n"
                           "diagnostics.conf:7: Unterminated here-document!\n"
                           "diagnostics.conf:7: Banner \"never closed\"\n");
    EXPECT_EQ(outcome.status, 1);
}

TEST(DumpProgram, ParseErrorOfIncludedFileInItsPlace)
{
    Outcome outcome = run({.arguments = {"include-continued.conf"}, .merge_streams = true});
    EXPECT_EQ(outcome.out, "include-continued.conf:1: Before \"the\" \"include\"\n"
                           "continued.conf:1: First \"line\"\n"
                           "[varnel] Parse error. Unexpected end of file at line 2 in file continued.conf\n"
                           "include-continued.conf:3: After \"the\" \"include\"\n");
    EXPECT_EQ(outcome.status, 1);
}

// Include lines reach no handler of the program, so their diagnostics pile
// up between two commands: far more than a pipe would hold.
TEST(DumpProgram, ManyDiagnosticsBetweenTwoCommandsAllArrive)
{
    // A diagnostic here is about 75 bytes long, so 2000 of them make some 150000 bytes, more than
    // twice the 65536 bytes a pipe holds by default on Linux. A program that kept them in a pipe
    // without reading it would block.
    constexpr int include_lines = 2000;
    std::string text = "First line\n";
    std::string expected_err;
    for (int line = 2; line < 2 + include_lines; ++line) {
        text += "Include missing.conf\n";
        expected_err += "many.conf:" + std::to_string(line) +
                        ": Cannot open missing.conf for inclusion.\\nIncludePath is ''\n";
    }
    text += "Last line\n";
    TempDir dir;
    dir.write("many.conf", text);
    Outcome outcome = run({.arguments = {"many.conf"}, .directory = dir.path()});
    EXPECT_EQ(outcome.out, "many.conf:1: First \"line\"\n"
                           "many.conf:" + std::to_string(include_lines + 2) + ": Last \"line\"\n");
    EXPECT_EQ(outcome.err, expected_err);
    EXPECT_EQ(outcome.status, 1);
}

TEST(DumpProgram, OutputThatCannotBeWrittenIsStatusTwo)
{
    // Every write to /dev/full fails for lack of space. Short output can stay in a buffer until
    // the end, so the error may appear as late as the final flush, and the program has to check
    // there as well to reach status 2.
    Outcome outcome = run({.arguments = {"main.conf"}, .output_path = "/dev/full"});
    EXPECT_EQ(outcome.err, "varnel-dump: cannot write the commands of 'main.conf'\n");
    EXPECT_EQ(outcome.status, 2);
}

// ---- The example application's declaration file --------------------------------

const std::string examples = VARNEL_EXAMPLES_DIRECTORY;

// A kind as a declaration file writes it and as an option table implies it.
struct DeclaredKind {
    // A word as in a declaration file, such as "long", or "any" when the declaration names no
    // kind.
    std::string kind;
    // Either empty or the lower and the upper limit in this order. Integer limits are held as
    // double too; both sources convert their text with std::stod, so equal numbers compare equal.
    std::vector<double> limits;
    // The comparison of the two maps at the end needs it; it covers the kind and both limits.
    bool operator==(const DeclaredKind &) const = default;
};

using KindsByName = std::map<std::string, DeclaredKind>;

// Lets GoogleTest print the maps in words when they differ, for instance "long 1 100" for a kind
// with its limits.
std::ostream &operator<<(std::ostream &os, const DeclaredKind &declared)
{
    os << declared.kind;
    for (double limit : declared.limits)
        os << ' ' << limit;
    return os;
}

// The kinds of the option table in the source of an application: a
// ready-made handler names its kind, and its binding the limits; otherwise
// the table type tells.
KindsByName kinds_of_table(const std::string &source)
{
    // The groups are the name of the binding and the second and third entry in its braces; the
    // first entry is skipped. From "varnel_long_binding port = {&p, 1, 65535}" it takes port, 1
    // and 65535. The limits must be plain numbers in the source, because std::stod throws on a
    // macro name.
    const std::regex binding(
        R"(varnel_(?:long|double)_binding\s+(\w+)\s*=\s*\{[^,]*,\s*([^,]+?)\s*,\s*([^}]+?)\s*\})");
    // Keyed by the name of the binding, not of the option. This pass has to be finished before the
    // rows are read, since a row refers to its binding by that name.
    std::map<std::string, std::vector<double>> limits;
    // The default-constructed iterator marks the end. The iterators refer to the source text and
    // the regex instead of copying them, so both must stay alive during the loop; a temporary
    // regex would not do.
    for (std::sregex_iterator it(source.begin(), source.end(), binding), end; it != end; ++it)
        limits[(*it)[1]] = {std::stod((*it)[2]), std::stod((*it)[3])};
    // Used for rows with a handler of the application's own. OTHER and LIST both count as "list",
    // so a declaration file has to call such an option a list.
    const std::map<std::string, std::string> kind_of_type = {
        {"TOGGLE", "toggle"}, {"STRING", "string"}, {"LIST", "list"},
        {"OTHER", "list"},    {"RAW", "raw"}};
    // The raw string needs the delimiter re because the pattern itself contains )" after the first
    // group, which would end a literal without one. The groups are the option name, the table
    // type, the handler and the fourth column with an optional & removed, which is the name of the
    // binding for a ready-made handler.
    const std::regex row(R"re(\{\s*"(\w+)",\s*VARNEL_TYPE_(\w+),\s*(\w+),\s*&?(\w+),)re");
    KindsByName kinds;
    for (std::sregex_iterator it(source.begin(), source.end(), row), end; it != end; ++it) {
        const std::string handler = (*it)[3];
        const std::string ready_made = "varnel_store_";
        // Creates the entry on first use. The limits stay empty unless a binding is found below.
        DeclaredKind &declared = kinds[(*it)[1]];
        // The handler decides before the table type does: varnel_store_long is cut to "long" after
        // its prefix, whatever type the row names.
        if (handler.rfind(ready_made, 0) == 0) {
            declared.kind = handler.substr(ready_made.size());
            // Only long and double bindings were collected, so a size or duration option gets no
            // limits here. The reader of declaration files leaves them out for those kinds as
            // well, and the two sides stay comparable.
            if (auto found = limits.find((*it)[4]); found != limits.end())
                declared.limits = found->second;
        } else {
            // A type that is not in the map makes at() throw, so a new kind of row fails the test
            // instead of being left out of the comparison without a sign.
            declared.kind = kind_of_type.at((*it)[2]);
        }
    }
    return kinds;
}

// The kinds of a declaration file, read by the library: the first word when
// it is a kind ("any" otherwise), and the limits of long and double.
KindsByName kinds_of_declarations(const std::string &path)
{
    // Static, because the lambda below uses it without capturing it. With a capture the lambda
    // could no longer be converted to the plain function pointer that the option table holds.
    static const std::vector<std::string> kind_words = {
        "toggle", "bool", "long", "double", "size", "duration", "choice", "string", "list", "raw"};
    // Called by the library for each declaration line. The context is the address of the map
    // handed to varnel_create, and the cast relies on exactly that type.
    auto collect = [](varnel_command *command, void *context) -> const char * {
        DeclaredKind &declared = (*static_cast<KindsByName *>(context))[command->name];
        // The count is looked at before the first argument is read: a bare name has none, yields
        // an empty word and ends up as "any".
        const std::string first = command->arg_count > 0 ? command->data.args[0] : "";
        const bool is_kind =
            std::find(kind_words.begin(), kind_words.end(), first) != kind_words.end();
        // A keyword in first place, such as required, is no kind either, so an option declared
        // with it counts as "any".
        declared.kind = is_kind ? first : "any";
        // Three arguments are the kind and both limits, as in "long 1 9", which gives {1, 9}. A
        // shorter line keeps the limits empty, so it will not match a table row that has a
        // binding.
        if ((first == "long" || first == "double") && command->arg_count >= 3)
            declared.limits = {std::stod(command->data.args[1]), std::stod(command->data.args[2])};
        return nullptr;
    };
    // Filled from inside the command loop through the pointer given to varnel_create, so it must
    // outlive the parser.
    KindsByName kinds;
    // A single entry of the any-name type is enough to send all declared names to collect, without
    // a list of them that would have to be kept up to date.
    const varnel_option table[] = {{"", VARNEL_TYPE_ANY_NAME, collect, nullptr, 0}};
    varnel_parser *parser = varnel_create(path.c_str(), table, &kinds, 0);
    EXPECT_NE(parser, nullptr) << path;
    // The map is filled during this call. The parser is released only afterwards, and the strings
    // taken from its commands have been copied into the map by then.
    varnel_command_loop(parser);
    varnel_cleanup(parser);
    return kinds;
}

TEST(DumpExample, DeclarationFileAgreesWithTheOptionTable)
{
    const KindsByName table = kinds_of_table(read_file(examples + "/app.c"));
    // Guards against a pattern that no longer matches the source: the comparison below would then
    // list all the options as missing, while this message names the real cause. Listen stands for
    // any row that is known to be there.
    ASSERT_TRUE(table.count("Listen")) << "no option table found in app.c";
    // Equality of the maps works in both directions: an option missing on either side, another
    // kind or another limit makes it fail.
    EXPECT_EQ(kinds_of_declarations(examples + "/app.options"), table);
}

// Read as the application reads it (names regardless of case), the shipped
// configuration passes its declarations, lint included.
TEST(DumpExample, ConfigurationPassesItsDeclarations)
{
    // The examples directory replaces the fixture tree, so both file names are relative to it.
    // With --check there is no output on success, and with --lint even a notice would raise the
    // status to 1.
    Outcome outcome = run({.arguments = {"--check", "--lint", "--ignore-case", "--options-file",
                                         "app.options", "app.conf"},
                           .directory = examples});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

// ---- Lint: the fixture tree of lint/ -------------------------------------------

// Every case of VARNEL_LINT in the styles that read differently from what
// their authors meant, read with --lint, standard error in its place.  The
// lines marked true are the notices; without --lint the rest is printed
// alone.  The files of conf.d/ come in byte order of their names.
const std::pair<bool, const char *> lint_tree_output[] = {
    {false, "lint.conf:2: Listen \"8080\"\n"},
    {false, "lint.conf:3: Option name too long (>32 characters): "
           "'enable-proxy-authentication-forw'\n"},
    {true, "lint.conf:4: ${VARNEL_DUMP_UNSET} is not set and has no default: replaced by "
           "nothing\n"},
    {false, "lint.conf:4: Home \"/data\"\n"},
    {true, "lint.conf:5: Include takes one name: the rest of the line, from 'ignored.conf' "
           "on, is ignored\n"},
    {false, "extra.conf:1: Extra \"yes\"\n"},
    {true, "lint.conf:6: Include pattern 'missing.d/*.cfg' matches no file: its directory "
           "'missing.d/' cannot be listed (No such file or directory), nothing is included\n"},
    {true, "lint.conf:7: Include of a directory: 'conf.d' is not a file and nothing is read "
           "from it; to read the files in it, write a pattern such as 'conf.d/*.conf'\n"},
    // Reading the directory fails: that is an error, lint or not, reported
    // at the Include line that named it.
    {false, "lint.conf:7: Cannot read conf.d: Is a directory\n"},
    {true, "conf.d/10-quotes.conf:1: Quote \" is never closed: the argument runs to the end "
           "of the line, line ending included\n"},
    {false, "conf.d/10-quotes.conf:1: Open \"never closed\\n\"\n"},
    {true, "conf.d/10-quotes.conf:2: '#' right after a closing quote starts a comment: the "
           "argument ends as '[!' and the rest of the line is ignored\n"},
    {false, "conf.d/10-quotes.conf:2: Chars \"[!\"\n"},
    {true, "conf.d/10-quotes.conf:3: '#' inside a word starts a comment: the argument ends "
           "as 'red' and the rest of the line is ignored\n"},
    {false, "conf.d/10-quotes.conf:3: Color \"red\"\n"},
    {false, "conf.d/10-quotes.conf:4: Fine \"a # b\" \"c\"\n"},
    {true, "conf.d/20-escapes.conf:1: Blanks after the backslash at the end of the line: the "
           "line is not continued, the backslash escapes a blank\n"},
    {false, "conf.d/20-escapes.conf:1: Servers \"alpha\" \" \"\n"},
    {false, "conf.d/20-escapes.conf:2: beta\n"},
    {true, "conf.d/20-escapes.conf:3: Backslash before '.' has no meaning: the backslash is "
           "dropped\n"},
    {true, "conf.d/20-escapes.conf:3: Backslash before '<' has no meaning: the backslash is "
           "dropped\n"},
    {true, "conf.d/20-escapes.conf:3: Backslash before '>' has no meaning: the backslash is "
           "dropped\n"},
    {true, "conf.d/20-escapes.conf:3: Backslash before 't' has no meaning: the backslash is "
           "dropped (\\t is not a tab)\n"},
    {false, "conf.d/20-escapes.conf:3: Pattern \"a.b\" \"<tag>\" \"t\"\n"},
    {false, "conf.d/20-escapes.conf:4: Path \"C:\\\\\" \"say \\\"hi\\\"\" \"a b\"\n"},
    {true, "conf.d/30-bytes.conf:1: NUL byte in the line: the rest of the line after it is "
           "ignored\n"},
    {false, "conf.d/30-bytes.conf:1: Name \"value\"\n"},
    {false, "conf.d/30-bytes.conf:2: After \"x\"\n"},
    {true, "conf.d/40-cr-only.conf:1: Carriage return inside the line: a CR alone does not "
           "end a line (CR-only line endings make the file one line), so what follows it is part of "
           "this line\n"},
    {false, "conf.d/40-cr-only.conf:1: Listen \"8080\" \"Name\" \"test\"\n"},
    {true, "conf.d/50-heredoc.conf:3: Indented marker 'EOF' does not end the here-document "
           "begun at line 1: the marker must begin the line, so this line stays in the body\n"},
    {false, "conf.d/50-heredoc.conf:4: Motd \"Welcome.\\n  EOF\"\n"},
    {true, "conf.d/50-heredoc.conf:5: Here-document marker '\"END\"' is taken with its "
           "quotes: only a line that begins with '\"END\"' ends the body\n"},
    {false, "conf.d/50-heredoc.conf:7: Unterminated here-document!\n"},
    {true, "conf.d/50-heredoc.conf:7: The here-document begun at line 5 with marker "
           "'\"END\"' never ends: it took the rest of the file\n"},
    {false, "conf.d/50-heredoc.conf:7: Banner \"text\\nEND\"\n"},
    {true, "conf.d/60-marker-blank.conf:1: Here-document marker 'EOF ' ends in blanks: only "
           "a line that begins with the marker and those blanks ends the body\n"},
    {false, "conf.d/60-marker-blank.conf:3: Unterminated here-document!\n"},
    {true, "conf.d/60-marker-blank.conf:3: The here-document begun at line 1 with marker "
           "'EOF ' never ends: it took the rest of the file\n"},
    {false, "conf.d/60-marker-blank.conf:3: Motd \"Welcome.\\nEOF\"\n"},
    {false, "lint.conf:9: Last \"line\"\n"},
};

// Builds both expectations from one list, so a line that appears with and without --lint is
// written once. With false the entries marked true are skipped and the rest keeps its order: after
// the Name line that is too long, the next text is Home, without the notice about the unset
// variable.
std::string lint_tree_text(bool with_notices)
{
    std::string text;
    for (const auto &[is_notice, line] : lint_tree_output)
        if (with_notices || !is_notice)
            text += line;
    return text;
}

TEST(DumpLint, FixtureTreeGivesEveryNoticeInItsPlace)
{
    // Run inside lint/, so the names in the output have no directory in front, which is why the
    // list needs no placeholder. Motd and Banner have to be string options for the here-document
    // notices to arise at all.
    Outcome outcome = run({.arguments = {"--lint", "--string", "Motd", "--string", "Banner",
                                         "lint.conf"},
                           .directory = fixtures + "/lint",
                           .merge_streams = true});
    EXPECT_EQ(outcome.out, lint_tree_text(true));
    // Errors and notices both occur in this tree, so the status alone does not show which of them
    // caused it; LintNoticesAloneExitOne covers notices by themselves.
    EXPECT_EQ(outcome.status, 1);
}

TEST(DumpLint, WithoutLintTheTreeGivesNoNotice)
{
    Outcome outcome = run({.arguments = {"--string", "Motd", "--string", "Banner", "lint.conf"},
                           .directory = fixtures + "/lint",
                           .merge_streams = true});
    EXPECT_EQ(outcome.out, lint_tree_text(false));
    // Still 1 without lint, because the over-long name, the directory that cannot be read and the
    // unterminated here-documents are errors in either mode.
    EXPECT_EQ(outcome.status, 1);
}

// Real-looking files: what an operator's file gives under --lint and under
// --strict, which refuses the lines that are read otherwise than they look.
struct StockCase {
    // There is no field for the status: every row has at least one diagnostic, so the test body
    // expects 1 throughout.
    const char *name;
    std::vector<std::string> arguments;
    std::string out; // standard output and error, merged
};

void PrintTo(const StockCase &row, std::ostream *os)
{
    *os << row.name;
}

const std::string screenrc_before = "stock/screenrc:9: deflogin \"on\"\n"
                                    "stock/screenrc:13: vbell \"on\"\n"
                                    "stock/screenrc:14: vbell_msg \"   Wuff  ----  Wuff!!  \"\n"
                                    "stock/screenrc:17: defscrollback \"1024\"\n"
                                    "stock/screenrc:24: bind \"^k\"\n"
                                    "stock/screenrc:27: Backslash at the end of the line "
                                    "continues into a comment line: the backslash is dropped "
                                    "and the comment line joins this line\n";
const std::string screenrc_after = "stock/screenrc:28: bind \"\\\\\" \"quit\"\n"
                                   "stock/screenrc:29: bind \"K\" \"kill\"\n"
                                   "stock/screenrc:30: bind \"I\" \"login\" \"on\"\n"
                                   "stock/screenrc:31: bind \"O\" \"login\" \"off\"\n"
                                   "stock/screenrc:32: bind \"}\" \"history\"\n";
const std::string chat_before = "stock/chat.conf:3: Abort \"BUSY\" \"NO CARRIER\" \"VOICE\" "
                                "\"NO DIALTONE\" \"NO ANSWER\"\n"
                                "stock/chat.conf:4: Timeout \"30\"\n";
// Without file name, line number or line ending, because the plain rows and the JSON row put it
// into different frames. It holds no double quote or backslash, so it needs no escaping inside the
// JSON string.
const std::string chat_empty_quotes = "Empty quoted argument '' begins the arguments and ends "
                                      "them: the line's arguments, 'ATZ OK', are dropped";
const std::string chat_after = "stock/chat.conf:6: Expect \"OK\" \"ATDT*99***1#\" \"CONNECT\"\n";
const std::string muttrc_before =
    "stock/muttrc:2: ignore \"*\"\n"
    "stock/muttrc:3: unignore \"from:\" \"subject\" \"to\" \"cc\" \"date\" \"x-mailer\" "
    "\"x-url\" \"user-agent\"\n"
    "stock/muttrc:4: More than 15 arguments: the rest of the line, 'x-original-to "
    "delivered-to', arrives as one raw argument\n";

// The rows come in pairs over one file. The diagnostic is the same in both; under --lint the
// command follows it with the arguments an application would get, and under --strict it is
// missing. The chat script shows that both flags together behave like --strict.
const StockCase stock_cases[] = {
    {"ScreenrcUnderLint", {"--lint", "stock/screenrc"},
     screenrc_before + "stock/screenrc:27: bind \"^\"\n" + screenrc_after},
    {"ScreenrcUnderStrict", {"--strict", "stock/screenrc"}, screenrc_before + screenrc_after},
    {"ChatScriptUnderLint", {"--lint", "stock/chat.conf"},
     chat_before + "stock/chat.conf:5: " + chat_empty_quotes + "\nstock/chat.conf:5: Expect\n" +
         chat_after},
    {"ChatScriptUnderStrict", {"--strict", "--lint", "stock/chat.conf"},
     chat_before + "stock/chat.conf:5: " + chat_empty_quotes + "\n" + chat_after},
    {"ChatScriptAsJson", {"--strict", "--json", "--check", "stock/chat.conf"},
     "{\"file\":\"stock/chat.conf\",\"line\":5,\"severity\":3,\"code\":12,\"message\":\"" +
         chat_empty_quotes + "\"}\n"},
    {"SeventeenWordsUnderLint", {"--lint", "stock/muttrc"},
     muttrc_before + "stock/muttrc:4: hdr_order \"date\" \"from\" \"to\" \"cc\" \"subject\" "
                     "\"reply-to\" \"mail-followup-to\" \"x-mailer\" \"user-agent\" "
                     "\"organization\" \"message-id\" \"in-reply-to\" \"references\" "
                     "\"list-id\" \"x-label\" \"x-original-to delivered-to\\n\"\n"},
    {"SeventeenWordsUnderStrict", {"--strict", "stock/muttrc"}, muttrc_before},
};

class DumpStock : public ::testing::TestWithParam<StockCase> {};

TEST_P(DumpStock, OutputAndStatus)
{
    const StockCase &row = GetParam();
    // The directory is lint/, hence the "stock/" in front of all reported names. The streams are
    // merged because the place of a diagnostic just before its command, or before the gap it
    // leaves, is part of what is compared.
    Outcome outcome =
        run({.arguments = row.arguments, .directory = fixtures + "/lint", .merge_streams = true});
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, DumpStock, ::testing::ValuesIn(stock_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Debian's stock ssh configurations include a drop-in directory that is
// installed empty: a correct file, of which lint and strict reading say
// nothing.
TEST(DumpStockSsh, EmptyDropInDirectoryGivesNothing)
{
    // The drop-in directories are created here so that they exist and are empty. That is a
    // different case from a missing one, for which the lint tree expects a notice that the
    // directory cannot be listed.
    TempDir dir;
    for (const std::string name : {"sshd_config", "ssh_config"}) {
        // The stock file is copied under its own name, so that the run, which starts in the
        // temporary directory, finds the file and its drop-in directory side by side.
        dir.write(name, read_file(fixtures + "/lint/stock/" + name));
        // An assertion, since without the directory the run below would test something else.
        ASSERT_EQ(::mkdir(dir.path(name + ".d").c_str(), 0755), 0);
        for (const char *flag : {"--lint", "--strict"}) {
            Outcome outcome = run({.arguments = {flag, "--check", name},
                                   .directory = dir.path(),
                                   .merge_streams = true});
            // The name and flag are added to the message because four runs share these two lines.
            EXPECT_EQ(outcome.out, "") << name << " " << flag;
            EXPECT_EQ(outcome.status, 0) << name << " " << flag;
        }
    }
}

// Read from a FIFO that stays open: each diagnostic reaches standard error
// (a pipe) while the input goes on, before any command follows it, and the
// program holds no file beyond its standard streams and the FIFO.
TEST(DumpProgram, DiagnosticsArriveWhileTheInputGoesOn)
{
    TempDir dir;
    // An absolute path: the child keeps the current directory of the test, and the program repeats
    // the name in its diagnostics, which are compared with this same string.
    const std::string fifo = dir.path("input.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int err_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    // The process is started by hand here because run() returns only after the program has ended,
    // while this test must write and read in turns. The argument list is completed before fork and
    // must not change after that, since argv points into its strings.
    std::vector<std::string> arguments = command_words(program);
    arguments.push_back(fifo);
    std::vector<char *> argv = pointers_to(arguments);
    pid_t child = ::fork();
    // The child makes no test assertions and leaves by _exit, so it neither reports results nor
    // flushes buffers or runs destructors copied from the parent. Its codes 126 for a failed setup
    // and 127 for a failed exec differ from the expected status 1.
    if (child == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
            ::dup2(err_pipe[1], STDERR_FILENO) < 0)
            ::_exit(126);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ::close(err_pipe[1]);
    // Opening a FIFO for writing blocks until a reader has it open, so after this line the program
    // is known to have started and opened its input. The parent has closed its own write end of
    // the error pipe before, otherwise it would never see the end of that pipe.
    int input = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(input, 0);

    // One line of standard error, waited for at most 20 seconds.
    auto next_line = [&] {
        std::string line;
        char c;
        // One poll request is used for all rounds; its result also counts as ready when the other
        // end has been closed, and the read then returns 0 and ends the loop.
        pollfd ready{err_pipe[0], POLLIN, 0};
        // Single bytes are read so that nothing of the following line is taken out of the pipe and
        // lost. On a timeout or the end of the stream the text so far is returned, possibly empty,
        // and the comparison fails instead of the test hanging.
        while (::poll(&ready, 1, 20000) == 1 && ::read(err_pipe[0], &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    };
    // Over-long lines reach no handler: nothing is printed between their
    // diagnostics.
    const std::string text = "Long " + std::string(5000, 'x') + "\n";
    // The next line is written only after the diagnostic of the previous one has been awaited. If
    // diagnostics were kept until a command or the end of input, the first round would already
    // time out, because neither comes while the FIFO stays open.
    for (int line = 1; line <= 3; ++line) {
        // The line has 5006 bytes with its name and line ending, more than the 4095 characters
        // allowed. The full count is required, since a part without the line ending would leave
        // the program waiting for the rest.
        ASSERT_EQ(::write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(next_line(), fifo + ":" + std::to_string(line) +
                                   ": Line too long (>4095 characters)");
    }
    // Still reading: no file of the program is an unlinked one.
    const std::string fds = "/proc/" + std::to_string(child) + "/fd";
    // The FIFO is still open for writing, so the program is waiting for input and its descriptors
    // can be listed. Where there is no such directory under /proc, this check is passed over.
    if (DIR *listing = ::opendir(fds.c_str())) {
        while (const dirent *entry = ::readdir(listing)) {
            // Zeroed, and filled with at most one byte less than its size, because readlink does
            // not add a terminating NUL. The entries "." and ".." are no links, so readlink fails
            // for them and they are skipped.
            char target[PATH_MAX] = {};
            std::string link = fds + "/" + entry->d_name;
            // (valgrind, as VARNEL_TOOL_WRAPPER, holds unlinked files of its own)
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                !std::strstr(target, "/valgrind_proc_")) {
                // Linux adds "(deleted)" to the link of a file that is open but has been unlinked.
                // That is how a hidden temporary file used to hold back output would show up here.
                EXPECT_EQ(std::strstr(target, "(deleted)"), nullptr) << target;
            }
        }
        ::closedir(listing);
    }
    ::close(input);
    int wait_status = 0;
    // Closing the input just before gives the program its end of file. In the other order this
    // call would wait for a program that is itself waiting for more input.
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ::close(err_pipe[0]);
    // The exit status can be read only from a process that ended by itself; after a signal the
    // value in the next line would mean nothing.
    ASSERT_TRUE(WIFEXITED(wait_status));
    // Three lines were reported as too long, and a file with diagnostics that was read to its end
    // gives 1.
    EXPECT_EQ(WEXITSTATUS(wait_status), 1);
}

} // namespace
