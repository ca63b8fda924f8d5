// The C++ interface of varnel.hpp: the owner and its factories, the command
// view, options declared with capturing lambdas and kept alive by the owner,
// every kind of handler answer, exceptions turned into messages, the error
// handler and the context checker as lambdas (also for included files),
// further tables, moves, and parsing from a string and a borrowed stream.
#include "test_support.hpp"

#include "varnel.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace varnel_test;

namespace {

// Diagnostics as the C++ error handler received them.
struct Reported {
    // Filled by position in record_diagnostics, handler_message and the expected lists of the
    // tests, so a member added or moved here changes the meaning of each of those braces.
    int severity;
    unsigned long code;
    std::string message;
    std::string file;
    long line;

    // Lets a whole vector of diagnostics be compared in one EXPECT_EQ: a diagnostic too many, one
    // in another order or one on another line fails the test just as a wrong text does.
    bool operator==(const Reported &) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when a comparison fails.
// The message goes through PrintToString, so quotes and line breaks inside it show up escaped
// instead of breaking the output.
void PrintTo(const Reported &r, std::ostream *os)
{
    *os << r.file << ":" << r.line << ": " << r.severity << "/" << r.code << " "
        << ::testing::PrintToString(r.message);
}

// Installs an error handler that records into reported and answers stop.
void record_diagnostics(varnel::parser &parser, std::vector<Reported> &reported, bool stop = false)
{
    // The vector is captured by reference and must be alive whenever the parser reports something;
    // stop is captured by value and may go when this function returns. A later on_error on the
    // same parser ends the recording.
    parser.on_error([&reported, stop](const varnel::diagnostic &d) {
        // Message and file name are copied into strings here, so a record can be compared after
        // the parse, or after the parser has gone, as parse_bound does.
        reported.push_back(
            {d.severity, d.code, std::string(d.message), std::string(d.file()), d.line()});
        return stop;
    });
}

// Severity and code are those of text that a handler or the context checker gave for a line.
// Diagnostics that the library words itself, such as the one for an unknown option, carry other
// codes and are spelled out in the tests.
Reported handler_message(const std::string &message, const std::string &file, long line)
{
    return {VARNEL_SEV_ERROR, VARNEL_E_CALLBACK, message, file, line};
}

// Goes through begin() and end() only, which leaves size(), empty() and the index operator of the
// view to be checked separately in CommandView.
std::vector<std::string> strings_of(const varnel::arguments &args)
{
    return std::vector<std::string>(args.begin(), args.end());
}

// ---- Opening --------------------------------------------------------------

TEST(CppParser, OpenOfAMissingFileGivesNoParser)
{
    TempDir dir;
    std::string path = dir.path("missing.conf");
    // The capture has to begin before open is called: the failure comes before there is a parser
    // to install an error handler on, so stderr is where the message goes.
    StderrCapture err;
    std::optional<varnel::parser> parser = varnel::parser::open(path);
    EXPECT_FALSE(parser.has_value());
    EXPECT_EQ(err.text(), "Error opening configuration file '" + path + "'\n");
}

TEST(CppParser, OpenReadsTheFileWithItsFlagsAndContext)
{
    TempDir dir;
    // The file writes the name in lower case while the option is declared as 'Listen'. The handler
    // therefore runs only because VARNEL_IGNORE_CASE is passed to open.
    std::string path = dir.write("app.conf", "listen 8080\n");
    int context = 0;
    long port = 0;
    void *seen_context = nullptr;
    auto parser = varnel::parser::open(path,
                                       {{"Listen", VARNEL_TYPE_LONG,
                                         [&](const varnel::command &line) {
                                             port = line.number();
                                             // Kept outside the handler so that the pointer a
                                             // handler sees can be compared with the one given to
                                             // open, besides the one stored in the C parser.
                                             seen_context = line.user_context();
                                         }}},
                                       VARNEL_IGNORE_CASE, &context);
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->get()->flags, VARNEL_IGNORE_CASE);
    EXPECT_EQ(parser->get()->user_context, &context);
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(seen_context, &context);
}

// ---- The command view -----------------------------------------------------

struct ViewCase {
    // Becomes the name of the test instance, so each title must be unique and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char *title;
    int type;
    // Must end with a newline, because the test puts the 'Next' line directly behind it. It may
    // span several physical lines, as the here-documents and the continued line do.
    std::string line;
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> text; // nullopt: has_text() is false
    // Expected to be 0 for the types that convert nothing to an integer; a toggle counts as one
    // that does, 'yes' giving 1. The real member works the same way, with 0.0 for all types but
    // double.
    long number;
    double real;
};

void PrintTo(const ViewCase &c, std::ostream *os)
{
    *os << c.title;
}

class CommandView : public ::testing::TestWithParam<ViewCase> {};

// Runs one command line through the parser and compares each accessor of the view inside the
// handler, then checks the line number against that of the command behind it. The number is not a
// constant because the cases differ in how many physical lines they take.
TEST_P(CommandView, ShowsWhatTheRecordHolds)
{
    const ViewCase &c = GetParam();
    TempDir dir;
    std::string path = dir.write("app.conf", "# first line\n" + c.line + "Next\n");
    bool called = false;
    auto check = [&](const varnel::command &line) {
        // The expectations below run only if the library calls the handler. Without this flag a
        // command that is never dispatched would let the test pass with nothing checked.
        called = true;
        EXPECT_EQ(line.name(), c.name);
        EXPECT_EQ(strings_of(line.args()), c.args);
        EXPECT_EQ(line.args().size(), c.args.size());
        EXPECT_EQ(line.args().empty(), c.args.empty());
        // The bound is the expected count, which was compared with the view's size two lines up;
        // that comparison does not abort, so a view that is too short would also be indexed here.
        for (size_t i = 0; i < c.args.size(); ++i)
            EXPECT_EQ(line.args()[i], c.args[i]);
        EXPECT_EQ(line.has_text(), c.text.has_value());
        EXPECT_EQ(line.text(), c.text.value_or(""));
        EXPECT_EQ(line.number(), c.number);
        EXPECT_EQ(line.real(), c.real);
        EXPECT_EQ(line.file(), path);
        // 77 is the fourth member of the 'Opt' entry below; the view has to hand back the number
        // of the option that matched, not the user context of the parser.
        EXPECT_EQ(line.context(), 77u);
        EXPECT_EQ(line.parser(), line.raw()->parser);
    };
    long expected_line = 0;
    auto parser =
        varnel::parser::open(path, {{"Opt", c.type, check, 77},
                                    {"Next", VARNEL_TYPE_LIST, [&](const varnel::command &line) {
                                         expected_line = line.line();
                                     }}});
    ASSERT_TRUE(parser);
    long line_of_opt = 0;
    // The checker is called for both commands, hence the test of the name. It returns nothing,
    // which counts as consent, so both handlers still run. For the here-document it stores 5, and
    // 'Next' stores 6.
    parser->check_context([&](const varnel::command &line, unsigned long) {
        if (line.name() == "Opt")
            line_of_opt = line.line();
    });
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    EXPECT_TRUE(called);
    // The line of the command is the last physical line read for it.
    EXPECT_EQ(line_of_opt, expected_line - 1);
}

// Two rows need a second look. For 'raw' the text is the untouched rest of the line, with leading
// blanks, comment and newline, while the arguments are still split and unquoted. For 'long' the
// prefix 0x is honoured, giving 31, and 'rest' stays an argument without disturbing the number.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandView,
    ::testing::Values(
        ViewCase{"toggle", VARNEL_TYPE_TOGGLE, "Opt yes\n", "Opt", {"yes"}, std::nullopt, 1, 0.0},
        ViewCase{"long", VARNEL_TYPE_LONG, "Opt 0x1f rest\n", "Opt", {"0x1f", "rest"}, std::nullopt,
                 31, 0.0},
        ViewCase{"string", VARNEL_TYPE_STRING, "Opt \"a b\" c\n", "Opt", {"a b", "c"},
                 std::string("a b"), 0, 0.0},
        ViewCase{"here_document", VARNEL_TYPE_STRING, "Opt <<EOF\nx y\n  z\nEOF\n", "Opt", {},
                 std::string("x y\n  z"), 0, 0.0},
        ViewCase{"empty_here_document", VARNEL_TYPE_STRING, "Opt <<EOF\nEOF\n", "Opt", {},
                 std::string(""), 0, 0.0},
        ViewCase{"double", VARNEL_TYPE_DOUBLE, "Opt 2.5\n", "Opt", {"2.5"}, std::nullopt, 0, 2.5},
        ViewCase{"list_without_arguments", VARNEL_TYPE_LIST, "Opt\n", "Opt", {}, std::nullopt, 0,
                 0.0},
        ViewCase{"raw", VARNEL_TYPE_RAW, "Opt  a  'b c' # x\n", "Opt", {"a", "b c"},
                 std::string("  a  'b c' # x\n"), 0, 0.0},
        ViewCase{"any_name", VARNEL_TYPE_ANY_NAME, "Opt\tp q\n", "Opt", {"p", "q"},
                 std::nullopt, 0, 0.0},
        ViewCase{"continued_line", VARNEL_TYPE_LIST, "Opt a \\\n b\n", "Opt", {"a", "b"},
                 std::nullopt, 0, 0.0}),
    [](const auto &info) { return std::string(info.param.title); });

// ---- What handlers answer -------------------------------------------------

const char *plain_function_handler(const varnel::command &)
{
    // A plain function is accepted where the other entries use lambdas. The literal it returns
    // lives for the whole program.
    return "from a plain function";
}

// Every kind of answer a handler may give becomes the line's message,
// reported verbatim with the line's file and number, and the parse goes on.
TEST(CppHandlers, EveryKindOfAnswerIsReportedVerbatim)
{
    TempDir dir;
    std::string path = dir.write("app.conf", "Void\nNullPointer\nNullText\nText\nString\nView\n"
                                             "Result\nNoResult\nFunction\nPercent\n");
    // Counts the four handlers that answer with no message: Void, NullPointer, NullText and
    // NoResult. They leave nothing in the reported list, so this count is what proves that they
    // ran.
    int calls = 0;
    auto parser =
        varnel::parser::open(
            path, {
                      {"Void", VARNEL_TYPE_LIST, [&](const varnel::command &) { ++calls; }},
                      {"NullPointer", VARNEL_TYPE_LIST,
                       [&](const varnel::command &) {
                           ++calls;
                           // The deduced return type is std::nullptr_t here, whereas the next
                           // handler returns a null const char pointer. They are different types
                           // for the wrapper that turns answers into messages, and both must mean
                           // that the line is accepted.
                           return nullptr;
                       }},
                      {"NullText", VARNEL_TYPE_LIST,
                       [&](const varnel::command &) -> const char * {
                           ++calls;
                           return nullptr;
                       }},
                      {"Text", VARNEL_TYPE_LIST, [](const varnel::command &) { return "a text"; }},
                      {"String", VARNEL_TYPE_LIST,
                       [](const varnel::command &line) {
                           // The string is a temporary that belongs to the wrapper once the
                           // handler returns; the next entry instead returns a view of the
                           // command's own name.
                           return std::string(line.name()) + " built";
                       }},
                      {"View", VARNEL_TYPE_LIST,
                       [](const varnel::command &line) { return std::string_view(line.name()); }},
                      {"Result", VARNEL_TYPE_LIST,
                       [](const varnel::command &) -> varnel::result { return "a result"; }},
                      {"NoResult", VARNEL_TYPE_LIST,
                       [&](const varnel::command &) -> varnel::result {
                           ++calls;
                           return std::nullopt;
                       }},
                      {"Function", VARNEL_TYPE_LIST, plain_function_handler},
                      {"Percent", VARNEL_TYPE_LIST,
                       [](const varnel::command &) { return "100%s %d %n"; }},
                  });
    ASSERT_TRUE(parser);
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    // True although six lines were refused: the recorder answers false for each of them, and a
    // message alone does not end a parse.
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(reported, (std::vector<Reported>{
                            handler_message("a text", path, 4),
                            handler_message("String built", path, 5),
                            handler_message("View", path, 6),
                            handler_message("a result", path, 7),
                            handler_message("from a plain function", path, 9),
                            handler_message("100%s %d %n", path, 10),
                        }));
}

// A message built in the handler outlives it: the owner keeps it, so the
// loop, the error handler and parse_until_error all see it whole.
TEST(CppHandlers, ABuiltMessageOutlivesTheHandler)
{
    TempDir dir;
    std::string path = dir.write("app.conf", "Check 1\nCheck 22\nCheck 333\n");
    auto make = [&] {
        return varnel::parser::open(path,
                                    {{"Check", VARNEL_TYPE_LIST, [](const varnel::command &line) {
                                          // The 200 characters make the text longer than the
                                          // buffer that common string implementations keep inside
                                          // the object. The message then sits in allocated memory,
                                          // where a pointer kept past its owner is far more likely
                                          // to show.
                                          return "value " + std::string(line.args()[0]) +
                                                 " refused, " + std::string(200, 'x');
                                      }}});
    };
    auto reporting = make();
    ASSERT_TRUE(reporting);
    // No error handler is installed on this parser, so the messages go to stderr in the form file,
    // line, message.
    StderrCapture err;
    EXPECT_TRUE(reporting->parse());
    std::string tail = " refused, " + std::string(200, 'x') + "\n";
    EXPECT_EQ(err.text(), path + ":1: value 1" + tail + path + ":2: value 22" + tail + path +
                              ":3: value 333" + tail);

    auto stopping = make();
    ASSERT_TRUE(stopping);
    // Each call goes on behind the line that ended the one before, and returns the message instead
    // of reporting it. After the third refusal the rest of the file holds no message, and the
    // empty optional marks the end.
    EXPECT_EQ(stopping->parse_until_error(), "value 1 refused, " + std::string(200, 'x'));
    EXPECT_EQ(stopping->parse_until_error(), "value 22 refused, " + std::string(200, 'x'));
    EXPECT_EQ(stopping->parse_until_error(), "value 333 refused, " + std::string(200, 'x'));
    EXPECT_EQ(stopping->parse_until_error(), std::nullopt);
}

// Driving the parse through the C operations: the message handed back by
// varnel_handle_command stays valid after the call.
TEST(CppHandlers, MessagesOfAParseDrivenThroughTheCApiStayValid)
{
    auto parser =
        varnel::parser::from_string("Check a\nCheck b\n", "driven.conf",
                                    {{"Check", VARNEL_TYPE_LIST, [](const varnel::command &line) {
                                          return "bad " + std::string(line.args()[0]);
                                      }}});
    ASSERT_TRUE(parser);
    // The line buffer belongs to the caller here, as this loop does by hand what parse() does
    // otherwise.
    char line[VARNEL_LINE_SIZE];
    std::vector<std::string> messages;
    // Zero means that a line was read; another value ends the loop, here after the second line.
    // The owner still holds the C parser, which get() only lends out.
    while (varnel_get_next_line(line, sizeof line, parser->get()) == 0) {
        // The pointer is neither freed here nor kept over the next round: the owner holds the
        // text, and the copy below is taken before another line is handled.
        const char *message = varnel_handle_command(parser->get(), line);
        ASSERT_NE(message, nullptr);
        std::string copy = message; // read after the handler has returned
        messages.push_back(copy);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"bad a", "bad b"}));
}

struct ThrowCase {
    const char *title;
    // Held as a function so that exceptions of different types, one of them a plain int, can stand
    // in one array and be thrown from inside the handler.
    std::function<void()> throw_it;
    std::string message;
};

// No exception reaches the C library: whatever a handler throws becomes the
// line's message, and the next line is handled as usual.
TEST(CppHandlers, AThrowingHandlerBecomesTheLinesMessage)
{
    // The expected text for bad_alloc is taken from a freshly made exception, because the standard
    // leaves the wording of what() to the implementation. An int has no text at all, so the
    // wrapper supplies a fixed one.
    const ThrowCase cases[] = {
        {"runtime_error", [] { throw std::runtime_error("cannot use this value"); },
         "cannot use this value"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"not_an_exception", [] { throw 42; }, "exception of unknown type"},
    };
    for (const ThrowCase &c : cases) {
        SCOPED_TRACE(c.title);
        // Counts the handler of the second line. It shows that the exception spoiled only the line
        // that threw it and left the parser able to go on.
        int after = 0;
        auto parser = varnel::parser::from_string(
            "Throw\nAfter\n", "throwing.conf",
            {
                {"Throw", VARNEL_TYPE_LIST, [&](const varnel::command &) { c.throw_it(); }},
                {"After", VARNEL_TYPE_LIST, [&](const varnel::command &) { ++after; }},
            });
        ASSERT_TRUE(parser);
        std::vector<Reported> reported;
        record_diagnostics(*parser, reported);
        EXPECT_TRUE(parser->parse());
        EXPECT_EQ(reported,
                  (std::vector<Reported>{handler_message(c.message, "throwing.conf", 1)}));
        EXPECT_EQ(after, 1);
    }
}

TEST(CppHandlers, ReportFromAHandlerIsVerbatimWithFileAndLine)
{
    // Neither of the two answers expected below, so a handler that never ran can't be mistaken for
    // one that got 0.
    int answer = -1;
    auto parser = varnel::parser::from_string(
        "\nWarn\n", "report.conf", {{"Warn", VARNEL_TYPE_LIST, [&](const varnel::command &line) {
                                         answer =
                                             line.report(VARNEL_SEV_WARNING, 99, "50% %s done");
                                     }}});
    ASSERT_TRUE(parser);
    {
        StderrCapture err;
        EXPECT_TRUE(parser->parse());
        EXPECT_EQ(err.text(), "report.conf:2: 50% %s done\n");
        EXPECT_EQ(answer, 0);
    }
    auto reported_parser = varnel::parser::from_string(
        "Warn\n", "report.conf", {{"Warn", VARNEL_TYPE_LIST, [&](const varnel::command &line) {
                                       answer = line.report(VARNEL_SEV_WARNING, 99, "50% %s done");
                                   }}});
    ASSERT_TRUE(reported_parser);
    std::vector<Reported> reported;
    // This handler asks for a stop, and report() passes that on as 1.
    record_diagnostics(*reported_parser, reported, true);
    // Still true: the wish to stop is handed to the handler that called report(), and this one
    // ignores it by returning nothing. A handler that wants to honour it has to act on the answer
    // itself.
    EXPECT_TRUE(reported_parser->parse());
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(reported,
              (std::vector<Reported>{{VARNEL_SEV_WARNING, 99, "50% %s done", "report.conf", 1}}));
}

// ---- Lifetimes --------------------------------------------------------------

// The owner keeps the handlers (and what they capture) exactly as long as
// the parser lives, however the option list was made.
TEST(CppLifetimes, HandlersLiveAsLongAsTheParser)
{
    auto counter = std::make_shared<int>(0);
    // Watches the integer without owning it, so it expires exactly when the last handler holding a
    // copy of the shared pointer is destroyed.
    std::weak_ptr<int> watch = counter;
    std::optional<varnel::parser> parser;
    {
        std::vector<varnel::option> options;
        options.push_back(
            {"Count", VARNEL_TYPE_LIST, [counter](const varnel::command &) { ++*counter; }});
        options.push_back(
            varnel::catch_all([counter](const varnel::command &) { *counter += 10; }));
        // The vector is moved in and goes out of scope at the end of this block; what the parser
        // needs from it has to be in the owner by then.
        parser = varnel::parser::from_string("Count\nCount\nOther\n", "counted.conf",
                                             std::move(options));
        ASSERT_TRUE(parser);
        // Drops the test's own reference. From here on, only the copies captured by the two
        // lambdas can keep the integer alive.
        counter.reset();
    }
    ASSERT_FALSE(watch.expired());
    EXPECT_TRUE(parser->parse());
    // Two 'Count' lines add 1 each and 'Other', which goes to the catch-all, adds 10. The
    // temporary from lock() keeps the integer alive just for this comparison.
    EXPECT_EQ(*watch.lock(), 12);
    parser.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(CppLifetimes, AMovedParserKeepsItsCallbacks)
{
    std::vector<std::string> seen;
    auto make = [&](const std::string &text, const std::string &label) {
        return varnel::parser::from_string(
            text, label + ".conf",
            {{"A", VARNEL_TYPE_LONG, [&seen, label](const varnel::command &line) {
                  seen.push_back(label + " " + std::to_string(line.number()));
              }}});
    };
    auto first = make("A 1\nUnknown\n", "first");
    ASSERT_TRUE(first);
    std::vector<Reported> reported;
    record_diagnostics(*first, reported);
    // Moved after the error handler was installed and before anything is parsed, so both kinds of
    // callback have to be reachable from the new owner, although they were registered through the
    // old one.
    varnel::parser moved = std::move(*first);
    // A parser that was moved from holds no C parser any more, so only get() is asked of it here.
    EXPECT_EQ(first->get(), nullptr);
    ASSERT_NE(moved.get(), nullptr);
    EXPECT_TRUE(moved.parse());
    EXPECT_EQ(seen, (std::vector<std::string>{"first 1"}));
    EXPECT_EQ(reported,
              (std::vector<Reported>{{VARNEL_SEV_INFO, VARNEL_E_UNKNOWN_OPTION,
                                      "Unknown Config-Option: 'Unknown'", "first.conf", 2}}));

    // The parser moved into releases what it held before.
    auto second = make("A 3\n", "second");
    ASSERT_TRUE(second);
    // Move assignment onto a parser that is in use: its C parser, its option handlers and its
    // error handler are replaced by those of the second one. The second text has one line, which
    // runs the second label's handler.
    moved = std::move(*second);
    EXPECT_TRUE(moved.parse());
    EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "second 3"}));
}

// ---- Tables, catch-all, includes --------------------------------------------

TEST(CppTables, CatchAllGetsEveryUnknownNameAsWritten)
{
    std::vector<std::string> seen;
    auto parser = varnel::parser::from_string(
        "Known 1\nunKnown a b\nother\n", "any.conf",
        {
            {"Known", VARNEL_TYPE_LONG, [&](const varnel::command &) { seen.push_back("Known"); }},
            varnel::catch_all([&](const varnel::command &line) {
                seen.push_back(std::string(line.name()) + ":" + std::to_string(line.args().size()));
            }),
        });
    ASSERT_TRUE(parser);
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(seen, (std::vector<std::string>{"Known", "unKnown:2", "other:0"}));
    // A name that reaches the catch-all counts as known, so the usual diagnostic for an unknown
    // option must not appear.
    EXPECT_TRUE(reported.empty());
}

TEST(CppTables, AnOptionWithoutAHandlerIsUnknown)
{
    // An entry with a null handler is accepted when the parser is made, but its name behaves at
    // parse time as if it had not been declared.
    auto parser = varnel::parser::from_string("Silent x\n", "silent.conf",
                                              {{"Silent", VARNEL_TYPE_LIST, nullptr}});
    ASSERT_TRUE(parser);
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(reported,
              (std::vector<Reported>{{VARNEL_SEV_INFO, VARNEL_E_UNKNOWN_OPTION,
                                      "Unknown Config-Option: 'Silent'", "silent.conf", 1}}));
}

TEST(CppTables, RegisteredTablesAreSearchedAfterTheFirst)
{
    std::vector<std::string> seen;
    auto parser = varnel::parser::from_string(
        "Both\nLater\n", "tables.conf", {{"Both", VARNEL_TYPE_LIST, [&](const varnel::command &) {
                                              seen.push_back("first Both");
                                          }}});
    ASSERT_TRUE(parser);
    {
        // Built in a block of its own and moved in, so the parser can't lean on this vector when
        // it parses later.
        std::vector<varnel::option> later = {
            {"Both", VARNEL_TYPE_LIST,
             [&](const varnel::command &) { seen.push_back("later Both"); }},
            {"Later", VARNEL_TYPE_LIST, [&](const varnel::command &) { seen.push_back("Later"); }},
        };
        EXPECT_TRUE(parser->register_options(std::move(later)));
    }
    // One more than the two tables given in this test, as the parser counts a table of its own as
    // well.
    EXPECT_EQ(parser->get()->option_table_count, 3);
    EXPECT_TRUE(parser->parse());
    // 'Both' stands in both tables and runs once, from the table the parser was made with.
    // VARNEL_SHARED_NAMES is not set here; with it, later entries of the same name are considered
    // too.
    EXPECT_EQ(seen, (std::vector<std::string>{"first Both", "Later"}));
}

// C handlers on the same parser keep getting the application's context.
TEST(CppTables, CTablesOnTheSameParserGetTheApplicationsContext)
{
    int context = 0;
    // A C table is handed over as a pointer, so it is static and outlives the parser, and
    // VARNEL_LAST_OPTION marks its end. The lambda captures nothing, which lets it convert to the
    // C function pointer.
    static const varnel_option c_table[] = {
        {"FromC", VARNEL_TYPE_LIST,
         [](varnel_command *command, void *user_context) -> const char * {
             // Increments the integer of the test through the context pointer. If the owner put
             // something of its own in place of that pointer, the final count would not be 2.
             ++*static_cast<int *>(user_context);
             return command->user_context == user_context ? nullptr : "wrong context";
         },
         nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    // Made with no C++ options and no flags; the context pointer comes last. The only handler on
    // this parser is the one registered through the C function below.
    auto parser = varnel::parser::from_string("FromC\nFromC\n", "mixed.conf", {}, 0, &context);
    ASSERT_TRUE(parser);
    ASSERT_EQ(varnel_register_options(parser->get(), c_table), 1);
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(context, 2);
    EXPECT_TRUE(reported.empty());
}

// The lines of included files reach the same lambdas, the error handler
// and the context checker, each with the included file's name and line.
TEST(CppTables, IncludedFilesReachTheSameCallbacks)
{
    TempDir dir;
    dir.write("conf.d/a.conf", "Port 1\nVetoed\nUnknownInA\n");
    std::string path = dir.write("main.conf", "Port 2\nInclude conf.d/*.conf\nPort 3\n");
    std::vector<std::string> seen;
    auto parser = varnel::parser::open(
        path,
        {
            {"Port", VARNEL_TYPE_LONG,
             [&](const varnel::command &line) {
                 seen.push_back(std::string(line.file()) + ":" + std::to_string(line.line()) + " " +
                                std::to_string(line.number()));
             }},
            {"Vetoed", VARNEL_TYPE_LIST, [&](const varnel::command &) { seen.push_back("ran"); }},
        });
    ASSERT_TRUE(parser);
    std::vector<std::string> checked;
    parser->check_context([&](const varnel::command &line, unsigned long) -> varnel::result {
        // Noted before the decision, so a refused command is listed too. 'Include' itself passes
        // the checker, while 'UnknownInA' does not: no option matched it, so there is nothing to
        // check.
        checked.push_back(std::string(line.name()));
        if (line.name() == "Vetoed")
            return "vetoed in " + std::string(line.file());
        return std::nullopt;
    });
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    std::string included = dir.path("conf.d/a.conf");
    EXPECT_EQ(seen, (std::vector<std::string>{path + ":1 2", included + ":1 1", path + ":3 3"}));
    EXPECT_EQ(checked, (std::vector<std::string>{"Port", "Include", "Port", "Vetoed", "Port"}));
    EXPECT_EQ(reported,
              (std::vector<Reported>{handler_message("vetoed in " + included, included, 2),
                                     {VARNEL_SEV_INFO, VARNEL_E_UNKNOWN_OPTION,
                                      "Unknown Config-Option: 'UnknownInA'", included, 3}}));
}

// ---- The context checker ----------------------------------------------------

TEST(CppContextChecker, SeesEveryCommandAndItsContext)
{
    std::vector<std::string> seen;
    auto parser = varnel::parser::from_string(
        "Open 1\nClosed 2\nOpen 3\n", "checked.conf",
        {
            {"Open", VARNEL_TYPE_LONG,
             [&](const varnel::command &line) {
                 seen.push_back("Open " + std::to_string(line.number()));
             },
             0},
            {"Closed", VARNEL_TYPE_LONG, [&](const varnel::command &) { seen.push_back("Closed"); },
             5},
        });
    ASSERT_TRUE(parser);
    // The checker receives the context number of the matching entry as its second argument. The
    // value of the line is already converted by then, as number() gives the same result here as in
    // the handler.
    parser->check_context([&](const varnel::command &line, unsigned long context) -> const char * {
        seen.push_back("check " + std::string(line.name()) + " " + std::to_string(context) + " " +
                       std::to_string(line.number()));
        // A text rejects the command and becomes the line's message; null lets the handler run.
        // 'Closed' was declared with 5, so it is checked but its handler never adds to the list.
        return context == 5 ? "not in this context" : nullptr;
    });
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(seen, (std::vector<std::string>{"check Open 0 1", "Open 1", "check Closed 5 2",
                                              "check Open 0 3", "Open 3"}));
    EXPECT_EQ(reported,
              (std::vector<Reported>{handler_message("not in this context", "checked.conf", 2)}));

    // Removed, it is asked no more.
    parser->check_context(nullptr);
    // The C parser's own field is looked at, since an owner that merely forgot its lambda would
    // leave the library calling into nothing.
    EXPECT_EQ(parser->get()->context_checker, nullptr);
}

// With shared names every candidate of a line may be rejected in turn; the
// line's message is the first rejection, intact although later ones were
// built after it.
TEST(CppContextChecker, FirstOfSeveralRejectionsIsTheLinesMessage)
{
    // Collects which candidate ran. Three entries named 'Shared' in three tables carry the
    // contexts 1, 2 and 3, so the checker can tell them apart and they are tried in the order of
    // registration.
    std::vector<std::string> ran;
    auto parser = varnel::parser::from_string(
        "Shared <<EOF\nbody\nEOF\nShared x\n", "shared.conf",
        {{"Shared", VARNEL_TYPE_LIST, [&](const varnel::command &) { ran.push_back("first"); }, 1}},
        VARNEL_SHARED_NAMES);
    ASSERT_TRUE(parser);
    ASSERT_TRUE(
        parser->register_options({{"Shared", VARNEL_TYPE_STRING,
                                   [&](const varnel::command &) { ran.push_back("second"); }, 2}}));
    ASSERT_TRUE(
        parser->register_options({{"Shared", VARNEL_TYPE_LIST,
                                   [&](const varnel::command &) { ran.push_back("third"); }, 3}}));
    parser->check_context(
        [&](const varnel::command &line, unsigned long context) -> varnel::result {
            // The size is tested before the first argument is read. For the here-document this
            // fails for all three candidates, so the line is refused; for 'Shared x' the contexts
            // 1 and 2 are refused and 3 is accepted.
            if (context == 3 && line.args().size() == 1 && line.args()[0] == "x")
                return std::nullopt; // the second line runs the third candidate
            // The context number stands at both ends of a long text, so a message that a later
            // rejection overwrote or cut short would differ from the expected one.
            return "candidate " + std::to_string(context) + " refused " + std::string(100, '-') +
                   std::to_string(context);
        });
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(ran, (std::vector<std::string>{"third"}));
    EXPECT_EQ(reported,
              (std::vector<Reported>{handler_message(
                  "candidate 1 refused " + std::string(100, '-') + "1", "shared.conf", 3)}));
}

TEST(CppContextChecker, AThrowingCheckerRejectsWithTheExceptionsText)
{
    bool ran = false;
    auto parser = varnel::parser::from_string(
        "Opt\n", "throwing.conf",
        {{"Opt", VARNEL_TYPE_LIST, [&](const varnel::command &) { ran = true; }}});
    ASSERT_TRUE(parser);
    parser->check_context([](const varnel::command &, unsigned long) -> varnel::result {
        // The return type has to be written out because no statement returns a value. The throw
        // counts as a rejection: the handler below the checker is not called and the text of the
        // exception is the message.
        throw std::invalid_argument("checker failed");
    });
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    EXPECT_FALSE(ran);
    EXPECT_EQ(reported,
              (std::vector<Reported>{handler_message("checker failed", "throwing.conf", 1)}));
}

// ---- The error handler --------------------------------------------------------

// The answer counts where the library asks for it: for a line's message.
TEST(CppErrorHandler, ReceivesEveryDiagnosticAndMayStopTheParse)
{
    // 'One', 'Two' and 'Three' are not declared and produce diagnostics of the library; 'Fail'
    // produces a line's message. The handler answers true to both kinds, which is how the test
    // tells apart the places where that answer matters.
    auto parser = varnel::parser::from_string(
        "One\nFail\nTwo\nThree\n", "errors.conf",
        {{"Fail", VARNEL_TYPE_LIST, [](const varnel::command &) { return "failed here"; }}});
    ASSERT_TRUE(parser);
    std::vector<std::string> seen;
    parser->on_error([&](const varnel::diagnostic &d) {
        // Compares the pointer in the diagnostic with the owner's, so the handler could use either
        // to reach the parser.
        EXPECT_EQ(d.parser, parser->get());
        seen.push_back(std::string(d.file()) + ":" + std::to_string(d.line()) + " " +
                       std::to_string(d.severity) + "/" + std::to_string(d.code) + " " +
                       std::string(d.message));
        return true;
    });
    EXPECT_FALSE(parser->parse());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "errors.conf:1 6/2 Unknown Config-Option: 'One'",
                        "errors.conf:2 3/0 failed here",
                    }));
    // A later parse goes on with the next line; without the handler the
    // diagnostics go to stderr again.
    parser->on_error(nullptr);
    // Cleared in the C parser as well, which is what sends the two remaining diagnostics to
    // stderr.
    EXPECT_EQ(parser->get()->error_handler, nullptr);
    StderrCapture err;
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(err.text(), "errors.conf:3: Unknown Config-Option: 'Two'\n"
                          "errors.conf:4: Unknown Config-Option: 'Three'\n");
}

TEST(CppErrorHandler, AThrowingErrorHandlerStopsTheParse)
{
    int handled = 0;
    auto parser = varnel::parser::from_string(
        "Bad\nGood\nGood\n", "stop.conf",
        {
            {"Bad", VARNEL_TYPE_LIST, [](const varnel::command &) { return "bad"; }},
            {"Good", VARNEL_TYPE_LIST, [&](const varnel::command &) { ++handled; }},
        });
    ASSERT_TRUE(parser);
    // An exception from the error handler has no line to become a message of, so it is taken as
    // the answer to stop. It does not leave parse(), which returns false instead.
    parser->on_error([](const varnel::diagnostic &) -> bool { throw std::runtime_error("no"); });
    EXPECT_FALSE(parser->parse());
    EXPECT_EQ(handled, 0);
    // The second call starts behind the 'Bad' line and finds nothing to report, so the throwing
    // handler is not called again and both 'Good' lines run.
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(handled, 2);
}

// ---- Strings and streams -------------------------------------------------------

// The text is copied: the string it came from may go before the parse.
TEST(CppStrings, ParseACopyOfTheTextWithHereDocumentsAndNoStat)
{
    std::vector<std::string> seen;
    std::optional<varnel::parser> parser;
    {
        // The body is one line of 10000 characters and must come back whole, without the newline
        // in front of the terminator. 'Name' has two blanks before its value, which are not part
        // of the text.
        std::string text = "Banner <<EOF\n" + std::string(10000, 'b') + "\nEOF\nName  last\n";
        parser = varnel::parser::from_string(
            text, "embedded defaults",
            {{"Banner", VARNEL_TYPE_STRING,
              [&](const varnel::command &line) { seen.push_back(std::string(line.text())); }},
             {"Name", VARNEL_TYPE_STRING,
              [&](const varnel::command &line) { seen.push_back(std::string(line.text())); }}});
        // Overwrites the characters in place before the string is destroyed. A parser that still
        // pointed into it would read a run of comment signs instead of the two commands.
        text.assign(text.size(), '#');
    }
    ASSERT_TRUE(parser);
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(seen, (std::vector<std::string>{std::string(10000, 'b'), "last"}));
    EXPECT_TRUE(reported.empty());
    // There is no file on disk to ask for a size, so the field stays 0, and the name given to
    // from_string is used as it is, blanks included.
    EXPECT_EQ(parser->get()->file_size, 0u);
    EXPECT_STREQ(parser->get()->file_name, "embedded defaults");
}

// An empty text still gives a parser, unlike a file that can't be opened or a null stream. The
// parse succeeds at once, not even the catch-all is called, and the line number stays at 0.
TEST(CppStrings, EmptyTextIsAnEmptyFile)
{
    int calls = 0;
    auto parser = varnel::parser::from_string(
        "", "empty", {varnel::catch_all([&](const varnel::command &) { ++calls; })});
    ASSERT_TRUE(parser);
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(parser->get()->line_number, 0);
}

struct StringIncludeCase {
    const char *title;
    std::string name;
    // The file name as the handler sees it, a blank and the text of the 'Where' line that was
    // read, in the form the handler below builds.
    std::string expected_file; // "@" stands for the current directory
};

void PrintTo(const StringIncludeCase &c, std::ostream *os)
{
    *os << c.title;
}

class CppStringIncludes : public ::testing::TestWithParam<StringIncludeCase> {};

// Two files named extra.conf exist with different contents, so the recorded text tells which one
// the Include line found. The named main.conf is never written: only the directory part of the
// name counts.
TEST_P(CppStringIncludes, ResolveAgainstTheDirectoryOfTheName)
{
    const StringIncludeCase &c = GetParam();
    TempDir dir;
    dir.write("dir/extra.conf", "Where dir\n");
    dir.write("extra.conf", "Where top\n");
    // Unset for the test, so an include path in the environment of whoever runs it can't lead the
    // lookup to another place.
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    // Both names in the cases are relative, so the directory the process runs in decides what they
    // refer to.
    CwdGuard cwd(dir.path());
    std::vector<std::string> seen;
    auto parser = varnel::parser::from_string(
        "Include extra.conf\n", c.name,
        {{"Where", VARNEL_TYPE_STRING, [&](const varnel::command &line) {
              seen.push_back(std::string(line.file()) + " " + std::string(line.text()));
          }}});
    ASSERT_TRUE(parser);
    EXPECT_TRUE(parser->parse());
    std::string expected = c.expected_file;
    // Only the case with a directory in its name has the sign, and it expects the full path; the
    // bare name has none and the include keeps the relative name 'extra.conf'. The replacement
    // can't be written in the table because the temporary directory is known only at run time.
    if (size_t at = expected.find('@'); at != std::string::npos)
        expected.replace(at, 1, dir.path());
    EXPECT_EQ(seen, (std::vector<std::string>{expected}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CppStringIncludes,
    ::testing::Values(StringIncludeCase{"relative_name", "dir/main.conf", "@/dir/extra.conf dir"},
                      StringIncludeCase{"bare_name", "main.conf", "extra.conf top"}),
    [](const auto &info) { return std::string(info.param.title); });

// The stream stays the caller's: open after the parser has gone, at the
// line after the last one read.
TEST(CppStreams, AStreamIsBorrowedAndNeverClosed)
{
    TempDir dir;
    // A pipe can't be rewound, unlike a regular file. Running all three kinds shows that the
    // parser neither needs to seek nor puts the position back on leaving.
    for (InputStream::Kind kind :
         {InputStream::Kind::regular_file, InputStream::Kind::pipe, InputStream::Kind::memory}) {
        SCOPED_TRACE(InputStream::name_of(kind));
        InputStream stream(kind, dir, "Stop here\nafter\n");
        {
            // Lives in an inner block so that it is destroyed before the stream is used again
            // below.
            auto parser = varnel::parser::from_stream(
                stream.get(), "stdin",
                {{"Stop", VARNEL_TYPE_LIST, [](const varnel::command &) { return "stop"; }}});
            ASSERT_TRUE(parser);
            EXPECT_EQ(parser->get()->file, stream.get());
            EXPECT_EQ(parser->parse_until_error(), "stop");
        }
        char line[16];
        // A successful read shows that the stream is still open, and the text shows that the
        // parser took no more than the one line it handled.
        ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
        EXPECT_STREQ(line, "after\n");
    }
}

TEST(CppStreams, ANullStreamGivesNoParser)
{
    // Captured to show that nothing is printed, in contrast to open(), which writes a message for
    // a file it can't open.
    StderrCapture err;
    EXPECT_FALSE(varnel::parser::from_stream(nullptr, "stdin").has_value());
    EXPECT_EQ(err.text(), "");
}


// ---- Typed values, bound options, the verdict --------------------------------

enum class log_level { debug, info, warning, error };

// A reader whose every option is bound to a variable: no handler bodies.
struct BoundSettings {
    // The initial values are the defaults of the options: a name that the text doesn't mention, or
    // whose line is refused, leaves its member as it stands here.
    long port = 8080;
    double ratio = 0.5;
    bool verbose = false;
    log_level level = log_level::info;
    unsigned long long body = 1024;
    std::chrono::milliseconds timeout{30000};
    std::string banner = "none";
    std::vector<std::string> hosts;

    // Lets the tests compare all settings at once, which is how
    // BadLinesAreMessagesAndChangeNothing sees that no member was touched.
    bool operator==(const BoundSettings &) const = default;

    // The entries refer to the members of this object. It must therefore stay in place and outlive
    // any parser made with them; copying the settings does not rebind the options.
    std::vector<varnel::option> options()
    {
        // The names for LogLevel stand in the order of the enumerators of log_level, 'error' as
        // the last giving log_level::error. The upper limits appear in the messages in base units:
        // 1 << 30 as 1073741824 bytes, one hour as 3600000 ms.
        return {
            varnel::bind_long("Port", port, 1, 65535),
            varnel::bind_double("Ratio", ratio, 0.0, 1.0),
            varnel::bind_bool("Verbose", verbose),
            varnel::bind_choice("LogLevel", level, {"debug", "info", "warning", "error"}),
            varnel::bind_size("MaxBody", body, 1ULL << 30),
            varnel::bind_duration("Timeout", timeout, std::chrono::hours(1)),
            varnel::bind_string("Banner", banner),
            varnel::bind_list("AllowHost", hosts),
        };
    }
};

// What a parse of text with the options of settings reported, and its
// diagnostic counts up to VARNEL_SEV_ERROR and VARNEL_SEV_WARNING.
struct BoundParse {
    std::vector<Reported> reported;
    // Counts add up over severities: errors are contained in warnings, so 9 errors and 1 warning
    // give 9 here and 10 in the next member.
    unsigned long errors = 0;
    unsigned long warnings = 0;
};

// The settings belong to the caller and keep the stored values after the parser has been destroyed
// at the end of this function.
BoundParse parse_bound(BoundSettings &settings, const std::string &text, const std::string &name)
{
    BoundParse outcome;
    auto parser = varnel::parser::from_string(text, name, settings.options());
    // Throws because the ASSERT macros of GoogleTest return without a value and can't be used in a
    // function that returns one.
    if (!parser)
        throw std::runtime_error("no parser");
    record_diagnostics(*parser, outcome.reported);
    EXPECT_TRUE(parser->parse());
    outcome.errors = parser->diagnostic_count(VARNEL_SEV_ERROR);
    outcome.warnings = parser->diagnostic_count(VARNEL_SEV_WARNING);
    return outcome;
}

TEST(CppBoundOptions, GoodLinesStoreEveryKind)
{
    BoundSettings settings;
    BoundParse parse = parse_bound(
        settings,
        "Port 443\nRatio 0.25\nVerbose on\nLogLevel error\nMaxBody 4m\nTimeout 90s\n"
        "Banner <<EOF\nHello\nthere\nEOF\nAllowHost a b\nAllowHost c\n",
        "good.conf");
    EXPECT_TRUE(parse.reported.empty());
    EXPECT_EQ(parse.warnings, 0u);
    // 4m is 4 times 1024 squared, that is 4194304, and 90s is stored as 90000 ms. The
    // here-document gives a banner with a line break, and the second AllowHost line appends to the
    // list instead of replacing it.
    const BoundSettings expected{443,        0.25, true, log_level::error, 4ULL << 20,
                                 std::chrono::seconds(90), "Hello\nthere", {"a", "b", "c"}};
    EXPECT_TRUE(settings == expected);
}

// A bound list takes every item of a line, empty quotes as an empty item, on
// a parser made without VARNEL_ALL_ARGUMENTS: in the table the parser is made
// with, and in one registered later.
TEST(CppBoundOptions, ListTakesEveryItem)
{
    // Eighteen items, the second one empty: it must keep its place, so that neither the count nor
    // the order of the others shifts.
    const std::vector<std::string> items = {"a", "", "b", "c", "d", "e", "f", "g", "h", "i",
                                            "j", "k", "l", "m", "n", "o", "p", "q"};
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered" : "first table");
        // New for each round, because a bound list appends and would otherwise still hold the
        // items of the round before.
        std::vector<std::string> hosts;
        long port = 0;
        std::vector<varnel::option> first = {varnel::bind_long("Port", port, 1, 65535)};
        if (!registered)
            first.push_back(varnel::bind_list("AllowHost", hosts));
        // The vector is passed as a copy here; the bindings inside still refer to port and hosts
        // of this round.
        auto parser = varnel::parser::from_string(
            "Port 1\nAllowHost a \"\" b c d e f g h i j k l m n o p q\n", "list.conf", first);
        ASSERT_TRUE(parser);
        if (registered) {
            ASSERT_TRUE(parser->register_options({varnel::bind_list("AllowHost", hosts)}));
        }
        EXPECT_TRUE(parser->parse());
        EXPECT_EQ(hosts, items);
    }
}

TEST(CppBoundOptions, BadLinesAreMessagesAndChangeNothing)
{
    BoundSettings settings;
    // Each line is refused for its own reason. '2h' is a valid duration but 7200000 ms exceeds the
    // limit of 3600000, '1e6' is not plain digits with a unit letter, and '0x' is a prefix without
    // digits.
    BoundParse parse = parse_bound(
        settings,
        "Port 0x\nRatio -1\nVerbose 2\nLogLevel loud\nMaxBody 1e6\nTimeout 2h\n"
        "Banner one two\nAllowHost\nBanner\nPort 1 2\n",
        "bad.conf");
    const std::vector<Reported> expected = {
        handler_message("Option 'Port', argument 1 '0x': expected an integer from 1 to 65535",
                        "bad.conf", 1),
        handler_message("Option 'Ratio', argument 1 '-1': expected a number from 0 to 1",
                        "bad.conf", 2),
        handler_message("Option 'Verbose', argument 1 '2': expected on, off, yes, no, true, "
                        "false, 1 or 0",
                        "bad.conf", 3),
        handler_message("Option 'LogLevel', argument 1 'loud': expected one of debug, info, "
                        "warning, error",
                        "bad.conf", 4),
        handler_message("Option 'MaxBody', argument 1 '1e6': expected a size of at most "
                        "1073741824 bytes (digits, then k, m, g or t for 1024^1 to 1024^4)",
                        "bad.conf", 5),
        handler_message("Option 'Timeout', argument 1 '2h': expected a duration of at most "
                        "3600000 ms (digits, then ms, s, m, h or d; seconds without)",
                        "bad.conf", 6),
        handler_message("Option 'Banner': expected 1 argument, found 2", "bad.conf", 7),
        handler_message("Option 'AllowHost': expected at least 1 argument, found 0", "bad.conf",
                        8),
        {VARNEL_SEV_WARNING, VARNEL_E_MISSING_ARGUMENT, "Missing argument to option 'Banner'",
         "bad.conf", 9},
        handler_message("Option 'Port': expected 1 argument, found 2", "bad.conf", 10),
    };
    EXPECT_EQ(parse.reported, expected);
    EXPECT_EQ(parse.errors, 9u);
    EXPECT_EQ(parse.warnings, 10u);
    EXPECT_TRUE(settings == BoundSettings());
}

TEST(CppTypedValues, CheckedGivesTheValueOrTheMessageALambdaReturns)
{
    std::string host;
    long port = 0;
    auto parser = varnel::parser::from_string(
        "Listen 0.0.0.0 8080\nListen ::1 http\nListen x\n", "listen.conf",
        {{"Listen", VARNEL_TYPE_LIST, [&](const varnel::command &line) -> varnel::result {
              // Checked first, since the argument read next exists only if there are two. 'Listen
              // x' leaves here with the message about the count and never gets to the number.
              if (varnel::result wrong = line.expect_args(2, 2))
                  return wrong;
              // Arguments are indexed from 0 while messages count from 1, so index 1 is reported
              // as 'argument 2'. The other two numbers are the accepted range.
              varnel::checked<long> number = line.arg_long(1, 1, 65535);
              if (!number)
                  return number.error();
              // Both variables are set only after both checks have passed. The line with 'http'
              // thus leaves the host of the first line in place instead of pairing a new host with
              // an old port.
              host = line.args()[0];
              port = *number;
              return std::nullopt;
          }}});
    ASSERT_TRUE(parser);
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    // Still the value of the first line, the only one of the three that was accepted.
    EXPECT_EQ(host, "0.0.0.0");
    EXPECT_EQ(port, 8080);
    const std::vector<Reported> expected = {
        handler_message("Option 'Listen', argument 2 'http': expected an integer from 1 to 65535",
                        "listen.conf", 2),
        handler_message("Option 'Listen': expected 2 arguments, found 1", "listen.conf", 3),
    };
    EXPECT_EQ(reported, expected);
}

TEST(CppTypedValues, ValueThrowsTheMessageWhichBecomesTheLines)
{
    long port = 0;
    std::chrono::milliseconds delay{0};
    auto parser = varnel::parser::from_string(
        "Port 99999\nDelay 250ms\nPort 80\n", "throws.conf",
        {{"Port", VARNEL_TYPE_LIST,
          [&](const varnel::command &line) { port = line.arg_long(0, 1, 65535).value(); }},
         {"Delay", VARNEL_TYPE_LIST,
          [&](const varnel::command &line) { delay = line.arg_duration(0).value(); }}});
    ASSERT_TRUE(parser);
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    // The refused 99999 was never assigned, because value() throws before the assignment takes
    // place; the 80 comes from the third line, which is handled as usual.
    EXPECT_EQ(port, 80);
    EXPECT_EQ(delay, std::chrono::milliseconds(250));
    const std::vector<Reported> expected = {handler_message(
        "Option 'Port', argument 1 '99999': expected an integer from 1 to 65535", "throws.conf",
        1)};
    EXPECT_EQ(reported, expected);
    // Outside a handler nothing turns the exception into a message, so it reaches the caller under
    // its own type.
    EXPECT_THROW(varnel::checked<int>::refused("no").value(), varnel::argument_error);
}

TEST(CppVerdict, SuggestionsOnTheParserAndInTheReport)
{
    long port = 0;
    auto parser = varnel::parser::from_string("Prot 80\n", "typo.conf",
                                              {varnel::bind_long("Port", port)},
                                              VARNEL_SUGGEST_OPTIONS);
    ASSERT_TRUE(parser);
    // The parser can be asked before anything is parsed, and a name that differs only in case is
    // matched to the declared spelling. 'Colour' resembles nothing declared and gives no
    // suggestion.
    EXPECT_EQ(parser->suggest_option("port"), std::optional<std::string_view>("Port"));
    EXPECT_EQ(parser->suggest_option("Colour"), std::nullopt);
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    EXPECT_TRUE(parser->parse());
    const std::vector<Reported> expected = {
        {VARNEL_SEV_INFO, VARNEL_E_UNKNOWN_OPTION,
         "Unknown Config-Option: 'Prot' (did you mean 'Port'?)", "typo.conf", 1}};
    EXPECT_EQ(reported, expected);
    // An unknown option is merely informational, so it is not counted up to warning level but is
    // counted up to info level. A program that judges a file by its warnings would accept this
    // one.
    EXPECT_EQ(parser->diagnostic_count(VARNEL_SEV_WARNING), 0u);
    EXPECT_EQ(parser->diagnostic_count(VARNEL_SEV_INFO), 1u);
}

// ---- Origins, required options, text and values written back ----------------------

// Defaults before the file, an override after it; where each option was
// set, the missing ones reported, and the lambdas of the owner reached from
// the text's lines.
TEST(CppOperations, TextOriginsAndRequiredOptions)
{
    long port = 0;
    std::string user;
    auto parser = varnel::parser::from_string(
        "Port 8080\nUser daemon\n", "app.conf",
        {varnel::bind_long("Port", port, 1, 65535), varnel::bind_string("User", user)});
    ASSERT_TRUE(parser);
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported);
    // The bound variable takes the value of the last line parsed, so the order of the three calls
    // decides the precedence: 80, then 8080 from the parser's own text, then 9090.
    EXPECT_TRUE(parser->parse_text("Port 80\n", "<defaults>"));
    EXPECT_TRUE(parser->parse());
    // The text has no newline at its end and its line is still handled.
    EXPECT_TRUE(parser->parse_text("Port 9090", "-o"));
    EXPECT_EQ(port, 9090);
    const varnel::origin listen = parser->times_set("Port");
    // One setting from each of the three sources; file and line are those of the latest, the '-o'
    // text, not of the first.
    EXPECT_EQ(listen.count, 3);
    EXPECT_EQ(listen.file, "-o");
    EXPECT_EQ(listen.line, 1);
    const varnel::origin nowhere = parser->times_set("Group");
    EXPECT_EQ(nowhere.count, 0);
    EXPECT_TRUE(nowhere.file.empty());
    EXPECT_EQ(nowhere.line, 0);
    // Returns how many of the names are not set and reports each in the order asked. The
    // diagnostics carry 'app.conf' and 2, the last line of the parser's own text, although '-o'
    // was parsed after it.
    EXPECT_EQ(parser->require_options({"Port", "Group", "User", "Home"}), 2);
    const std::vector<Reported> expected = {
        {VARNEL_SEV_ERROR, VARNEL_E_MISSING_ARGUMENT, "Option 'Group' is required but not set",
         "app.conf", 2},
        {VARNEL_SEV_ERROR, VARNEL_E_MISSING_ARGUMENT, "Option 'Home' is required but not set",
         "app.conf", 2}};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(parser->diagnostic_count(VARNEL_SEV_ERROR), 2u);
}

// A stop that the error handler asks in the text is false.
TEST(CppOperations, ParseTextIsFalseWhenStopped)
{
    // The parser's own text is empty, as only its options and its error handler are wanted for
    // parse_text.
    auto parser = varnel::parser::from_string(
        "", "app.conf", {{"Refused", VARNEL_TYPE_LIST, [](const varnel::command &) {
                              return "refused";
                          }}});
    ASSERT_TRUE(parser);
    std::vector<Reported> reported;
    record_diagnostics(*parser, reported, true);
    EXPECT_FALSE(parser->parse_text("Refused 1\nRefused 2\n", "text"));
    // A single entry: the recorder answers true for the first line, so the second is not handled
    // any more. The diagnostic names the label given to parse_text, not 'app.conf'.
    EXPECT_EQ(reported, (std::vector<Reported>{handler_message("refused", "text", 1)}));
}

TEST(CppOperations, QuoteArg)
{
    EXPECT_EQ(varnel::quote_arg("plain"), std::optional<std::string>("plain"));
    EXPECT_EQ(varnel::quote_arg("two words"), std::optional<std::string>("\"two words\""));
    // Inside the quotes a double quote and a backslash each get a backslash in front, while the
    // comment sign needs only the quotes.
    EXPECT_EQ(varnel::quote_arg("say \"hi\" \\ #"),
              std::optional<std::string>("\"say \\\"hi\\\" \\\\ #\""));
    // An empty optional tells that the value can't be written: the empty string, a line break and
    // a NUL character are refused, so a caller has to check before using the result.
    EXPECT_EQ(varnel::quote_arg(""), std::nullopt);
    EXPECT_EQ(varnel::quote_arg("a\nb"), std::nullopt);
    // The length is passed along because a view made from the bare literal would end at the NUL
    // and hold just 'nul', which is quotable.
    EXPECT_EQ(varnel::quote_arg(std::string_view("nul\0inside", 11)), std::nullopt);
}

} // namespace
