// A parse's verdict: how many diagnostics of each severity a parser and the
// parsers nested under it reported, and the known name suggested for an
// unknown one.
#include "test_support.hpp"

#include <cstring>

using namespace varnel_test;

namespace {

// Drives small configuration texts through real parsers and checks the totals and suggestions they
// give afterwards. The tests share one option table, whose handlers either accept a command or
// fail it, so the input text alone decides which diagnostics arise. The counting tests run the
// command loop or raise warnings directly, then read totals that accumulate from the most severe
// level upwards. The suggestion tests mostly query a parser over an empty file, since a lookup
// needs the registered tables but no parsing; the last one parses and compares the reported
// messages.
const char *fail(varnel_command *, void *)
{
    // The returned text becomes a diagnostic of severity 3, while a null return, as in accept,
    // reports nothing.
    return "handler failed";
}

const char *accept(varnel_command *, void *)
{
    return nullptr;
}

// Tests depend on what is absent here as well as on what is present: Colour and Port must stay
// unknown and far from every entry. MaxClients is the entry used to provoke a missing argument,
// and Listener sits close to Listen so that choosing the nearest name matters.
const varnel_option options[] = {
    {"Listen", VARNEL_TYPE_LIST, accept, nullptr, 0},
    {"LogLevel", VARNEL_TYPE_LIST, accept, nullptr, 0},
    {"MaxClients", VARNEL_TYPE_LONG, accept, nullptr, 0},
    {"AllowHost", VARNEL_TYPE_LIST, accept, nullptr, 0},
    {"Fail", VARNEL_TYPE_LIST, fail, nullptr, 0},
    {"Hidden", VARNEL_TYPE_LIST, nullptr, nullptr, 0}, // no handler: unknown
    {"Listener", VARNEL_TYPE_LIST, accept, nullptr, 0},
    VARNEL_LAST_OPTION,
};

// Counts for severity 0 to 7 and for the out-of-range -1 and 100.
std::vector<unsigned long> counts_of(const varnel_parser *parser)
{
    std::vector<unsigned long> counts;
    // Results keep this order, so expected vectors need ten entries, the first for -1 and the last
    // for 100.
    for (int severity : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 100})
        counts.push_back(varnel_diagnostic_count(parser, severity));
    return counts;
}

} // namespace

// ---- Diagnostic counts ------------------------------------------------------------

TEST(DiagnosticCount, CountsEachSeverityAtOrBelow)
{
    // One of each mistake: an unknown option (6), a missing argument (4), a
    // handler's message (3).
    const std::string content = "Colour blue\nMaxClients\nFail\nListen 80\n";
    // Totals must not depend on where the reports go, so the same text is parsed with the handler
    // installed and without it.
    for (bool with_handler : {false, true}) {
        SCOPED_TRACE(with_handler ? "with an error handler" : "on stderr");
        TempDir dir;
        StderrCapture capture;
        DiagnosticLog log;
        ParserPtr parser = open_parser(dir.write("app.conf", content), options);
        ASSERT_TRUE(parser);
        if (with_handler)
            log.install(parser.get());
        // Opening the parser must not count anything by itself.
        EXPECT_EQ(counts_of(parser.get()), std::vector<unsigned long>(10, 0));
        // The loop returns 1 although three diagnostics were reported, so its result cannot stand
        // in for the counts.
        EXPECT_EQ(varnel_command_loop(parser.get()), 1);
        // Each total includes the more severe levels: severity 3 gives 1, 4 adds the missing
        // argument for 2, 5 adds nothing, and 6 adds the unknown option for 3.
        EXPECT_EQ(counts_of(parser.get()),
                  (std::vector<unsigned long>{0, 0, 0, 0, 1, 2, 2, 3, 3, 3}));
        EXPECT_EQ(log.entries.size(), with_handler ? 3u : 0u);
    }
}

TEST(DiagnosticCount, EverySeverityValueIsCountedOutOfRangeOnesAtTheEnds)
{
    // The file is empty, so the only diagnostics are the ten raised below.
    TempDir dir;
    DiagnosticLog log;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), options);
    ASSERT_TRUE(parser);
    log.install(parser.get());
    for (int severity : {-3, 0, 1, 2, 3, 4, 5, 6, 7, 42})
        varnel_warning(parser.get(), severity, 0, "severity %d", severity);
    // -3 counts as 0 and 42 as 7. Asking for 0, or for -1, therefore gives 2 (-3 and 0), asking
    // for 6 gives 8, and asking for 7 or 100 gives all 10.
    EXPECT_EQ(counts_of(parser.get()),
              (std::vector<unsigned long>{2, 2, 3, 4, 5, 6, 7, 8, 10, 10}));
}

TEST(DiagnosticCount, IncludedFilesCountOnEveryParserAboveThem)
{
    TempDir dir;
    dir.write("conf.d/a.conf", "Unknown1\nFail\n");
    // deeper.conf lies beside conf.d rather than in it, so b.conf names it by the path that write
    // returns. The inner write runs first, as its result is part of the outer text.
    dir.write("conf.d/b.conf", "Include " + dir.write("deeper.conf", "MaxClients\n") + "\n");
    const std::string main = dir.write(
        "main.conf", "Include conf.d/a.conf\nInclude conf.d/b.conf\nInclude missing.conf\n");
    StderrCapture capture; // no error handler: the reports go to stderr
    // A search path inherited from the environment could affect how the Include names are
    // resolved.
    EnvGuard include_path("VN_INCLUDEPATH", std::nullopt);
    ParserPtr parser = open_parser(main, options);
    ASSERT_TRUE(parser);
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    // unknown (6), handler (3), missing argument in the file two levels down
    // (4), and the Include of a missing file (4).
    EXPECT_EQ(varnel_diagnostic_count(parser.get(), VARNEL_SEV_ERROR), 1u);
    // The one error plus two warnings, one from deeper.conf and one from the missing file.
    EXPECT_EQ(varnel_diagnostic_count(parser.get(), VARNEL_SEV_WARNING), 3u);
    EXPECT_EQ(varnel_diagnostic_count(parser.get(), VARNEL_SEV_INFO), 4u);
    EXPECT_NE(capture.text().find("Missing argument to option 'MaxClients'"), std::string::npos);
}

TEST(DiagnosticCount, ParsersCountApart)
{
    TempDir dir;
    DiagnosticLog log;
    ParserPtr noisy = open_parser(dir.write("noisy.conf", "Fail\nFail\n"), options);
    ParserPtr quiet = open_parser(dir.write("quiet.conf", "Listen 80\n"), options);
    ASSERT_TRUE(noisy && quiet);
    log.install(noisy.get());
    log.install(quiet.get());
    varnel_command_loop(noisy.get());
    // Both loops finish before either count is read, so a total shared between parsers would show
    // up as 2 on the quiet one. Sharing the log does not matter, because only the counts are
    // checked.
    varnel_command_loop(quiet.get());
    EXPECT_EQ(varnel_diagnostic_count(noisy.get(), 7), 2u);
    EXPECT_EQ(varnel_diagnostic_count(quiet.get(), 7), 0u);
}

// ---- Suggestions ------------------------------------------------------------------

TEST(SuggestOption, ClosestKnownNameWithinAThirdOfTheLength)
{
    TempDir dir;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), options);
    ASSERT_TRUE(parser);
    struct SuggestCase {
        const char *name;
        const char *expected; // null: nothing close enough
    };
    // The limit follows the length of the name asked for, and case costs nothing. LogLvl has 6
    // characters, so its 2 edits just fit; LgLvl has 5 and needs 3, which is too many. Listeners
    // allows 3, which admits both Listen (3 edits) and Listener (1), and the smaller distance
    // wins.
    const SuggestCase cases[] = {
        {"Lisen", "Listen"},       // a deletion
        {"Listne", "Listen"},      // neighbours swapped
        {"listen", "Listen"},      // case alone
        {"LISTEN", "Listen"},
        {"Listen", "Listen"},
        {"Lsiten", "Listen"},
        {"Loglevel", "LogLevel"},
        {"LogLvl", "LogLevel"},    // two edits in six characters
        {"LgLvl", nullptr},        // three edits in five
        {"MaxClient", "MaxClients"},
        {"Allowhosts", "AllowHost"},
        {"Incldue", "Include"},    // the built-in names too
        {"includepath", "IncludePath"},
        {"Listeners", "Listener"}, // closer than Listen
        {"Hidden", nullptr},       // an entry without a handler is unknown
        {"Port", nullptr},
        {"X", nullptr},
        {"", nullptr},
    };
    for (const SuggestCase &each : cases) {
        SCOPED_TRACE(each.name);
        const char *suggestion = varnel_suggest_option(parser.get(), each.name);
        if (each.expected)
            EXPECT_STREQ(suggestion, each.expected);
        else
            EXPECT_EQ(suggestion, nullptr) << suggestion;
    }
}

TEST(SuggestOption, SearchesRegisteredTablesUpToANullOne)
{
    TempDir dir;
    static const varnel_option second[] = {{"Timeout", VARNEL_TYPE_LIST, accept, nullptr, 0},
                                           VARNEL_LAST_OPTION};
    static const varnel_option after_null[] = {{"Banner", VARNEL_TYPE_LIST, accept, nullptr, 0},
                                               VARNEL_LAST_OPTION};
    ParserPtr parser = open_parser(dir.write("app.conf", ""), options);
    ASSERT_TRUE(parser);
    ASSERT_TRUE(varnel_register_options(parser.get(), second));
    ASSERT_TRUE(varnel_register_options(parser.get(), nullptr));
    // Registration succeeds even after the null table, but the search stops before reaching this
    // one.
    ASSERT_TRUE(varnel_register_options(parser.get(), after_null));
    EXPECT_STREQ(varnel_suggest_option(parser.get(), "Timeuot"), "Timeout");
    // Baner is a single edit from Banner, close enough on distance alone, so the null result shows
    // that the table was not searched.
    EXPECT_EQ(varnel_suggest_option(parser.get(), "Baner"), nullptr);
}

TEST(SuggestOption, NamesAreComparedInTheirFirst32Characters)
{
    TempDir dir;
    const std::string known(32, 'a');
    const std::string table_name = known + "-the-tail-is-never-compared";
    // The entry borrows the characters of table_name, which is declared before the parser and so
    // outlives it.
    const varnel_option table[] = {{table_name.c_str(), VARNEL_TYPE_LIST, accept, nullptr, 0},
                                   VARNEL_LAST_OPTION};
    ParserPtr parser = open_parser(dir.write("app.conf", ""), table);
    ASSERT_TRUE(parser);
    // Within 32 characters the two names differ in one place. Compared whole, the 200 trailing z
    // would put them far beyond the limit.
    const std::string typo = std::string(31, 'a') + "b" + std::string(200, 'z');
    // This compares pointers, not text: the suggestion must be the table's own string, including
    // the tail that took no part in the comparison.
    EXPECT_EQ(varnel_suggest_option(parser.get(), typo.c_str()), table[0].name);
}

TEST(SuggestOption, UnknownOptionReportCarriesItUnderTheFlagOnly)
{
    struct FlagCase {
        unsigned long flags;
        std::vector<std::string> messages;
    };
    const FlagCase cases[] = {
        {0,
         {"Unknown Config-Option: 'Lisen'", "Unknown Config-Option: 'Colour'",
          "Unknown Config-Option: 'Incldue'"}},
        {VARNEL_SUGGEST_OPTIONS,
         {"Unknown Config-Option: 'Lisen' (did you mean 'Listen'?)",
          "Unknown Config-Option: 'Colour'",
          "Unknown Config-Option: 'Incldue' (did you mean 'Include'?)"}},
    };
    for (const FlagCase &each : cases) {
        SCOPED_TRACE(each.flags);
        TempDir dir;
        // The third unknown name comes from an included file, so its message shows that the nested
        // parser follows the flag and the error handler of the outer one.
        dir.write("inner.conf", "Incldue x\n");
        DiagnosticLog log;
        ParserPtr parser = open_parser(
            dir.write("app.conf", "Lisen 80\nColour blue\nInclude inner.conf\n"), options,
            nullptr, each.flags);
        ASSERT_TRUE(parser);
        log.install(parser.get());
        varnel_command_loop(parser.get());
        std::vector<std::string> messages;
        for (const Diagnostic &d : log.entries) {
            messages.push_back(d.message);
            EXPECT_EQ(d.severity, VARNEL_SEV_INFO);
            EXPECT_EQ(d.code, static_cast<unsigned long>(VARNEL_E_UNKNOWN_OPTION));
        }
        // Comparing whole vectors also checks the order of the reports and that there are no extra
        // ones. Colour reads the same in both cases because no known name is near it.
        EXPECT_EQ(messages, each.messages);
    }
}
