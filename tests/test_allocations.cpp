// The short road of a line.  The parse loops reuse one block per parser for
// the command of every line: a file costs the same allocations whatever its
// number of lines, at the top level and in an included file; the commands
// built there are the commands varnel_set_command builds; a block that cannot
// be had, or that is in use by an outer line of the same parser, leaves the
// line to malloc'd texts.  The option search compares names itself only
// while the parser's comparison is the library's strncmp: it finds what
// strncmp finds, and an application's own comparison is called as before.
// The suite links the library's objects with the allocator calls wrapped
// (allocation_control.hpp); the test's own code allocates only through
// operator new while counting.
#include "allocation_control.hpp"
#include "test_support.hpp"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using namespace varnel_test;
namespace allocations = varnel_test::allocations;

namespace {

// What a handler or the context checker saw of one command.
struct Seen {
    std::string name;
    int arg_count;
    std::vector<std::optional<std::string>> slots; // all 16
    std::optional<std::string> text;
    long number;
    double real;

    bool operator==(const Seen &) const = default;
};

std::optional<std::string> maybe(const char *text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

Seen seen_of(const varnel_command *command)
{
    Seen seen{command->name, command->arg_count, {}, maybe(command->data.text),
              command->data.number, command->data.real};
    for (int slot = 0; slot < VARNEL_ARG_SLOTS; ++slot)
        seen.slots.push_back(command->data.args ? maybe(command->data.args[slot]) : std::nullopt);
    return seen;
}

struct Recorder {
    std::vector<Seen> handled;
    std::vector<Seen> checked;
};

const char *record(varnel_command *command, void *user_context)
{
    static_cast<Recorder *>(user_context)->handled.push_back(seen_of(command));
    return nullptr;
}

const char *check(varnel_command *command, unsigned long)
{
    static_cast<Recorder *>(command->user_context)->checked.push_back(seen_of(command));
    return nullptr;
}

const varnel_option typed_table[] = {
    {"List", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"String", VARNEL_TYPE_STRING, record, nullptr, 0},
    {"Long", VARNEL_TYPE_LONG, record, nullptr, 0},
    {"Toggle", VARNEL_TYPE_TOGGLE, record, nullptr, 0},
    {"Double", VARNEL_TYPE_DOUBLE, record, nullptr, 0},
    {"Raw", VARNEL_TYPE_RAW, record, nullptr, 0},
    {"AnyName", VARNEL_TYPE_ANY_NAME, record, nullptr, 0},
    {"", VARNEL_TYPE_ANY_NAME, record, nullptr, 0}, // catch-all
};

// Option lines of every kind the loop meets, none with a here-document:
// every type, quotes, escapes, comments, substitution, continuation, a
// remainder, an unknown name (the catch-all).
const std::vector<std::string> &varied_lines()
{
    static const std::vector<std::string> lines = {
        "List alpha \"two words\" ${VA_HOME}/x 12345\n",
        "String 'single quoted' # comment\n",
        "Long 0x1F\n",
        "Toggle on\n",
        "Double 2.5e3\n",
        "Raw  a  b # kept in the raw text\n",
        "AnyName ${VA_UNSET:-fallback} a\\ b\n",
        "SomethingElse caught by the catch-all\n",
        "List w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17\n",
        "List continued \\\n  on the next line\n",
    };
    return lines;
}

// count option lines of those kinds, with an empty line and a comment line
// after each round of them.
std::string repeated_lines(size_t count)
{
    std::string content;
    for (size_t i = 0; i < count; ++i) {
        content += varied_lines()[i % varied_lines().size()];
        if (i % varied_lines().size() == varied_lines().size() - 1)
            content += "\n   # a comment line\n";
    }
    return content;
}

// Allocations and frees of one whole parse of path: create, loop, cleanup.
struct Counted {
    long allocated;
    long freed;
    size_t handled;
};

Counted count_parse(const std::string &path)
{
    Recorder recorder;
    allocations::reset();
    varnel_parser *parser = varnel_create(path.c_str(), typed_table, &recorder, 0);
    EXPECT_NE(parser, nullptr) << path;
    if (!parser)
        return {};
    EXPECT_EQ(varnel_command_loop(parser), 1);
    varnel_cleanup(parser);
    return {allocations::allocated(), allocations::freed(), recorder.handled.size()};
}

class Allocations : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard home{"VA_HOME", "/home/tester"};
    EnvGuard unset{"VA_UNSET", std::nullopt};
    EnvGuard long_value{"VA_LONG", std::string(5000, 'L')};
    EnvGuard include_path{"VN_INCLUDEPATH", std::nullopt};
};

// ---- The steady state ----------------------------------------------------------

TEST_F(Allocations, TopLevelLoopCostsTheSameForTenAndTenThousandLines)
{
    const Counted ten = count_parse(dir.write("ten.conf", repeated_lines(10)));
    const Counted many = count_parse(dir.write("many.conf", repeated_lines(10000)));
    EXPECT_EQ(ten.handled, 10u);
    EXPECT_EQ(many.handled, 10000u);
    EXPECT_EQ(many.allocated, ten.allocated);
    EXPECT_EQ(ten.freed, ten.allocated);
    EXPECT_EQ(many.freed, many.allocated);
}

TEST_F(Allocations, IncludedFileCostsTheSameForTenAndTenThousandLines)
{
    dir.write("ten/inc.conf", repeated_lines(10));
    dir.write("many/inc.conf", repeated_lines(10000));
    const Counted ten = count_parse(dir.write("ten/app.conf", "Include inc.conf\n"));
    const Counted many = count_parse(dir.write("many/app.conf", "Include inc.conf\n"));
    EXPECT_EQ(ten.handled, 10u);
    EXPECT_EQ(many.handled, 10000u);
    EXPECT_EQ(many.allocated, ten.allocated);
    EXPECT_EQ(many.freed, many.allocated);
}

// The application's own loop over varnel_get_next_line and
// varnel_handle_command reuses the block too.
TEST_F(Allocations, ApplicationLoopCostsNothingPerLine)
{
    Recorder recorder;
    ParserPtr parser = open_parser(dir.write("app.conf", repeated_lines(1000)), typed_table,
                                   &recorder);
    ASSERT_TRUE(parser);
    char line[VARNEL_LINE_SIZE];
    ASSERT_EQ(varnel_get_next_line(line, sizeof line, parser.get()), 0);
    varnel_handle_command(parser.get(), line); // the first line makes the block
    allocations::reset();
    while (varnel_get_next_line(line, sizeof line, parser.get()) == 0)
        varnel_handle_command(parser.get(), line);
    EXPECT_EQ(allocations::allocated(), 0);
    EXPECT_EQ(recorder.handled.size(), 1000u);
}

// A here-document body is what a line may still allocate: each body costs
// the same.  (Its buffer is shrunk by realloc, which the count takes for an
// allocation without a free; leaks are the memory checkers' to find.)
TEST_F(Allocations, HereDocumentBodiesCostTheSameEachAndAreReleased)
{
    std::vector<Counted> counted;
    std::string content;
    for (int bodies = 1; bodies <= 3; ++bodies) {
        content += "String <<EOF\nbody\nEOF\n";
        counted.push_back(count_parse(dir.write(std::to_string(bodies) + ".conf", content)));
        EXPECT_EQ(counted.back().handled, static_cast<size_t>(bodies));
    }
    EXPECT_GT(counted[1].allocated, counted[0].allocated);
    EXPECT_EQ(counted[2].allocated - counted[1].allocated,
              counted[1].allocated - counted[0].allocated);
}

// An application's own commands stay malloc'd: the slot array and one text
// for each argument and copy, all released by varnel_free_command.
TEST_F(Allocations, SetCommandAllocatesWhatFreeCommandReleases)
{
    ParserPtr parser = open_parser(dir.write("app.conf", ""), typed_table);
    ASSERT_TRUE(parser);
    struct Expected {
        const varnel_option *option;
        const char *args;
        long allocations;
    };
    for (const Expected &e : {Expected{&typed_table[0], " a b c\n", 4},
                              Expected{&typed_table[1], " \"a b\"\n", 3},
                              Expected{&typed_table[5], " a b\n", 4}}) {
        std::string args = e.args;
        varnel_command command{};
        allocations::reset();
        varnel_set_command(parser.get(), e.option, args.data(), &command);
        EXPECT_EQ(allocations::allocated(), e.allocations) << e.option->name;
        varnel_free_command(&command);
        EXPECT_EQ(allocations::freed(), e.allocations) << e.option->name;
    }
}

// ---- The same commands as varnel_set_command builds ------------------------------

// The line's argument text as varnel_handle_command cuts it: the rest after
// the name.
std::string argument_text(const std::string &line)
{
    size_t name_end = line.find_first_of(" \t\n");
    return name_end == std::string::npos ? std::string() : line.substr(name_end);
}

const varnel_option *option_named(const std::string &name)
{
    for (const varnel_option &option : typed_table)
        if (name == option.name)
            return &option;
    return &typed_table[std::size(typed_table) - 1];
}

// What varnel_set_command gives for line, with current_option_name set by
// handling the line first.
Seen built_by_set_command(varnel_parser *parser, const std::string &line)
{
    std::string copy = line;
    varnel_handle_command(parser, copy.data());
    std::string args = argument_text(line);
    varnel_command command{};
    varnel_set_command(parser, option_named(line.substr(0, line.find(' '))), args.data(),
                       &command);
    Seen seen = seen_of(&command);
    varnel_free_command(&command);
    return seen;
}

struct SameCase {
    const char *title;
    std::string line;
};

void PrintTo(const SameCase &c, std::ostream *os)
{
    *os << c.title;
}

class SameCommands : public Allocations, public ::testing::WithParamInterface<SameCase> {};

TEST_P(SameCommands, LoopAndCheckerSeeWhatSetCommandBuilds)
{
    const std::string &line = GetParam().line;
    Recorder recorder;
    ParserPtr parser = open_parser(dir.write("app.conf", line), typed_table, &recorder);
    ASSERT_TRUE(parser);
    varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT, reinterpret_cast<varnel_hook>(check));
    ASSERT_EQ(varnel_command_loop(parser.get()), 1);
    ASSERT_EQ(recorder.handled.size(), 1u);
    ASSERT_EQ(recorder.checked.size(), 1u);
    EXPECT_EQ(recorder.checked[0], recorder.handled[0]);

    Recorder unused;
    ParserPtr reference = open_parser(dir.write("reference.conf", ""), typed_table, &unused);
    ASSERT_TRUE(reference);
    EXPECT_EQ(recorder.handled[0], built_by_set_command(reference.get(), line));
}

// V holds 5000 characters, so each ${V} is cut to 4064: with fifteen of them
// and a long remainder a command holds the most text a line can give it.
std::string fullest_line(const std::string &name)
{
    std::string line = name;
    for (int i = 0; i < 15; ++i)
        line += " ${VA_LONG}";
    line += " " + std::string(VARNEL_LINE_SIZE - 2 - line.size() - 1, 'r');
    return line + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SameCommands,
    ::testing::Values(
        SameCase{"list_with_quotes_and_substitution",
                 "List alpha \"two words\" ${VA_HOME}/x 12345\n"},
        SameCase{"string_quoted_with_comment", "String 'a b' # c\n"},
        SameCase{"long_hex", "Long 0x1F tail\n"},
        SameCase{"toggle", "Toggle Yes\n"},
        SameCase{"double", "Double 1e3\n"},
        SameCase{"raw_keeps_the_comment", "Raw  a  b # c\n"},
        SameCase{"any_name", "AnyName a\\ b ${VA_UNSET:-d}\n"},
        SameCase{"catch_all", "Elsewhere x\n"},
        SameCase{"seventeen_words_remainder",
                 "List w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17  \n"},
        SameCase{"empty_quotes_then_remainder", "List a \"\" b\n"},
        SameCase{"unclosed_quote", "List \"abc def\n"},
        SameCase{"unbalanced_brace", "List x${VA_HOME\n"},
        SameCase{"word_longer_than_an_argument",
                 "List " + std::string(VARNEL_VALUE_SIZE + 20, 'w') + "\n"},
        SameCase{"fullest_raw_line", fullest_line("Raw")},
        SameCase{"fullest_string_line", fullest_line("String")}),
    [](const auto &info) { return std::string(info.param.title); });

// ---- When the block cannot be used ------------------------------------------------

// The first line's block cannot be allocated: that line is handled with
// malloc'd texts, the next one gets the block.
TEST_F(Allocations, BlockOutOfMemoryFallsBackToMallocForThatLine)
{
    Recorder recorder;
    ParserPtr parser = open_parser(
        dir.write("app.conf", "List one \"two words\"\nList three ${VA_HOME}\n"), typed_table,
        &recorder);
    ASSERT_TRUE(parser);
    allocations::fail_nth(1);
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    EXPECT_TRUE(allocations::failure_injected());
    allocations::reset();
    ASSERT_EQ(recorder.handled.size(), 2u);
    EXPECT_EQ(recorder.handled[0].slots[0], "one");
    EXPECT_EQ(recorder.handled[0].slots[1], "two words");
    EXPECT_EQ(recorder.handled[1].slots[0], "three");
    EXPECT_EQ(recorder.handled[1].slots[1], "/home/tester");
}

// A handler that handles a line of its own parser while its command lives in
// the block: the inner line's command goes elsewhere, and the outer command
// is untouched.
struct Nested {
    varnel_parser *parser = nullptr;
    std::vector<std::string> inner;
    std::vector<std::string> outer_after;
};

const char *record_inner(varnel_command *command, void *user_context)
{
    auto *nested = static_cast<Nested *>(user_context);
    for (int i = 0; i < command->arg_count; ++i)
        nested->inner.push_back(command->data.args[i]);
    return nullptr;
}

const char *handle_a_line_inside(varnel_command *command, void *user_context)
{
    auto *nested = static_cast<Nested *>(user_context);
    char line[] = "Inner x y z\n";
    varnel_handle_command(command->parser, line);
    for (int i = 0; i < command->arg_count; ++i)
        nested->outer_after.push_back(command->data.args[i]);
    return nullptr;
}

TEST_F(Allocations, LineHandledInsideAHandlerLeavesTheOuterCommandIntact)
{
    const varnel_option table[] = {
        {"Outer", VARNEL_TYPE_LIST, handle_a_line_inside, nullptr, 0},
        {"Inner", VARNEL_TYPE_LIST, record_inner, nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    Nested nested;
    ParserPtr parser = open_parser(dir.write("app.conf", "Outer a b\n"), table, &nested);
    ASSERT_TRUE(parser);
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    EXPECT_EQ(nested.inner, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(nested.outer_after, (std::vector<std::string>{"a", "b"}));
}

// A line longer than a line buffer, handed in by the application, is more
// than the block is reckoned for: its command is malloc'd and complete.
TEST_F(Allocations, ApplicationLineLongerThanALineBufferIsHandledWhole)
{
    Recorder recorder;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), typed_table, &recorder);
    ASSERT_TRUE(parser);
    std::string tail;
    for (int i = 0; i < 2000; ++i)
        tail += " t" + std::to_string(i);
    std::string line = "Raw" + tail + "\n";
    ASSERT_GT(line.size(), 2u * VARNEL_LINE_SIZE);
    EXPECT_EQ(varnel_handle_command(parser.get(), line.data()), nullptr);
    ASSERT_EQ(recorder.handled.size(), 1u);
    EXPECT_EQ(recorder.handled[0].text, tail + "\n");
    EXPECT_EQ(recorder.handled[0].arg_count, 16);
    EXPECT_EQ(recorder.handled[0].slots[15], tail.substr(tail.find(" t15 ") + 1) + "\n");
}

// ---- The option search -------------------------------------------------------

// strncmp, reached through a function of the test's own: the parser then
// takes it for an application's comparison.
int compare_like_strncmp(const char *a, const char *b, size_t n)
{
    return std::strncmp(a, b, n);
}

struct SearchCase {
    const char *title;
    std::string line;
    std::string name; // the command's: the entry's, or the line's for the catch-all
};

void PrintTo(const SearchCase &c, std::ostream *os)
{
    *os << c.title;
}

const std::string name32 = "N" + std::string(31, 'x');
const std::string name34 = name32 + "yz";

// Names that agree on a prefix, longer than 32 bytes, with bytes from 0x80.
const varnel_option search_table[] = {
    {"Includ", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"Port", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"PortRange", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"Por", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"\xc3\xa9t\xc3\xa9", VARNEL_TYPE_LIST, record, nullptr, 0},
    {name34.c_str(), VARNEL_TYPE_LIST, record, nullptr, 0},
    {"", VARNEL_TYPE_ANY_NAME, record, nullptr, 0},
};

class NameSearch : public Allocations, public ::testing::WithParamInterface<SearchCase> {};

// The same entry, and so the same command, whether the library compares the
// names or strncmp is called for every entry.  A line's name of more than 32
// characters never reaches the search (Lines.LongNameIsReportedAndNotHandled).
TEST_P(NameSearch, FindsWhatStrncmpFinds)
{
    const std::string path = dir.write("app.conf", GetParam().line);
    std::vector<Seen> seen[2];
    for (int through_call = 0; through_call < 2; ++through_call) {
        Recorder recorder;
        ParserPtr parser = open_parser(path, search_table, &recorder);
        ASSERT_TRUE(parser);
        if (through_call)
            parser->compare_names = compare_like_strncmp;
        ASSERT_EQ(varnel_command_loop(parser.get()), 1);
        seen[through_call] = recorder.handled;
    }
    EXPECT_EQ(seen[0], seen[1]);
    ASSERT_EQ(seen[0].size(), 1u);
    EXPECT_EQ(seen[0][0].name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameSearch,
    ::testing::Values(
        SearchCase{"exact", "Port 1\n", "Port"},
        SearchCase{"longer_entry_shares_the_prefix", "PortRange 1\n", "PortRange"},
        SearchCase{"shorter_entry_is_a_prefix", "Por 1\n", "Por"},
        SearchCase{"prefix_of_no_entry", "Po 1\n", "Po"},
        SearchCase{"longer_than_every_entry", "PortRangeX 1\n", "PortRangeX"},
        SearchCase{"builtin_prefix", "Includ x\n", "Includ"},
        SearchCase{"case_differs", "port 1\n", "port"},
        SearchCase{"high_bytes", "\xc3\xa9t\xc3\xa9 1\n", "\xc3\xa9t\xc3\xa9"},
        SearchCase{"thirty_two_bytes_of_a_longer_entry", name32 + " 1\n", name34},
        SearchCase{"thirty_one_bytes", name32.substr(0, 31) + " 1\n", name32.substr(0, 31)}),
    [](const auto &info) { return std::string(info.param.title); });

// An application's comparison is called for each entry in order, with the
// bound 32, up to the match.
struct ComparisonCall {
    std::string line_name;
    std::string entry_name;
    size_t bound;

    bool operator==(const ComparisonCall &) const = default;
};

std::vector<ComparisonCall> comparison_calls;

int logging_compare(const char *a, const char *b, size_t n)
{
    comparison_calls.push_back({a, b, n});
    return std::strncmp(a, b, n);
}

TEST_F(Allocations, ApplicationComparisonIsCalledForEveryEntryUpToTheMatch)
{
    Recorder recorder;
    ParserPtr parser = open_parser(dir.write("app.conf", "Por 1\n"), search_table, &recorder);
    ASSERT_TRUE(parser);
    parser->compare_names = logging_compare;
    comparison_calls.clear();
    ASSERT_EQ(varnel_command_loop(parser.get()), 1);
    const std::vector<ComparisonCall> expected = {
        {"Por", "Include", 32}, {"Por", "IncludePath", 32}, {"Por", "Includ", 32},
        {"Por", "Port", 32},    {"Por", "PortRange", 32},   {"Por", "Por", 32},
    };
    EXPECT_EQ(comparison_calls, expected);
    ASSERT_EQ(recorder.handled.size(), 1u);
    EXPECT_EQ(recorder.handled[0].name, "Por");
}

} // namespace
