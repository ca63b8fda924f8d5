// Argument tokenizer and environment substitution: word rules, comments, the
// flags, the length limits, ${...} references and the "Unbalanced '{'"
// diagnostic.  Running out of memory is tested in test_out_of_memory.cpp.
#include "test_support.hpp"

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace varnel_test;

namespace {

constexpr unsigned long no_env = VARNEL_NO_ENV_EXPANSION;
constexpr unsigned long no_comments = VARNEL_NO_TRAILING_COMMENTS;

const std::string home = "/home/tester";
const std::string long_value(5000, 'L');
// Leaves room for exactly four more characters in a substitution result.
const std::string fill_value(4060, 'F');

// The variables the cases refer to, set or unset for every test, and a
// parser on a small real file.
class TokenizeTest : public ::testing::Test {
protected:
    ParserPtr open(unsigned long flags = 0)
    {
        ParserPtr parser = open_parser(dir_.write("app.conf", "Option value\n"), nullptr,
                                       nullptr, flags);
        if (parser)
            log_.install(parser.get());
        return parser;
    }

    TempDir dir_;
    DiagnosticLog log_;

private:
    EnvGuard home_{"VT_HOME", home};
    EnvGuard unset_a_{"VT_A", std::nullopt};
    EnvGuard unset_b_{"VT_B", std::nullopt};
    EnvGuard empty_{"VT_EMPTY", ""};
    EnvGuard v_{"VT_V", "v"};
    EnvGuard blank_in_name_{"VT_A B", "spaced"};
    EnvGuard blank_in_value_{"VT_SPACED", "x y"};
    EnvGuard reference_in_value_{"VT_NESTED", "${VT_HOME}"};
    EnvGuard utf8_value_{"VT_UTF8", "grüße"};
    EnvGuard long_value_{"VT_LONG", long_value};
    EnvGuard fill_value_{"VT_FILL", fill_value};
};

// ---- varnel_read_arg: successive calls on one text ------------------------

struct Step {
    std::optional<std::string> result;
    size_t cursor; // offset of the cursor after the call
};

struct ReadCase {
    const char *name;
    std::string text;
    unsigned long flags;
    std::vector<Step> steps;
    // The text after the last call, terminators written into it included;
    // nullopt when the text must be unchanged.
    std::optional<std::string> text_after;
};

void PrintTo(const ReadCase &row, std::ostream *out)
{
    *out << row.name;
}

std::string repeated(size_t count, char c)
{
    return std::string(count, c);
}

std::string repeated(size_t count, const std::string &text)
{
    std::string copies;
    for (size_t i = 0; i < count; ++i)
        copies += text;
    return copies;
}

const std::vector<ReadCase> read_cases = {
    // Word rules.
    {"TwoWordsThenEnd", "abc def\n", 0, {{"abc", 3}, {"def", 7}, {std::nullopt, 8}}, {}},
    {"LeadingBlanksSkipped", "   abc", 0, {{"abc", 6}, {std::nullopt, 6}}, {}},
    {"EveryPosixBlankSeparates", "a\tb\rc\vd\fe\n", 0,
     {{"a", 1}, {"b", 3}, {"c", 5}, {"d", 7}, {"e", 9}, {std::nullopt, 10}}, {}},
    {"DoubleQuotesGroup", "\"a b\" c", 0, {{"a b", 5}, {"c", 7}, {std::nullopt, 7}}, {}},
    {"SingleQuotesGroup", "'a b'", 0, {{"a b", 5}, {std::nullopt, 5}}, {}},
    {"QuotesInsideAWord", "a\"b c\"d", 0, {{"ab cd", 7}}, {}},
    {"SingleQuoteInsideDoubleQuotes", "\"it's\"", 0, {{"it's", 6}}, {}},
    {"DoubleQuotesInsideSingleQuotes", "'say \"hi\"'", 0, {{"say \"hi\"", 10}}, {}},
    {"EscapedBlankJoins", "a\\ b", 0, {{"a b", 4}}, {}},
    {"EscapedQuoteIsLiteral", "\\\"a", 0, {{"\"a", 3}}, {}},
    {"EscapedBackslash", "a\\\\b", 0, {{"a\\b", 4}}, {}},
    {"BackslashWorksInsideSingleQuotes", "'a\\'b'", 0, {{"a'b", 6}}, {}},
    {"TrailingBackslashKept", "a\\", 0, {{"a\\", 2}, {std::nullopt, 2}}, {}},
    {"EscapedNewlineIsLiteral", "a\\\n", 0, {{"a\n", 3}}, {}},
    {"UnclosedQuoteTakesLineEnding", "\"abc def\n", 0, {{"abc def\n", 9}, {std::nullopt, 9}},
     {}},
    {"EmptyQuotesGiveNullOnTheBlank", "\"\" x\n", 0,
     {{std::nullopt, 2}, {"x", 4}, {std::nullopt, 5}}, {}},
    {"Utf8BytesAreLetters", "grüße 日本\n", 0, {{"grüße", 7}, {"日本", 14}, {std::nullopt, 15}},
     {}},
    {"HighBytesNeverBlanks", "a\xA0" "b\x85" "c\xFF" "d e", 0,
     {{"a\xA0" "b\x85" "c\xFF" "d", 7}, {"e", 9}}, {}},

    // Comments.
    {"CommentAfterBlankCutsText", "a #b\n", 0,
     {{"a", 1}, {std::nullopt, 2}, {std::nullopt, 2}}, std::string("a \0b\n", 5)},
    {"CommentAtCursorLeavesText", "#x", 0, {{std::nullopt, 0}}, {}},
    {"CommentAtCursorEvenWithoutTrailingComments", "#x", no_comments, {{std::nullopt, 0}}, {}},
    {"NoTrailingCommentsKeepsHashWord", "a #b\n", no_comments,
     {{"a", 1}, {"#b", 4}, {std::nullopt, 5}}, {}},
    {"NoTrailingCommentsKeepsHashInWord", "a#b", no_comments, {{"a#b", 3}}, {}},
    {"QuotedHashIsLiteral", "\"a#b\"", 0, {{"a#b", 5}}, {}},
    {"QuotedHashIsLiteralWithoutTrailingComments", "\"a#b\"", no_comments, {{"a#b", 5}}, {}},
    {"EscapedHashIsLiteral", "a\\#b", 0, {{"a#b", 4}}, {}},
    {"EscapedHashIsLiteralWithoutTrailingComments", "a\\#b", no_comments, {{"a#b", 4}}, {}},
    {"HashRightAfterValueReturnsValue", "value#comment\n", 0,
     {{"value", 5}, {std::nullopt, 5}}, std::string("value\0comment\n", 14)},
    {"HashRightAfterValueWithoutTrailingComments", "value#comment", no_comments,
     {{"value#comment", 13}}, {}},
    {"HashRightAfterQuotedValue", "\"a b\"#c", 0, {{"a b", 5}, {std::nullopt, 5}},
     std::string("\"a b\"\0c", 7)},
    {"HashRightAfterEmptyQuotesGivesNull", "\"\"#c", 0, {{std::nullopt, 2}},
     std::string("\"\"\0c", 4)},
    {"HashRightAfterReferenceReturnsValue", "${VT_HOME}#c", 0, {{home, 10}},
     std::string("${VT_HOME}\0c", 12)},

    // Substitution and its flag.
    {"ReferenceSubstituted", "${VT_HOME}/x y", 0, {{home + "/x", 12}, {"y", 14}}, {}},
    {"NoEnvExpansionKeepsReference", "${VT_HOME}", no_env, {{"${VT_HOME}", 10}}, {}},
    {"NoEnvExpansionLeavesBraceUnreported", "x${", no_env, {{"x${", 3}}, {}},
    {"EscapedDollarIsLiteral", "\\${VT_HOME}", 0, {{"${VT_HOME}", 11}}, {}},
    {"EscapedDollarInDoubleQuotesIsLiteral", "\"\\${VT_HOME}\"", 0, {{"${VT_HOME}", 13}}, {}},
    {"EscapedDollarInSingleQuotesIsLiteral", "'\\${VT_HOME}'", 0, {{"${VT_HOME}", 13}}, {}},
    {"EscapedDollarLeftOpenIsNotReported", "\\${VT_HOME", 0, {{"${VT_HOME", 10}}, {}},
    {"EscapedDollarBeforeAReference", "\\$${VT_HOME}", 0, {{"$" + home, 12}}, {}},
    {"ReferenceBeforeAnEscapedDollar", "${VT_HOME}-\\${VT_HOME}", 0,
     {{home + "-${VT_HOME}", 22}}, {}},
    {"EscapedDollarsAroundAReference", "\\${VT_V}${VT_V}\\${VT_V}", 0,
     {{"${VT_V}v${VT_V}", 23}}, {}},
    {"EscapedBraceStillAReference", "$\\{VT_HOME}", 0, {{home, 11}}, {}},
    {"EscapedBackslashBeforeAReference", "\\\\${VT_HOME}", 0, {{"\\" + home, 12}}, {}},
    {"EscapedDollarWithoutExpansion", "\\${VT_HOME}", no_env, {{"${VT_HOME}", 11}}, {}},
    {"EscapedDollarOnlyInItsOwnArgument", "\\${VT_V} ${VT_V}", 0,
     {{"${VT_V}", 8}, {"v", 16}}, {}},
    {"EscapedDollarAtTheEndOfAFullArgument", repeated(4060, 'a') + "\\${VT_V}", 0,
     {{repeated(4060, 'a') + "${V", 4064}, {"T_V}", 4068}}, {}},
    {"QuotedReferenceStillSubstituted", "'${VT_HOME}'", 0, {{home, 12}}, {}},
    {"UnsetReferenceGivesEmptyArgumentNotNull", "${VT_A} b", 0, {{"", 7}, {"b", 9}}, {}},
    {"InsertedValueNotSplit", "${VT_SPACED} z", 0, {{"x y", 12}, {"z", 14}}, {}},
    {"BothFlags", "${VT_HOME} #x", no_env | no_comments, {{"${VT_HOME}", 10}, {"#x", 13}}, {}},

    // Limits.
    {"WordOf4080CharactersSplitAt4063", repeated(4080, 'w'), 0,
     {{repeated(4063, 'w'), 4063}, {repeated(17, 'w'), 4080}, {std::nullopt, 4080}}, {}},
    {"WordOfExactly4063Characters", repeated(4063, 'w') + " b", 0,
     {{repeated(4063, 'w'), 4063}, {"b", 4065}}, {}},
    {"EscapeFillsTheLastCharacter", repeated(4062, 'e') + "\\bc", 0,
     {{repeated(4062, 'e') + "b", 4064}, {"c", 4065}}, {}},
    {"QuoteStateEndsWithTheCall", "\"" + repeated(4063, 'q') + " r\"", 0,
     {{repeated(4063, 'q'), 4064}, {"r", 4067}, {std::nullopt, 4067}}, {}},
    {"QuotedWordOfExactly4063CharactersEndsAtItsQuote", "\"" + repeated(4063, 'q') + "\" b", 0,
     {{repeated(4063, 'q'), 4065}, {"b", 4067}, {std::nullopt, 4067}}, {}},
    {"RunOfExactly4064Blanks", "a" + repeated(4064, ' ') + "b", 0, {{"a", 1}, {"b", 4066}}, {}},
    {"RunOf4065BlanksGivesNullOnTheLast", "a" + repeated(4065, ' ') + "b", 0,
     {{"a", 1}, {std::nullopt, 4065}, {"b", 4067}}, {}},
    {"RunOf5000Blanks", "a" + repeated(5000, '\t') + "b", 0,
     {{"a", 1}, {std::nullopt, 4065}, {"b", 5002}}, {}},
    {"BlanksOnlyLongerThan4064", repeated(5000, ' '), 0,
     {{std::nullopt, 4064}, {std::nullopt, 5000}}, {}},
    {"SubstitutedValueLongerThanAnArgument", "${VT_LONG} x", 0,
     {{repeated(4064, 'L'), 10}, {"x", 12}}, {}},
    {"SubstitutedResultCutAt4064", repeated(4000, 'a') + "${VT_LONG}", 0,
     {{repeated(4000, 'a') + repeated(64, 'L'), 4010}}, {}},
};

class ReadArgTest : public TokenizeTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadArgTest, SuccessiveCalls)
{
    const ReadCase &row = GetParam();
    ParserPtr parser = open(row.flags);
    ASSERT_TRUE(parser);
    std::vector<char> text(row.text.begin(), row.text.end());
    text.push_back('\0');
    char *cursor = text.data();
    for (size_t call = 0; call < row.steps.size(); ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        TextPtr argument(varnel_read_arg(parser.get(), &cursor));
        std::optional<std::string> got;
        if (argument)
            got = argument.get();
        EXPECT_EQ(got, row.steps[call].result);
        EXPECT_EQ(static_cast<size_t>(cursor - text.data()), row.steps[call].cursor);
    }
    EXPECT_EQ(std::string(text.data(), row.text.size()), row.text_after.value_or(row.text));
    EXPECT_TRUE(log_.entries.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadArgTest, ::testing::ValuesIn(read_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- varnel_substitute_env, and the same text as one quoted argument ------

struct SubstituteCase {
    const char *name;
    std::string text;
    std::string expected;
    bool reports_unbalanced_brace;
};

void PrintTo(const SubstituteCase &row, std::ostream *out)
{
    *out << row.name;
}

const std::vector<SubstituteCase> substitute_cases = {
    {"ReferenceThenText", "${VT_HOME}/x", home + "/x", false},
    {"DefaultOfUnsetVariable", "${VT_A:-fallback}", "fallback", false},
    {"SetVariableWinsOverDefault", "${VT_V:-fallback}", "v", false},
    {"EmptyValueWinsOverDefault", "${VT_EMPTY:-fallback}", "", false},
    {"UnsetVariableWithoutDefaultIsEmpty", "${VT_A}", "", false},
    {"DefaultDoesNotReachTheNextReference", "${VT_A:-x}-${VT_B}", "x-", false},
    {"AdjacentReferences", "${VT_HOME}${VT_HOME}", home + home, false},
    {"DefaultBetweenReferences", "${VT_HOME}${VT_A:-d}${VT_HOME}/x", home + "d" + home + "/x",
     false},
    {"ColonWithoutDashIsPassedOver", "${VT_A:xyz}", "", false},
    {"ColonWithoutDashOnSetVariable", "${VT_V:xyz}", "v", false},
    {"NothingAfterColon", "${VT_A:}", "", false},
    {"EmptyDefault", "${VT_A:-}", "", false},
    {"DollarWithoutBraceIsOrdinary", "$VT_HOME", "$VT_HOME", false},
    {"LoneDollar", "$", "$", false},
    {"DollarInsideWord", "a$b", "a$b", false},
    {"BraceWithoutDollarIsOrdinary", "{VT_HOME} a}b", "{VT_HOME} a}b", false},
    {"DollarBeforeReference", "$${VT_HOME}", "$" + home, false},
    // The text after the last '$' is taken without a search; before it,
    // every "${" is still found.
    {"DollarAfterLastReference", "${VT_V}a$", "va$", false},
    {"ReferenceAfterDollarAfterReference", "${VT_V}$x${VT_V}y", "v$xvy", false},
    {"DollarInDefaultThenText", "${VT_A:-$}x", "$x", false},
    {"DollarBeforeBraceInDefaultThenReference", "${VT_A:-$${}${VT_V}", "$${v", false},
    {"DefaultIsNotExpanded", "${VT_A:-${VT_B}}", "${VT_B}", false},
    {"DefaultEndsAtFirstBrace", "${VT_A:-${VT_B}", "${VT_B", false},
    {"ValueIsNotExpandedAgain", "${VT_NESTED}", "${VT_HOME}", false},
    {"BlankInsideBracesIsPartOfName", "${VT_A B}", "spaced", false},
    {"Utf8ValueCopiedAsIs", "<${VT_UTF8}>", "<grüße>", false},
    {"EmptyNameIsUnset", "${:-d}", "d", false},
    {"EmptyText", "", "", false},
    {"UnbalancedReferenceDropped", "x${VT_HOME", "x", true},
    {"UnbalancedReferenceWithDefault", "x${VT_A:-y", "x", true},
    {"UnbalancedReferenceAfterColon", "x${VT_A:y", "x", true},
    {"UnbalancedReferenceEndingAtColon", "x${VT_A:", "x", true},
    {"UnbalancedReferenceAlone", "${", "", true},
    {"UnbalancedReferenceKeepsEarlierSubstitution", "a${VT_HOME}b${VT_A", "a" + home + "b",
     true},
    // The result holds at most 4064 characters; once full, the rest of the
    // text is dropped, an unbalanced reference in it too.
    {"LongValueCutAndTextAfterItDropped", "${VT_LONG}tail", repeated(4064, 'L'), false},
    {"LongValueCutAfterText", "ab${VT_LONG}", "ab" + repeated(4062, 'L'), false},
    {"FullResultDropsUnbalancedReferenceSilently", "${VT_LONG}${VT_A", repeated(4064, 'L'),
     false},
    {"TextFillsResultExactly", "${VT_FILL}abcdef", fill_value + "abcd", false},
    {"ShortValuesFillResult", repeated(400, "${VT_HOME}"), repeated(400, home).substr(0, 4064),
     false},
    {"ShortValuesAndTextFillResult", repeated(253, "${VT_HOME}------"),
     repeated(253, home + "------").substr(0, 4064), false},
    {"ResultFullJustBeforeUnbalancedReference", "${VT_FILL}abcd${VT_A", fill_value + "abcd",
     false},
    {"ResultOneShortOfFullBeforeUnbalancedReference", "${VT_FILL}abc${VT_A",
     fill_value + "abc", true},
    // Texts longer than an argument can be, handed in by an application.
    {"OverlongTextCut", repeated(5000, 'x'), repeated(4064, 'x'), false},
    {"OverlongNameLookedUp", "${" + repeated(5000, 'N') + ":-d}", "d", false},
    {"OverlongUnbalancedName", "a${" + repeated(5000, 'N'), "a", true},
};

class SubstituteTest : public TokenizeTest,
                       public ::testing::WithParamInterface<SubstituteCase> {
protected:
    void expect_diagnostics(const varnel_parser *parser, bool unbalanced)
    {
        if (!unbalanced) {
            EXPECT_TRUE(log_.entries.empty());
            return;
        }
        ASSERT_EQ(log_.entries.size(), 1u);
        const Diagnostic &entry = log_.entries[0];
        EXPECT_EQ(entry.parser, parser);
        EXPECT_EQ(entry.severity, VARNEL_SEV_WARNING);
        EXPECT_EQ(entry.code, static_cast<unsigned long>(VARNEL_E_SYNTAX));
        EXPECT_EQ(entry.message, "Unbalanced '{'");
    }
};

TEST_P(SubstituteTest, ExportedFunction)
{
    const SubstituteCase &row = GetParam();
    ParserPtr parser = open();
    ASSERT_TRUE(parser);
    char *input = strdup(row.text.c_str());
    ASSERT_TRUE(input);
    TextPtr result(varnel_substitute_env(parser.get(), input));
    ASSERT_TRUE(result);
    EXPECT_EQ(std::string(result.get()), row.expected);
    expect_diagnostics(parser.get(), row.reports_unbalanced_brace);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubstituteTest, ::testing::ValuesIn(substitute_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The tokenizer substitutes from its own buffer: a quoted argument must give
// exactly what the exported function gives for the same text.
class QuotedArgumentTest : public SubstituteTest {};

std::vector<SubstituteCase> one_argument_cases()
{
    std::vector<SubstituteCase> cases;
    for (const SubstituteCase &row : substitute_cases)
        if (!row.text.empty() && row.text.size() <= VARNEL_VALUE_SIZE - 1)
            cases.push_back(row);
    return cases;
}

TEST_P(QuotedArgumentTest, GivesWhatTheExportedFunctionGives)
{
    const SubstituteCase &row = GetParam();
    ParserPtr parser = open();
    ASSERT_TRUE(parser);
    std::string line = "'" + row.text + "'\n";
    char *cursor = line.data();
    TextPtr result(varnel_read_arg(parser.get(), &cursor));
    ASSERT_TRUE(result);
    EXPECT_EQ(std::string(result.get()), row.expected);
    EXPECT_EQ(static_cast<size_t>(cursor - line.data()), line.size() - 1);
    expect_diagnostics(parser.get(), row.reports_unbalanced_brace);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuotedArgumentTest, ::testing::ValuesIn(one_argument_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Diagnostics, environment, memory ------------------------------------

TEST_F(TokenizeTest, UnbalancedBraceReportedOnTheParserGiven)
{
    ParserPtr first = open();
    ParserPtr second = open();
    ASSERT_TRUE(first && second);
    char line[] = "a${VT_A:-y";
    char *cursor = line;
    TextPtr argument(varnel_read_arg(second.get(), &cursor));
    ASSERT_TRUE(argument);
    EXPECT_STREQ(argument.get(), "a");
    ASSERT_EQ(log_.entries.size(), 1u);
    EXPECT_EQ(log_.entries[0].parser, second.get());
}

TEST_F(TokenizeTest, UnbalancedBraceWithoutHandlerGoesToStderr)
{
    std::string path = dir_.write("app.conf", "Option value\n");
    ParserPtr parser = open_parser(path);
    ASSERT_TRUE(parser);
    parser->line_number = 7;
    StderrCapture capture;
    TextPtr result(varnel_substitute_env(parser.get(), strdup("x${VT_HOME")));
    ASSERT_TRUE(result);
    EXPECT_STREQ(result.get(), "x");
    EXPECT_EQ(capture.text(), path + ":7: Unbalanced '{'\n");
}

TEST_F(TokenizeTest, EnvironmentReadAtEveryCall)
{
    ParserPtr parser = open();
    ASSERT_TRUE(parser);
    char line[] = "${VT_V} ${VT_V}";
    char *cursor = line;
    TextPtr first(varnel_read_arg(parser.get(), &cursor));
    EnvGuard changed("VT_V", "w");
    TextPtr second(varnel_read_arg(parser.get(), &cursor));
    ASSERT_TRUE(first && second);
    EXPECT_STREQ(first.get(), "v");
    EXPECT_STREQ(second.get(), "w");
}

// ---- The line loop against varnel_read_arg ---------------------------------

// What successive varnel_read_arg calls cut from text, joined by '|'.
std::string read_arg_cuts(varnel_parser *parser, std::string text)
{
    std::string joined;
    char *cursor = text.data();
    for (int count = 0; TextPtr argument{varnel_read_arg(parser, &cursor)}; ++count)
        joined += (count ? "|" : "") + std::string(argument.get());
    return joined;
}

// Parses one "List TEXT" line per text and expects the handler to get what
// varnel_read_arg cuts from each line, its newline included (a quote left
// open takes it).
void expect_lines_cut_as_read_arg_cuts(TempDir &dir, const std::vector<std::string> &texts)
{
    Calls calls;
    const varnel_option table[] = {{"List", VARNEL_TYPE_LIST, record_call, nullptr, 0},
                                   VARNEL_LAST_OPTION};
    std::string content;
    for (const std::string &text : texts)
        content += "List " + text + "\n";
    ParserPtr parser = open_parser(dir.write("lines.conf", content), table, &calls);
    ASSERT_TRUE(parser);
    ASSERT_EQ(varnel_command_loop(parser.get()), 1);
    ASSERT_EQ(calls.seen.size(), texts.size());
    for (size_t line = 0; line < texts.size(); ++line) {
        const std::string &seen = calls.seen[line];
        EXPECT_EQ(seen.substr(seen.find(" List ") + 6), read_arg_cuts(parser.get(), texts[line] + "\n"))
            << "line " << line + 1;
    }
}

// Texts copied 16 and 64 bytes at a time: a character that may end a plain
// run (or that a vector test lets through: '!', '%', a control character),
// at every position of the first 200 of a long text and of the first 40 of
// short ones that end around the 16 bytes read past a line's end, outside
// and inside each kind of quote.
TEST_F(TokenizeTest, TextsSplitWhereReadArgSplitsThem)
{
    std::vector<std::string> texts;
    for (const char *opening : {"", "\"", "'"})
        for (char special : {' ', '\t', '"', '\'', '\\', '{', '#', '$', '!', '%', '\x01'}) {
            for (size_t position = 0; position < 200; ++position)
                texts.push_back(opening + std::string(position, 'a') + special +
                                std::string(300 - position, 'b') + opening + " c");
            for (size_t position = 0; position < 40; ++position)
                for (size_t tail : {0, 1, 14, 15, 16, 17})
                    texts.push_back(opening + std::string(position, 'a') + special +
                                    std::string(tail, 'b') + opening + " c");
        }
    expect_lines_cut_as_read_arg_cuts(dir_, texts);
}

// A line's arguments are searched for references 16 bytes at a time, the
// last test ending at the terminator: names, defaults and the text after a
// reference of lengths around 16, as the first argument (the bytes before it
// are the command's slots) and behind others, a '$' that begins no
// reference, references left open, and every text of the substitution table
// quoted (results cut at their limit).
TEST_F(TokenizeTest, ReferencesFoundWhereReadArgFindsThem)
{
    EnvGuard long_name{std::string("VT_") + std::string(20, 'N'), "long-name"};
    std::vector<std::string> texts;
    for (const char *before : {"", "x ", "\"a b\" ccccccccccccccccc "})
        for (size_t name : {0, 1, 13, 14, 15, 16, 17, 20})
            for (size_t after : {0, 1, 14, 15, 16, 17, 40}) {
                const std::string variable = "VT_" + std::string(name, 'N');
                const std::string rest(after, 'r');
                for (const std::string &reference :
                     std::vector<std::string>{"${" + variable + "}", "${VT_HOME}${" + variable + "}",
                      "${VT_A:-" + rest + "}", "${VT_HOME:x" + rest + "}", "$" + rest + "${VT_V}",
                      "$$${VT_HOME", "${" + variable, "${VT_V}\\$" + rest + "${VT_V}",
                      "\\${VT_V}" + rest})
                    texts.push_back(before + reference + rest + " z");
            }
    for (const SubstituteCase &row : one_argument_cases())
        texts.push_back("'" + row.text + "'");
    expect_lines_cut_as_read_arg_cuts(dir_, texts);
}

// A backslash before '$' keeps the '$' from beginning a reference, in a
// line's arguments as in varnel_read_arg's: inside and outside quotes, at
// every place of the 16 bytes a run is copied in, before and after other
// references of the same argument.
TEST_F(TokenizeTest, LiteralDollarsCutAsReadArgCutsThem)
{
    std::vector<std::string> texts;
    for (const char *opening : {"", "\"", "'"})
        for (size_t position = 0; position < 40; ++position)
            for (const char *form : {"\\${VT_V}", "${VT_V}\\${VT_V}", "\\$${VT_V}", "\\${VT_V",
                                     "$\\{VT_V}", "\\\\${VT_V}"})
                texts.push_back(opening + std::string(position, 'a') + form + opening + " c");
    expect_lines_cut_as_read_arg_cuts(dir_, texts);
    EXPECT_TRUE(log_.entries.empty());
}

// An argument that fills its room ends on any byte, and the next call goes
// on from there: each kind of byte right where the room fills and one past
// it, outside and inside quotes.
TEST_F(TokenizeTest, RoomsFilledWhereReadArgFillsThem)
{
    std::vector<std::string> texts;
    for (const char *opening : {"", "\""})
        for (char special : {' ', '\t', '"', '\'', '\\', '#', '$', 'b'})
            for (size_t past : {0, 1})
                texts.push_back(opening + std::string(VARNEL_VALUE_SIZE - 1 + past, 'a') +
                                special + "b" + opening + " c");
    expect_lines_cut_as_read_arg_cuts(dir_, texts);
}

} // namespace
