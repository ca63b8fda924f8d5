// Command building, dispatch and the parse loops, driven through real files
// the way an application uses the library.
#include "test_support.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

using namespace varnel_test;

namespace {

// One handler call, copied out of the command while the handler runs. Name and texts are own
// strings, so the tests can compare them after the loop has read on or ended. The option stays a
// pointer on purpose: tests compare it with the address of a table entry, which tells apart two
// entries of the same name.
struct Call {
    std::string name;
    const varnel_option *option;
    varnel_parser *parser;
    int arg_count;
    std::vector<std::optional<std::string>> slots; // all 16
    std::optional<std::string> text;
    long number;
    double real;
    // The parser's line number at the moment of the call, not at the end of the parse.
    long line_number;
};

// Keeps a null pointer apart from an empty string, which the slot comparisons depend on: an unused
// slot is nullopt, an empty argument is "". Building a std::string straight from null would be
// undefined behaviour.
std::optional<std::string> maybe(const char *text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// The user context of every test: what the handlers saw.
struct Recorder {
    std::vector<Call> calls;
};

// Records the command; answers with the option's info as its message.
const char *record(varnel_command *command, void *user_context)
{
    // The empty braces stand for the slots, which the loop below fills. The initializers follow
    // the order of Call's fields, so a new field has to be added in both places.
    Call call{command->name, command->option, command->parser, command->arg_count, {},
              maybe(command->data.text), command->data.number, command->data.real,
              command->parser->line_number};
    // Reads all slots and not just the first arg_count, so that a stale pointer left behind the
    // last argument shows up as a difference from slots_of.
    for (int slot = 0; slot < VARNEL_ARG_SLOTS; ++slot)
        call.slots.push_back(maybe(command->data.args[slot]));
    static_cast<Recorder *>(user_context)->calls.push_back(call);
    // An entry with null info thus succeeds, while one with a text, such as Fail or Percent, makes
    // its handler fail with that very pointer as the message.
    return static_cast<const char *>(command->option->info);
}

// Rejects by the option's context: 1 and 2 reject with their own message.
const char *check_context(varnel_command *, unsigned long context)
{
    // Null accepts the command. Context 0, which the typed_table entries carry, takes the default
    // branch, so installing this checker affects just the entries with context 1 or 2.
    switch (context) {
    case 1:
        return "rejected by one";
    case 2:
        return "rejected by two";
    default:
        return nullptr;
    }
}

varnel_hook as_hook(varnel_context_checker checker)
{
    // varnel_callback takes its hooks as one function pointer type. The cast changes only the type
    // the pointer is passed under; the function has to be called through its real signature, which
    // is what the VARNEL_HOOK_CONTEXT argument next to it is there to select.
    return reinterpret_cast<varnel_hook>(checker);
}

// A parser of one file, its handler calls and diagnostics recorded; nothing
// read yet.
struct OpenFile {
    // The order of these members matters. The constructor writes the file through dir and hands
    // out the address of recorder while it initializes parser, so both must already exist.
    // Destruction runs the other way round: the parser goes first, while the recorder and the log
    // it points to are still alive.
    TempDir dir;
    Recorder recorder;
    DiagnosticLog log;
    ParserPtr parser;

    OpenFile(const std::string &content, const varnel_option *table, unsigned long flags = 0)
        : parser(open_parser(dir.write("app.conf", content), table, &recorder, flags))
    {
        // Throws because googletest's ASSERT macros return from the enclosing function and can't
        // be used in a constructor. The exception fails the test before anything dereferences a
        // null parser.
        if (!parser)
            throw std::runtime_error("cannot open app.conf");
        // Comes after the null check because it needs a live parser. Diagnostics are recorded from
        // this point on, so the log holds what the parse caused and nothing from opening the file.
        log.install(parser.get());
    }
};

// One file parsed with varnel_command_loop, everything it caused recorded.
struct Parse : OpenFile {
    // Stays -1 until the loop has returned. In these tests the loop answers 1 when it got to the
    // end of the file and 0 when the error handler stopped it.
    int result = -1;

    // Everything that influences the search is set up before the loop runs: first the extra
    // tables, in the order given, which is also the order they are searched in, then the checker.
    // A test that has to act between two lines uses OpenFile and drives the loop itself.
    Parse(const std::string &content, const varnel_option *table, unsigned long flags = 0,
          std::vector<const varnel_option *> more_tables = {}, bool with_checker = false)
        : OpenFile(content, table, flags)
    {
        for (const varnel_option *extra : more_tables)
            varnel_register_options(parser.get(), extra);
        if (with_checker)
            varnel_callback(parser.get(), VARNEL_HOOK_CONTEXT, as_hook(check_context));
        result = varnel_command_loop(parser.get());
    }

    // The messages in the order they were reported, so that one comparison checks text, order and
    // number of the diagnostics.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const Diagnostic &d : log.entries)
            texts.push_back(d.message);
        return texts;
    }
};

// A named pointer and not a literal repeated in each test: some tests compare addresses to show
// that the library hands back the handler's own message and no copy of it.
const char *const failing = "handler failed";

// Tests refer to entries by index: 1 is Long, 2 String, 4 AnyName, 10 Fail and 12 NoHandler. Add
// new entries just before VARNEL_LAST_OPTION, or those tests silently look at another option. Odd
// has a type number outside the named ones, and the entry written in escapes has a name that
// starts with a byte from 0x80 up.
const varnel_option typed_table[] = {
    {"Toggle", VARNEL_TYPE_TOGGLE, record, nullptr, 0},
    {"Long", VARNEL_TYPE_LONG, record, nullptr, 0},
    {"String", VARNEL_TYPE_STRING, record, nullptr, 0},
    {"List", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"AnyName", VARNEL_TYPE_ANY_NAME, record, nullptr, 0},
    {"Raw", VARNEL_TYPE_RAW, record, nullptr, 0},
    {"Other", VARNEL_TYPE_OTHER, record, nullptr, 0},
    {"Double", VARNEL_TYPE_DOUBLE, record, nullptr, 0},
    {"Odd", 99, record, nullptr, 0},
    {"\xc3\xa9t\xc3\xa9", VARNEL_TYPE_LONG, record, nullptr, 0},
    {"Fail", VARNEL_TYPE_LIST, record, const_cast<char *>(failing), 0},
    {"Percent", VARNEL_TYPE_LIST, record, const_cast<char *>("100%s %n done"), 0},
    {"NoHandler", VARNEL_TYPE_LIST, nullptr, nullptr, 0},
    VARNEL_LAST_OPTION,
};

// The expected slots of a command: the given arguments, then nullopt up to VARNEL_ARG_SLOTS. With
// 16 slots, slots_of({"a"}) is "a" followed by 15 empty ones, and slots_of({}) is 16 empty ones.
// More arguments than slots would be cut off by the resize.
std::vector<std::optional<std::string>> slots_of(std::initializer_list<const char *> args)
{
    std::vector<std::optional<std::string>> slots;
    for (const char *arg : args)
        slots.push_back(maybe(arg));
    slots.resize(VARNEL_ARG_SLOTS);
    return slots;
}

// Each word brings its own leading blank, so the result can follow an option name directly:
// words(3) is " w1 w2 w3", and words(0) is the empty string.
std::string words(int count)
{
    std::string line;
    for (int i = 1; i <= count; ++i)
        line += " w" + std::to_string(i);
    return line;
}

} // namespace

// ---- Conversion by type --------------------------------------------------

struct TypeCase {
    // Becomes part of the test's name, so it has to be unique within the suite and made of
    // letters, digits and underscores.
    const char *title;
    // The whole content of the file, line feed included. It must hold exactly one option line,
    // because the test expects exactly one handler call.
    std::string line;
    int arg_count;
    std::vector<std::optional<std::string>> slots;
    std::optional<std::string> text;
    long number;
    double real;
    // Whether the line must give the warning about a missing argument. The handler is expected to
    // be called in either case, with a number of 0 when nothing could be converted.
    bool missing_warning;
};

// Names the case; the default printer would read the padding bytes.
void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << c.title;
}

class ConversionByType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ConversionByType, CommandAsHandlerSeesIt)
{
    const TypeCase &c = GetParam();
    Parse parse(c.line, typed_table);
    // Fatal, because the next line indexes the vector. It also checks that a missing argument is a
    // mere warning: those rows need their one handler call too.
    ASSERT_EQ(parse.recorder.calls.size(), 1u);
    const Call &call = parse.recorder.calls[0];
    EXPECT_EQ(call.arg_count, c.arg_count);
    EXPECT_EQ(call.slots, c.slots);
    EXPECT_EQ(call.text, c.text);
    EXPECT_EQ(call.number, c.number);
    EXPECT_EQ(call.real, c.real);
    if (c.missing_warning) {
        ASSERT_EQ(parse.log.entries.size(), 1u);
        const Diagnostic &d = parse.log.entries[0];
        EXPECT_EQ(d.severity, VARNEL_SEV_WARNING);
        EXPECT_EQ(d.code, static_cast<unsigned long>(VARNEL_E_MISSING_ARGUMENT));
        EXPECT_EQ(d.parser, parse.parser.get());
        // The name as the line spells it, up to the first blank or line feed: "Toggle\n" gives
        // "Toggle" and "Double # none\n" gives "Double".
        std::string written = c.line.substr(0, c.line.find_first_of(" \n"));
        EXPECT_EQ(d.message, "Missing argument to option '" + written + "'");
    } else {
        // googletest evaluates the streamed message only when the check fails, that is when there
        // is at least one entry, so the index into messages() never meets an empty vector.
        EXPECT_TRUE(parse.log.entries.empty()) << parse.messages()[0];
    }
}

// Shortens the rows below. The commas inside slots_of({...}) don't split the macro's arguments
// because the parentheses around the braces protect them; a bare braced list would need its own
// parentheses. The macro is undefined again after the table.
#define ROW(title, line, count, slots, text, number, real, warn) \
    TypeCase { title, line, count, slots, text, number, real, warn }
// A toggle looks at how the word begins: 1, y or on in any case mean 1, so "10", "yellow" and
// "once" are on, while "o" and "true" are off. Long takes C prefixes: 0x1F is 16+15 = 31 and 017
// is 8+7 = 15. With 17 words, 15 are split off and slot 16 keeps "w16 w17  \n" unsplit, for a
// count of 16. An empty quoted argument ends the splitting: after a, the rest "'b c' ${X}\n" lands
// in the next slot with quotes and reference untouched.
INSTANTIATE_TEST_SUITE_P(
    Types, ConversionByType,
    ::testing::Values(
        ROW("toggle_1", "Toggle 1\n", 1, slots_of({"1"}), std::nullopt, 1, 0, false),
        ROW("toggle_10", "Toggle 10\n", 1, slots_of({"10"}), std::nullopt, 1, 0, false),
        ROW("toggle_yes", "Toggle yes\n", 1, slots_of({"yes"}), std::nullopt, 1, 0, false),
        ROW("toggle_Y", "Toggle Y\n", 1, slots_of({"Y"}), std::nullopt, 1, 0, false),
        ROW("toggle_yellow", "Toggle yellow\n", 1, slots_of({"yellow"}), std::nullopt, 1, 0, false),
        ROW("toggle_On", "Toggle On\n", 1, slots_of({"On"}), std::nullopt, 1, 0, false),
        ROW("toggle_ON", "Toggle ON\n", 1, slots_of({"ON"}), std::nullopt, 1, 0, false),
        ROW("toggle_oN", "Toggle oN\n", 1, slots_of({"oN"}), std::nullopt, 1, 0, false),
        ROW("toggle_once", "Toggle once\n", 1, slots_of({"once"}), std::nullopt, 1, 0, false),
        ROW("toggle_0", "Toggle 0\n", 1, slots_of({"0"}), std::nullopt, 0, 0, false),
        ROW("toggle_no", "Toggle no\n", 1, slots_of({"no"}), std::nullopt, 0, 0, false),
        ROW("toggle_off", "Toggle off\n", 1, slots_of({"off"}), std::nullopt, 0, 0, false),
        ROW("toggle_o", "Toggle o\n", 1, slots_of({"o"}), std::nullopt, 0, 0, false),
        ROW("toggle_true", "Toggle true\n", 1, slots_of({"true"}), std::nullopt, 0, 0, false),
        ROW("toggle_TRUE", "Toggle TRUE\n", 1, slots_of({"TRUE"}), std::nullopt, 0, 0, false),
        ROW("toggle_missing", "Toggle\n", 0, slots_of({}), std::nullopt, 0, 0, true),
        ROW("long_hex", "Long 0x1F\n", 1, slots_of({"0x1F"}), std::nullopt, 31, 0, false),
        ROW("long_octal", "Long 017\n", 1, slots_of({"017"}), std::nullopt, 15, 0, false),
        ROW("long_negative", "Long -5\n", 1, slots_of({"-5"}), std::nullopt, -5, 0, false),
        ROW("long_plus", "Long +7 8\n", 2, slots_of({"+7", "8"}), std::nullopt, 7, 0, false),
        ROW("long_junk", "Long 12abc\n", 1, slots_of({"12abc"}), std::nullopt, 12, 0, false),
        ROW("long_no_number", "Long abc\n", 1, slots_of({"abc"}), std::nullopt, 0, 0, false),
        ROW("long_missing", "Long \n", 0, slots_of({}), std::nullopt, 0, 0, true),
        ROW("double_exp", "Double 1e3\n", 1, slots_of({"1e3"}), std::nullopt, 0, 1000.0, false),
        ROW("double_no_number", "Double abc\n", 1, slots_of({"abc"}), std::nullopt, 0, 0, false),
        ROW("double_missing", "Double # none\n", 0, slots_of({}), std::nullopt, 0, 0, true),
        ROW("string_first", "String \"a b\" c\n", 2, slots_of({"a b", "c"}), "a b", 0, 0, false),
        ROW("string_quoted_marker", "String \"<<END\"\n", 1, slots_of({"<<END"}), "<<END", 0, 0,
            false),
        ROW("string_empty_quotes", "String \"\"\n", 0, slots_of({}), std::nullopt, 0, 0, true),
        ROW("list_marker_is_a_word", "List <<END\n", 1, slots_of({"<<END"}), std::nullopt, 0, 0,
            false),
        ROW("raw_text_kept", "Raw  a  b # c\n", 2, slots_of({"a", "b"}), "  a  b # c\n", 0, 0,
            false),
        ROW("other_like_list", "Other 5 6\n", 2, slots_of({"5", "6"}), std::nullopt, 0, 0, false),
        ROW("unknown_type_like_list", "Odd 5\n", 1, slots_of({"5"}), std::nullopt, 0, 0, false),
        ROW("name_from_0x80_not_converted", "\xc3\xa9t\xc3\xa9 42\n", 1, slots_of({"42"}),
            std::nullopt, 0, 0, false),
        ROW("name_from_0x80_no_warning", "\xc3\xa9t\xc3\xa9\n", 0, slots_of({}), std::nullopt, 0,
            0, false),
        ROW("list_16_words_no_remainder_when_15", "List" + words(15) + "   \n", 15,
            slots_of({"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12",
                      "w13", "w14", "w15"}),
            std::nullopt, 0, 0, false),
        ROW("list_17_words_remainder", "List" + words(17) + "  \n", 16,
            slots_of({"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12",
                      "w13", "w14", "w15", "w16 w17  \n"}),
            std::nullopt, 0, 0, false),
        ROW("list_empty_quotes_in_middle", "List a \"\" 'b c' ${X}\n", 2,
            slots_of({"a", "'b c' ${X}\n"}), std::nullopt, 0, 0, false),
        ROW("list_empty_quotes_first", "List \"\" a b\n", 0, slots_of({}), std::nullopt, 0, 0,
            false)),
    [](const auto &info) { return std::string(info.param.title); });
#undef ROW

// ---- Reading every argument, or 15 and the rest -----------------------------

// The words w1 to wcount, as a list.
std::vector<std::string> word_list(int count)
{
    std::vector<std::string> list;
    for (int i = 1; i <= count; ++i)
        list.push_back("w" + std::to_string(i));
    return list;
}

// Both lists are taken by value, so appending changes no caller's list and calls can be nested.
// with(word_list(15), {"w16\n"}) gives the 16 arguments of a line whose last slot holds the
// unsplit rest.
std::vector<std::string> with(std::vector<std::string> list, std::vector<std::string> more)
{
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

// One line and the arguments it must give, whether the parse loop or varnel_set_command builds the
// command. The test adds the line feed to the text itself, which is why an expected unsplit rest
// ends in "\n" and a split word doesn't.
struct ArgumentsCase {
    const char *title;
    unsigned long flags;
    std::string text; // after the name List
    std::vector<std::string> arguments;
};

void PrintTo(const ArgumentsCase &c, std::ostream *os)
{
    *os << c.title;
}

// The arguments of a command, after checking that the slots past them are
// null: the 16 slots at least, and under VARNEL_ALL_ARGUMENTS the one after
// the last argument.
std::vector<std::string> arguments_of(const varnel_command &command)
{
    // The strings are copied, so the result stays valid after the command is freed or the parser
    // reads on.
    std::vector<std::string> arguments;
    for (int slot = 0; slot < command.arg_count; ++slot) {
        EXPECT_NE(command.data.args[slot], nullptr) << "slot " << slot;
        // EXPECT_NE records a failure but goes on, so the null has to be skipped here;
        // constructing a std::string from it would crash the test instead of failing it.
        if (command.data.args[slot])
            arguments.emplace_back(command.data.args[slot]);
    }
    const bool all = command.parser->flags & VARNEL_ALL_ARGUMENTS;
    // Where the null check ends. With 3 arguments it covers slots 3 to 15. With 17 under
    // VARNEL_ALL_ARGUMENTS it is max(16, 18) = 18, so slot 17, the terminator, is checked. With 16
    // arguments and no flag it is 16 and nothing is read, because the flagless array is only known
    // to have 16 slots.
    const int null_until =
        std::max<int>(VARNEL_ARG_SLOTS, all ? command.arg_count + 1 : command.arg_count);
    for (int slot = command.arg_count; slot < null_until; ++slot)
        EXPECT_EQ(command.data.args[slot], nullptr) << "slot " << slot;
    return arguments;
}

struct SeenArguments {
    std::vector<std::vector<std::string>> lines;
};

// The checks inside arguments_of run here, during the call, while the command's slots are still
// the parser's. Null as the answer keeps the loop from reporting anything.
const char *record_arguments(varnel_command *command, void *user_context)
{
    static_cast<SeenArguments *>(user_context)->lines.push_back(arguments_of(*command));
    return nullptr;
}

const varnel_option list_table[] = {
    {"List", VARNEL_TYPE_LIST, record_arguments, nullptr, 0},
    VARNEL_LAST_OPTION,
};

class LineArguments : public ::testing::TestWithParam<ArgumentsCase> {};

// The parse loop builds the command in the parser's block; the arguments of
// an application's varnel_set_command are malloc'd: both read alike.
TEST_P(LineArguments, AsTheLoopAndSetCommandGiveThem)
{
    const ArgumentsCase &c = GetParam();
    // Must be in place before the loop and stay until varnel_set_command has run, because both
    // expand ${VARNEL_TEST_WORD} to v. The guard lives to the end of the test for that reason.
    EnvGuard variable("VARNEL_TEST_WORD", "v");
    TempDir dir;
    SeenArguments seen;
    ParserPtr parser = open_parser(dir.write("app.conf", "List" + c.text + "\n"), list_table, &seen,
                                   c.flags);
    ASSERT_TRUE(parser);
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0], c.arguments);

    // A fresh, writable copy: varnel_set_command works in the buffer it is given and may cut it,
    // as the SetCommand test shows with its comment. The buffer has to outlive the command's use
    // below.
    std::string text = c.text + "\n";
    varnel_command command{};
    // The loop has already reached the end of the file. The parser is passed for its settings,
    // above all the flags, which decide between splitting every word and keeping a rest.
    varnel_set_command(parser.get(), &list_table[0], text.data(), &command);
    ASSERT_NE(command.data.args, nullptr);
    EXPECT_EQ(arguments_of(command), c.arguments);
    // The command was built by the test and not by the loop, so releasing its arguments is the
    // test's job, and only after the last look at them.
    varnel_free_command(&command);
}

const unsigned long every = VARNEL_ALL_ARGUMENTS;
const unsigned long no_comments = VARNEL_NO_TRAILING_COMMENTS;

// Without flags the 16th slot is the unsplit rest: words(15) is 51 characters long, so substr(52)
// skips the blank and starts at w16. Under every there is no rest: 20 words, 3 quoted or expanded
// ones and 17 more make 40 arguments, and empty quotes or an unset reference count as "". Without
// it, empty quotes end the splitting and are dropped. The runs of 4070 blanks make lines of 4077
// characters, just short of the 4095 a line may have.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LineArguments,
    ::testing::Values(
        ArgumentsCase{"fifteen_words", 0, words(15), word_list(15)},
        ArgumentsCase{"sixteen_words_rest", 0, words(16), with(word_list(15), {"w16\n"})},
        ArgumentsCase{"seventeen_words_rest", 0, words(17), with(word_list(15), {"w16 w17\n"})},
        ArgumentsCase{"forty_words_rest", 0, words(40),
                      with(word_list(15), {words(40).substr(words(15).size() + 1) + "\n"})},
        ArgumentsCase{"fifteen_words_every", every, words(15), word_list(15)},
        ArgumentsCase{"sixteen_words_every", every, words(16), word_list(16)},
        ArgumentsCase{"seventeen_words_every", every, words(17), word_list(17)},
        ArgumentsCase{"forty_words_every", every, words(40), word_list(40)},
        ArgumentsCase{"forty_references_every", every, words(20) + std::string(20, ' ') +
                          " ${VARNEL_TEST_WORD}x 'q r' ${VARNEL_TEST_WORD}" + words(17),
                      with(word_list(20), with({"vx", "q r", "v"}, word_list(17)))},
        ArgumentsCase{"rest_that_is_a_comment_dropped", 0, words(15) + "  # note",
                      word_list(15)},
        ArgumentsCase{"rest_that_is_a_comment_every", every, words(15) + " # note",
                      word_list(15)},
        ArgumentsCase{"rest_with_hash_kept_without_comments", no_comments, words(15) + " # note",
                      with(word_list(15), {"# note\n"})},
        ArgumentsCase{"hash_words_every_without_comments", every | no_comments,
                      " #first" + words(15) + " # note",
                      with(with({"#first"}, word_list(15)), {"#", "note"})},
        ArgumentsCase{"comment_after_empty_quotes_dropped", 0, " a \"\" # note", {"a"}},
        ArgumentsCase{"empty_quotes_first", 0, " \"\" a b", {}},
        ArgumentsCase{"empty_quotes_first_every", every, " \"\" a b", {"", "a", "b"}},
        ArgumentsCase{"empty_quotes_middle", 0, " alice '' bob carol", {"alice", "bob carol\n"}},
        ArgumentsCase{"empty_quotes_middle_every", every, " alice '' bob carol",
                      {"alice", "", "bob", "carol"}},
        ArgumentsCase{"empty_quotes_last", 0, " a b \"\"", {"a", "b"}},
        ArgumentsCase{"empty_quotes_last_every", every, " a b \"\"", {"a", "b", ""}},
        ArgumentsCase{"empty_quotes_only_every", every, " ''", {""}},
        ArgumentsCase{"empty_quotes_before_comment_every", every, " a \"\"# note", {"a", ""}},
        ArgumentsCase{"empty_quotes_sixteenth_every", every, words(15) + " \"\" w17",
                      with(word_list(15), {"", "w17"})},
        ArgumentsCase{"unset_reference_is_empty_every", every, " ${VARNEL_TEST_UNSET} a",
                      {"", "a"}},
        ArgumentsCase{"long_run_of_blanks", 0, " a" + std::string(4070, ' ') + "b",
                      {"a", "b\n"}},
        ArgumentsCase{"long_run_of_blanks_every", every, " a" + std::string(4070, ' ') + "b",
                      {"a", "b"}},
        ArgumentsCase{"long_run_of_blanks_first", 0, std::string(4070, ' ') + "a b",
                      {"a", "b"}},
        ArgumentsCase{"comment_after_blanks_first", 0, "   # note", {}},
        ArgumentsCase{"hash_after_blanks_first_without_comments", no_comments, "   #fff a", {}}),
    [](const auto &info) { return std::string(info.param.title); });

TEST(Conversion, HereDocumentOfStringOption)
{
    // The body is raw text: the # line is no comment and ${HOME} isn't expanded. The line feed
    // before the closing EOF isn't part of the body.
    Parse parse("String   <<EOF\nline 1\n  # kept ${HOME}\nEOF\nToggle on\n", typed_table);
    ASSERT_EQ(parse.recorder.calls.size(), 2u);
    const Call &body = parse.recorder.calls[0];
    EXPECT_EQ(body.text, "line 1\n  # kept ${HOME}");
    // The body counts as one argument although it fills no slot: a handler finds it in data.text,
    // and reading args[0] because arg_count is 1 would give null.
    EXPECT_EQ(body.arg_count, 1);
    EXPECT_EQ(body.slots, slots_of({}));
    EXPECT_EQ(parse.recorder.calls[1].name, "Toggle");
    EXPECT_EQ(parse.recorder.calls[1].line_number, 5);
    EXPECT_TRUE(parse.log.entries.empty());
}

TEST(Conversion, MissingArgumentNamesTheLineSpelling)
{
    // With case ignored, the written and the table's spelling differ, so the messages can show
    // which of the two is quoted: 'toggle' and 'LONG' come from the lines, not from the entries
    // Toggle and Long.
    Parse parse("toggle\nLONG\n", typed_table, VARNEL_IGNORE_CASE);
    EXPECT_EQ(parse.recorder.calls.size(), 2u);
    EXPECT_EQ(parse.messages(), (std::vector<std::string>{"Missing argument to option 'toggle'",
                                                          "Missing argument to option 'LONG'"}));
}

TEST(Conversion, AnyNameEntryGetsTheWrittenName)
{
    Parse parse("anyname x\n", typed_table, VARNEL_IGNORE_CASE);
    ASSERT_EQ(parse.recorder.calls.size(), 1u);
    // An entry of type VARNEL_TYPE_ANY_NAME passes on the name from the line even when it was
    // found by its own name; the table spells it AnyName.
    EXPECT_EQ(parse.recorder.calls[0].name, "anyname");
    EXPECT_EQ(parse.recorder.calls[0].option, &typed_table[4]);
}

// ---- Commands built by the application ------------------------------------

TEST(SetCommand, DirectUseBuildsAndFrees)
{
    TempDir dir;
    // The file isn't parsed by a loop here. Its first two lines serve as the body and the end mark
    // of the here-document that the second command opens.
    ParserPtr parser = open_parser(dir.write("app.conf", "body\nEOF\nnext\n"), typed_table);
    ASSERT_TRUE(parser);
    varnel_command command{};
    // A leftover value on purpose: the conversion has to overwrite it, and 0x10 must come out as
    // 16, not 77.
    command.data.number = 77;
    char args[] = " 0x10 b # comment\n";
    varnel_set_command(parser.get(), &typed_table[1], args, &command);
    // Compares addresses: the command refers to the name in the table entry and doesn't hold a
    // copy, so the table has to outlive the command.
    EXPECT_EQ(command.name, typed_table[1].name);
    EXPECT_EQ(command.option, &typed_table[1]);
    EXPECT_EQ(command.parser, parser.get());
    EXPECT_EQ(command.arg_count, 2);
    EXPECT_EQ(command.data.number, 16);
    EXPECT_EQ(command.data.text, nullptr);
    // Shows that the caller's buffer is changed: the trailing comment is cut off at the #, and the
    // blank before it stays. This is why the arguments have to be a writable array and not a
    // literal.
    EXPECT_STREQ(args, " 0x10 b ");
    varnel_free_command(&command);

    varnel_command here{};
    char opening[] = " <<EOF\n";
    // The opening marker makes the call read on in the parser's file, up to the line EOF. Calling
    // varnel_set_command can therefore move the parser forward, past the lines of the body.
    varnel_set_command(parser.get(), &typed_table[2], opening, &here);
    EXPECT_STREQ(here.data.text, "body");
    EXPECT_EQ(here.arg_count, 1);
    for (int slot = 0; slot < VARNEL_ARG_SLOTS; ++slot)
        EXPECT_EQ(here.data.args[slot], nullptr);
    varnel_free_command(&here);
}

TEST(InvokeCommand, CallsTheHandlerWithTheContext)
{
    TempDir dir;
    Recorder recorder;
    ParserPtr parser = open_parser(dir.write("app.conf", ""), typed_table, &recorder);
    ASSERT_TRUE(parser);
    varnel_command command{};
    char args[] = " a\n";
    varnel_set_command(parser.get(), &typed_table[10], args, &command);
    // Compares pointers, not texts: the handler's answer must come back unchanged. The call goes
    // straight to the handler of entry 10, without a loop, and still passes the user context given
    // when the parser was opened, as the recorder's one call below shows.
    EXPECT_EQ(varnel_invoke_command(parser.get(), &command), failing);
    varnel_free_command(&command);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].slots, slots_of({"a"}));
}

// ---- Lines that are not options, and names -------------------------------

TEST(Lines, IgnoredLinesReachNobody)
{
    // Five ways to be no option: an empty line, blanks only, a comment, an indented comment, and a
    // line starting with byte 0xff. The flag turns off trailing comments only, so lines that start
    // with # must be ignored all the same.
    Parse parse("\n   \t \n# comment Toggle 1\n  #x\n\xff Toggle 1\n", typed_table,
                VARNEL_NO_TRAILING_COMMENTS);
    EXPECT_TRUE(parse.recorder.calls.empty());
    EXPECT_TRUE(parse.log.entries.empty());
    EXPECT_EQ(parse.result, 1);
    // The name of the last (ignored) line is empty, so nothing matches it.
    EXPECT_EQ(varnel_find_command(parse.parser.get()), nullptr);
}

TEST(Lines, NameWithoutArgumentAtEndOfFile)
{
    // The only line has no line feed, so it ends with the file. It must still reach the handler,
    // with a count of 0.
    Parse parse("List", typed_table);
    ASSERT_EQ(parse.recorder.calls.size(), 1u);
    EXPECT_EQ(parse.recorder.calls[0].arg_count, 0);
}

TEST(Lines, HashRightAfterNameBelongsToName)
{
    // A # begins a comment only where an argument could begin. Directly after the name it is one
    // more character of the name, so List#x is looked up as a whole and is unknown.
    Parse parse("List#x 1\n", typed_table);
    EXPECT_TRUE(parse.recorder.calls.empty());
    EXPECT_EQ(parse.messages(), std::vector<std::string>{"Unknown Config-Option: 'List#x'"});
}

// A name longer than 32 characters is never cut to match an option, nor is
// its tail glued to the first argument: the line is reported, with its
// first 32 characters, and not handled.  A name of exactly 32 is an option.
TEST(Lines, LongNameIsReportedAndNotHandled)
{
    const std::string name32(32, 'N');
    // The table needs no VARNEL_LAST_OPTION, because the catch-all entry with its empty name ends
    // it. The catch-all would take any unknown name, so it also proves that an over-long name
    // isn't even offered to it.
    const varnel_option table[] = {
        {strdup(name32.c_str()), VARNEL_TYPE_LIST, record, nullptr, 0},
        {"", VARNEL_TYPE_ANY_NAME, record, nullptr, 0},
    };
    // Names of 40, 32 and 33 characters. Only the middle one may be handled, which the single call
    // with the argument b shows; the other two give the same message, since their first 32
    // characters are equal.
    Parse parse(name32 + "tailtail a\n" + name32 + " b\n" + name32 + "x\n", table);
    // The parse is over, and the checks below look only at copies in the recorder and the log.
    // From here on the name in the table must not be read.
    std::free(const_cast<char *>(table[0].name));
    ASSERT_EQ(parse.recorder.calls.size(), 1u);
    EXPECT_EQ(parse.recorder.calls[0].slots, slots_of({"b"}));
    const std::string message = "Option name too long (>32 characters): '" + name32 + "'";
    ASSERT_EQ(parse.log.entries.size(), 2u);
    for (const Diagnostic &d : parse.log.entries) {
        EXPECT_EQ(d.severity, VARNEL_SEV_ERROR);
        EXPECT_EQ(d.code, VARNEL_E_SYNTAX);
        EXPECT_EQ(d.message, message);
    }
    EXPECT_EQ(parse.log.entries[0].line_number, 1);
    EXPECT_EQ(parse.log.entries[1].line_number, 3);
}

TEST(Lines, TableNameLongerThan32MatchesOnItsFirst32)
{
    const std::string name40 = std::string(32, 'T') + "12345678";
    const varnel_option table[] = {
        {name40.c_str(), VARNEL_TYPE_LIST, record, nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    // The first line has the 32 characters that count and matches the entry of 40. The second has
    // 34, so it is reported as too long instead of being matched on its beginning.
    Parse parse(std::string(32, 'T') + "\n" + std::string(32, 'T') + "zz\n", table);
    EXPECT_EQ(parse.recorder.calls.size(), 1u);
    EXPECT_EQ(parse.log.entries.size(), 1u);
}

// ---- Search: built-ins, unknown names, catch-alls ------------------------

TEST(Search, BuiltInIncludePathWinsAndFoldsCase)
{
    // The table claims the built-in name for itself. The empty recorder below shows that this
    // entry is never reached, so an application can't take over IncludePath by listing it.
    const varnel_option table[] = {
        {"IncludePath", VARNEL_TYPE_STRING, record, nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    // Keeps a VN_INCLUDEPATH from the environment of the test run out of the parser, so that the
    // include path checked below can only come from the line.
    EnvGuard env("VN_INCLUDEPATH", std::nullopt);
    Parse parse("includepath /srv/conf\n", table, VARNEL_IGNORE_CASE);
    EXPECT_TRUE(parse.recorder.calls.empty());
    EXPECT_STREQ(parse.parser->include_path, "/srv/conf");
}

TEST(Search, UnknownNameIsReportedAndTheLoopGoesOn)
{
    // An unknown name is reported as information, not as an error, and the loop still ends with 1.
    // The line after it shows that parsing went on.
    Parse parse("Nope 1\nToggle 1\n", typed_table);
    ASSERT_EQ(parse.log.entries.size(), 1u);
    const Diagnostic &d = parse.log.entries[0];
    EXPECT_EQ(d.message, "Unknown Config-Option: 'Nope'");
    EXPECT_EQ(d.severity, VARNEL_SEV_INFO);
    EXPECT_EQ(d.code, static_cast<unsigned long>(VARNEL_E_UNKNOWN_OPTION));
    EXPECT_EQ(d.line_number, 1);
    EXPECT_EQ(parse.recorder.calls.size(), 1u);
    EXPECT_EQ(parse.result, 1);
}

TEST(Search, NullHandlerCountsAsUnknownAndStopsTheSearch)
{
    const varnel_option later[] = {
        {"NoHandler", VARNEL_TYPE_LIST, record, nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    // The later table has a usable entry of the same name, and shared names are even allowed, yet
    // the search ends at the first match because that one has no handler. A null handler in an
    // early table thus hides the name in all tables after it.
    Parse parse("NoHandler x\n", typed_table, VARNEL_SHARED_NAMES, {later});
    EXPECT_TRUE(parse.recorder.calls.empty());
    EXPECT_EQ(parse.messages(), std::vector<std::string>{"Unknown Config-Option: 'NoHandler'"});
}

TEST(Search, CatchAllOfFirstTableGetsUnknownNames)
{
    const varnel_option table[] = {
        {"Known", VARNEL_TYPE_LIST, record, nullptr, 0},
        {"", VARNEL_TYPE_ANY_NAME, record, nullptr, 0},
    };
    Parse parse("Whatever 1 2\n", table);
    ASSERT_EQ(parse.recorder.calls.size(), 1u);
    // The command carries the name from the line, not the empty name of the entry, so a catch-all
    // handler can tell which option it was given.
    EXPECT_EQ(parse.recorder.calls[0].name, "Whatever");
    EXPECT_EQ(parse.recorder.calls[0].option, &table[1]);
    EXPECT_EQ(parse.recorder.calls[0].slots, slots_of({"1", "2"}));
    EXPECT_TRUE(parse.log.entries.empty());
}

TEST(Search, CatchAllOfRegisteredTableOnlyForFindCommand)
{
    const varnel_option first[] = {VARNEL_LAST_OPTION};
    const varnel_option registered[] = {{"", VARNEL_TYPE_ANY_NAME, nullptr, nullptr, 0}};
    // A catch-all works for the loop only in the first table, the one given when the parser was
    // opened. Here it comes in a registered one, so the line is reported as unknown.
    Parse parse("Whatever 1\n", first, 0, {registered});
    EXPECT_TRUE(parse.recorder.calls.empty());
    EXPECT_EQ(parse.messages(), std::vector<std::string>{"Unknown Config-Option: 'Whatever'"});
    // Needs no handler there, and comes from the last table.
    EXPECT_EQ(varnel_find_command(parse.parser.get()), &registered[0]);
    // An ordinary table registered behind the catch-all takes its place as the last one, so the
    // same name, still held by the parser after the loop, now finds nothing.
    const varnel_option last_plain[] = {VARNEL_LAST_OPTION};
    varnel_register_options(parse.parser.get(), last_plain);
    EXPECT_EQ(varnel_find_command(parse.parser.get()), nullptr);
}

// The entry each line reaches, by the tables' order and the parser's
// comparison, also for tables registered after lines were handled.
TEST(Search, FirstEntryOfFirstTableWinsAsTablesAreAdded)
{
    // Port appears twice to show that the first entry of a table wins. PORTS and the lower-case
    // port of the second table are reached or not depending on whether the parser folds case.
    const varnel_option first[] = {
        {"Port", VARNEL_TYPE_LIST, record, nullptr, 0},
        {"Port", VARNEL_TYPE_LIST, record, nullptr, 0},
        {"PORTS", VARNEL_TYPE_LIST, record, nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    const varnel_option second[] = {
        {"port", VARNEL_TYPE_LIST, record, nullptr, 0},
        {"Late", VARNEL_TYPE_LIST, record, nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    for (unsigned long flags : {0ul, static_cast<unsigned long>(VARNEL_IGNORE_CASE)}) {
        OpenFile file("Port 1\nLate 2\nport 3\nLate 4\nports 5\n", first, flags);
        char line[VARNEL_LINE_SIZE];
        // Uses varnel_get_next_line and varnel_handle_command by hand, because the test has to
        // step in between two lines, which varnel_command_loop doesn't allow.
        for (int handled = 0; varnel_get_next_line(line, sizeof line, file.parser.get()) == 0;
             ++handled) {
            // The third line, "port 3", has been read but not handled yet, so it is the first to
            // be looked up with the second table in place.
            if (handled == 2)
                varnel_register_options(file.parser.get(), second);
            varnel_handle_command(file.parser.get(), line);
        }
        const bool folded = flags != 0;
        std::vector<const varnel_option *> expected = {&first[0], &second[0], &second[1]};
        // Folded, "port 3" already matches first[0], and "ports 5" matches PORTS. Unfolded, "port
        // 3" goes to second[0] and "ports 5" to nobody. "Late 2" is unknown either way because it
        // comes before the registration, and "Late 4" reaches second[1].
        if (folded)
            expected = {&first[0], &first[0], &second[1], &first[2]};
        std::vector<const varnel_option *> reached;
        for (const Call &call : file.recorder.calls)
            reached.push_back(call.option);
        EXPECT_EQ(reached, expected) << "flags " << flags;
        // Late before its table was registered, and ports without folding.
        EXPECT_EQ(file.log.entries.size(), folded ? 1u : 2u) << "flags " << flags;
    }
}

TEST(Search, FindCommandReturnsMatchWhateverItsHandler)
{
    Parse parse("NoHandler\n", typed_table);
    // The loop treats this entry as unknown for lack of a handler, but varnel_find_command only
    // answers which entry the last line's name matches. A caller has to check the handler itself
    // before calling it.
    EXPECT_EQ(varnel_find_command(parse.parser.get()), &typed_table[12]);
}

// ---- The tables a search reaches ---------------------------------------------

// Registers on the line's parser the tables its option's info lists, a null
// one too: tables that arrive while the file is parsed.
const char *register_tables(varnel_command *command, void *)
{
    // The list is passed through the option's info, so one handler serves both registering tables.
    // The lists are namespace-scope constants and so outlive each parse that uses them.
    for (const varnel_option *table :
         *static_cast<const std::vector<const varnel_option *> *>(command->option->info))
        varnel_register_options(command->parser, table);
    return nullptr;
}

const varnel_option before_null[] = {
    {"Port", VARNEL_TYPE_LIST, record, nullptr, 0},
    VARNEL_LAST_OPTION,
};
// Registered behind a null slot: neither its names nor its catch-all are
// ever reached.
const varnel_option behind_null[] = {
    {"Port", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"Late", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"", VARNEL_TYPE_ANY_NAME, record, nullptr, 0},
};
const std::vector<const varnel_option *> null_then_behind = {nullptr, behind_null};
const std::vector<const varnel_option *> before_null_then_behind = {before_null, nullptr,
                                                                     behind_null};
const varnel_option registering_null[] = {
    {"Register", VARNEL_TYPE_LIST, register_tables,
     const_cast<void *>(static_cast<const void *>(&null_then_behind)), 0},
    VARNEL_LAST_OPTION,
};
const varnel_option registering_before_null[] = {
    {"Register", VARNEL_TYPE_LIST, register_tables,
     const_cast<void *>(static_cast<const void *>(&before_null_then_behind)), 0},
    VARNEL_LAST_OPTION,
};

// What a null table among the parser's tables hides. The tables are searched in order up to the
// first null one, whether it was given to varnel_create, registered before the parse or added by a
// handler.
struct NullSlotCase {
    const char *title;
    const varnel_option *table;                    // given to varnel_create
    std::vector<const varnel_option *> registered; // before the parse
    unsigned long flags;
    std::string content;  // of app.conf
    std::string included; // of inner.conf
    std::vector<const varnel_option *> called;
    std::vector<std::string> reported;
};

void PrintTo(const NullSlotCase &c, std::ostream *os)
{
    *os << c.title;
}

class NullSlot : public ::testing::TestWithParam<NullSlotCase> {};

// Register lines leave no trace in the recorder, since register_tables doesn't record, so the
// expected calls list only the lines after them.
TEST_P(NullSlot, EndsTheTablesSearched)
{
    const NullSlotCase &c = GetParam();
    OpenFile file(c.content, c.table, c.flags);
    // Written for each case, also when the content doesn't include it. It only has to exist before
    // the loop reaches an Include line.
    file.dir.write("inner.conf", c.included);
    for (const varnel_option *table : c.registered)
        ASSERT_TRUE(varnel_register_options(file.parser.get(), table));
    EXPECT_EQ(varnel_command_loop(file.parser.get()), 1);
    std::vector<const varnel_option *> called;
    for (const Call &call : file.recorder.calls)
        called.push_back(call.option);
    EXPECT_EQ(called, c.called);
    std::vector<std::string> reported;
    for (const Diagnostic &d : file.log.entries)
        reported.push_back(d.message);
    EXPECT_EQ(reported, c.reported);
}

// When the table given to create is null, behind_null is registered but never searched, not even
// its catch-all, so Port and Late are both unknown. When before_null comes ahead of the null, its
// Port is still found and only Late is reported. The last case shows that an included file is
// parsed with the same tables, the null one included.
INSTANTIATE_TEST_SUITE_P(
    Cases, NullSlot,
    ::testing::Values(
        NullSlotCase{"null_table_given_to_create",
                     nullptr,
                     {behind_null},
                     0,
                     "Port 1\nLate 2\n",
                     "",
                     {},
                     {"Unknown Config-Option: 'Port'", "Unknown Config-Option: 'Late'"}},
        NullSlotCase{"null_table_given_to_create_ignoring_case",
                     nullptr,
                     {behind_null},
                     VARNEL_IGNORE_CASE,
                     "port 1\n",
                     "",
                     {},
                     {"Unknown Config-Option: 'port'"}},
        NullSlotCase{"null_registered_while_parsing",
                     registering_null,
                     {},
                     0,
                     "Register\nPort 1\n",
                     "",
                     {},
                     {"Unknown Config-Option: 'Port'"}},
        NullSlotCase{"table_registered_before_the_null_while_parsing",
                     registering_before_null,
                     {},
                     0,
                     "Register\nPort 1\nLate 2\n",
                     "",
                     {&before_null[0]},
                     {"Unknown Config-Option: 'Late'"}},
        NullSlotCase{"included_file",
                     nullptr,
                     {behind_null},
                     0,
                     "Include inner.conf\n",
                     "Port 1\n",
                     {},
                     {"Unknown Config-Option: 'Port'"}}),
    [](const auto &info) { return std::string(info.param.title); });

// Every table up to the null slot is searched, however many there are, and
// names that differ only in their middle are told apart.
TEST(Search, EveryTableUpToTheNullSlotByTheWholeName)
{
    // 30 tables of 20 names make 600 options. The null goes in just before table 25, so tables 0
    // to 24 with 500 names are found, and the other 5 * 20 = 100 names must be reported.
    constexpr size_t tables = 30;
    constexpr size_t per_table = 20;
    constexpr size_t null_before = 25; // the table registered after the null slot first
    std::vector<std::string> names;
    for (size_t k = 0; k < tables * per_table; ++k)
        names.push_back("Backend" + std::to_string(k + 1) + "Address");
    std::vector<std::vector<varnel_option>> options(tables);
    // The entries point into the strings of names, which must not be touched from here on: growing
    // the vector could move the short strings and leave the entries dangling.
    for (size_t k = 0; k < names.size(); ++k)
        options[k / per_table].push_back({names[k].c_str(), VARNEL_TYPE_LIST, record, nullptr, 0});
    for (std::vector<varnel_option> &table : options)
        table.push_back(VARNEL_LAST_OPTION);
    for (unsigned long flags : {0ul, static_cast<unsigned long>(VARNEL_IGNORE_CASE)}) {
        SCOPED_TRACE(flags);
        std::string content;
        std::vector<const varnel_option *> expected;
        // Writes the options in reverse order of the tables, so that a search that merely kept
        // pace with the file wouldn't pass. Testing before decrementing lets the unsigned index
        // reach 0 and stop without wrapping round.
        for (size_t k = names.size(); k-- > 0;) {
            std::string written = names[k];
            // Only in the run that ignores case are the names written in lower case. In the other
            // run the same change would make every name unknown.
            if (flags)
                for (char &c : written)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            content += written + " x\n";
            if (k / per_table < null_before)
                expected.push_back(&options[k / per_table][k % per_table]);
        }
        OpenFile file(content, options[0].data(), flags);
        for (size_t table = 1; table < tables; ++table) {
            // The null table is registered in front of table 25, and the tables behind it are
            // still registered, so they are known to the parser and yet must not be found.
            if (table == null_before)
                varnel_register_options(file.parser.get(), nullptr);
            varnel_register_options(file.parser.get(), options[table].data());
        }
        EXPECT_EQ(varnel_command_loop(file.parser.get()), 1);
        std::vector<const varnel_option *> called;
        for (const Call &call : file.recorder.calls)
            called.push_back(call.option);
        EXPECT_EQ(called, expected);
        EXPECT_EQ(file.log.entries.size(), (tables - null_before) * per_table);
    }
}

// Names that share their first 15 to 18 bytes are told apart, by their
// length too, a written name shorter or longer than every entry's unknown.
TEST(Search, NamesSharingAPrefixOfAroundSixteenBytes)
{
    const std::string prefix = "ABCDEFGHIJKLMNO";
    // Entries of 15, 17, 18 and 16 characters, all starting with the same 15. The names overlap
    // further: the second is a prefix of the third, so a comparison that stopped early would pick
    // the wrong entry.
    const varnel_option table[] = {
        {"ABCDEFGHIJKLMNO", VARNEL_TYPE_LIST, record, nullptr, 0},
        {"ABCDEFGHIJKLMNOPQ", VARNEL_TYPE_LIST, record, nullptr, 0},
        {"ABCDEFGHIJKLMNOPQR", VARNEL_TYPE_LIST, record, nullptr, 0},
        {"ABCDEFGHIJKLMNOZ", VARNEL_TYPE_LIST, record, nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    for (unsigned long flags : {0ul, static_cast<unsigned long>(VARNEL_IGNORE_CASE)}) {
        SCOPED_TRACE(flags);
        OpenFile file(prefix + "PQR x\n" + prefix + "P x\n" + prefix + "PQ x\n" + prefix +
                          " x\n" + prefix + "PQRS x\n" + prefix + "Z x\n" + prefix + "Y x\n",
                      table, flags);
        EXPECT_EQ(varnel_command_loop(file.parser.get()), 1);
        std::vector<const varnel_option *> called;
        for (const Call &call : file.recorder.calls)
            called.push_back(call.option);
        EXPECT_EQ(called,
                  (std::vector<const varnel_option *>{&table[2], &table[1], &table[0], &table[3]}));
        ASSERT_EQ(file.log.entries.size(), 3u);
        EXPECT_EQ(file.log.entries[0].line_number, 2);
        EXPECT_EQ(file.log.entries[1].line_number, 5);
        EXPECT_EQ(file.log.entries[2].line_number, 7);
    }
}

// ---- Suggestions --------------------------------------------------------------

const varnel_option suggested[] = {
    {"ServerAlias", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"ServerAdmin", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"ServerName", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"ServerNames", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"KeepAlive", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"KeepAliveTimeout", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"MaxKeepAliveRequests", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"A", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"AB", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij", VARNEL_TYPE_LIST, record, nullptr, 0},
    VARNEL_LAST_OPTION,
};

// The report of an unknown name offers the first of the known names closest
// to it, within a third of its length.
TEST(Suggestions, TheFirstOfTheClosestNames)
{
    struct SuggestionCase {
        const char *name;
        const char *suggestion; // null: none close enough
    };
    // The distance ignores case, although this parse doesn't fold it, and two swapped neighbours
    // are accepted as a slip. The limit grows with the written name: 24 characters allow 8 edits,
    // while 27 allow 9, too few for the 11 needed. A single letter still gets a suggestion one
    // edit away, as B shows. Names cut to 32 characters for the comparison are still offered in
    // full.
    const SuggestionCase cases[] = {
        {"ServerAdmn", "ServerAdmin"},
        {"ServerNam", "ServerName"},      // before ServerNames, one edit further
        {"ServerNamesX", "ServerNames"},  // a later name, closer
        {"ServerNameXYZ", "ServerName"},  // three edits from both: the first
        {"SreverName", "ServerName"},     // neighbours swapped
        {"SERVERALAIS", "ServerAlias"},   // case, and a swap
        {"KeepAliveTimout", "KeepAliveTimeout"},
        {"KeepAlivee", "KeepAlive"},
        {"MaxKeepAliveRequest", "MaxKeepAliveRequests"},
        {"KeepAliveTimeoutXXXXXXXX", "KeepAliveTimeout"}, // eight edits in 24
        {"KeepAliveTimeoutXXXXXXXXXXX", nullptr},         // eleven in 27
        {"B", "A"},
        {"ABC", "AB"},
        {"Srvr", nullptr},
        // A known name is compared in its first 32 characters.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdeX", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij"},
        {"BCDEFGHIJKLMNOPQRSTUVWXYZabcdef", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij"},
    };
    std::string content;
    std::vector<std::string> expected;
    for (const SuggestionCase &c : cases) {
        content += std::string(c.name) + " x\n";
        std::string report = "Unknown Config-Option: '" + std::string(c.name) + "'";
        if (c.suggestion)
            report += " (did you mean '" + std::string(c.suggestion) + "'?)";
        expected.push_back(report);
    }
    // A single parse serves all cases, one line each, so the reports must come in the order of the
    // table above, with no extra one between them.
    Parse parse(content, suggested, VARNEL_SUGGEST_OPTIONS);
    EXPECT_EQ(parse.messages(), expected);
}

// The suggestions of one parse, its included files' too, are bounded: past
// a limit an unknown name gets none, and the parse is told so once.
TEST(Suggestions, BoundedForAParseAndToldOnce)
{
    std::vector<std::string> names;
    for (int k = 1; k <= 20000; ++k)
        names.push_back("Backend" + std::to_string(k) + "Address");
    std::vector<varnel_option> table;
    // The table keeps pointers into names, which is complete by now and must not change while the
    // table is in use.
    for (const std::string &name : names)
        table.push_back({name.c_str(), VARNEL_TYPE_LIST, record, nullptr, 0});
    table.push_back(VARNEL_LAST_OPTION);
    // Names as long as the known ones and close to none.
    std::string far_names;
    for (int k = 0; k < 50; ++k)
        far_names += "Qzxwvjqkzxwv" + std::to_string(10000 + k) + "\n";
    // The first name is looked up before the limit is spent and gets its suggestion. The last, at
    // the end of the included file, is just as close to a known name but gets none, which shows
    // that an included file draws on the same limit instead of starting afresh.
    OpenFile file("Backend17Adress x\n" + far_names + "Include inner.conf\n", table.data(),
                  VARNEL_SUGGEST_OPTIONS);
    file.dir.write("inner.conf", far_names + "Backend18Adress x\n");
    EXPECT_EQ(varnel_command_loop(file.parser.get()), 1);
    const std::vector<Diagnostic> &reports = file.log.entries;
    // 50 far names in each of the two files, the two misspelled names, and the single notice that
    // suggestions have ended: 103 reports.
    ASSERT_EQ(reports.size(), 2 * 50 + 2 + 1);
    EXPECT_EQ(reports.front().message,
              "Unknown Config-Option: 'Backend17Adress' (did you mean 'Backend17Address'?)");
    EXPECT_EQ(reports.back().message, "Unknown Config-Option: 'Backend18Adress'");
    const std::string told = "No more suggestions for unknown options in this parse: the search "
                             "for close names reached its limit";
    size_t times_told = 0;
    for (size_t k = 0; k < reports.size(); ++k) {
        EXPECT_EQ(reports[k].severity, VARNEL_SEV_INFO);
        EXPECT_EQ(reports[k].code, static_cast<unsigned long>(VARNEL_E_UNKNOWN_OPTION));
        if (reports[k].message == told) {
            ++times_told;
            // After the report of the name whose search ran out, at its line.
            ASSERT_GT(k, 0u);
            // The index can't wrap here, because k was just checked to be above 0. The notice has
            // to follow directly on the unknown name that used up the limit and carry the same
            // line.
            EXPECT_EQ(reports[k - 1].line_number, reports[k].line_number);
        }
    }
    EXPECT_EQ(times_told, 1u);
}

// ---- The context checker and shared names ----------------------------------

const varnel_option shared_first[] = {
    {"Port", VARNEL_TYPE_LONG, record, nullptr, 1},
    {"Open", VARNEL_TYPE_LIST, record, nullptr, 0},
    {"", VARNEL_TYPE_ANY_NAME, record, nullptr, 2},
};
// The last field of an entry is the context that check_context judges: this Port is rejected by
// two, the one in shared_first by one, and the one in shared_third, with 0, is accepted.
const varnel_option shared_second[] = {
    {"Port", VARNEL_TYPE_LONG, record, nullptr, 2},
    VARNEL_LAST_OPTION,
};
const varnel_option shared_third[] = {
    {"Port", VARNEL_TYPE_STRING, record, nullptr, 0},
    VARNEL_LAST_OPTION,
};

// One line, the flags and tables it is parsed with, and the verdict expected. With shared names
// allowed, a rejection sends the search on to the next table with that name; without them, it is
// final.
struct CheckerCase {
    const char *title;
    unsigned long flags;
    std::vector<const varnel_option *> tables; // registered after shared_first
    std::string line;
    std::vector<const varnel_option *> called;
    std::vector<std::string> reported;
};

// Names the case; the default printer would read the padding bytes.
void PrintTo(const CheckerCase &c, std::ostream *os)
{
    *os << c.title;
}

class ContextChecker : public ::testing::TestWithParam<CheckerCase> {};

TEST_P(ContextChecker, Verdicts)
{
    const CheckerCase &c = GetParam();
    // The final true installs check_context. The extra tables are registered in the order of the
    // case, which decides which rejection comes first and so which message is kept.
    Parse parse(c.line, shared_first, c.flags, c.tables, true);
    std::vector<const varnel_option *> called;
    for (const Call &call : parse.recorder.calls)
        called.push_back(call.option);
    EXPECT_EQ(called, c.called);
    EXPECT_EQ(parse.messages(), c.reported);
    for (const Diagnostic &d : parse.log.entries)
        if (d.message.rfind("rejected", 0) == 0) {
            EXPECT_EQ(d.severity, VARNEL_SEV_ERROR);
            EXPECT_EQ(d.code, static_cast<unsigned long>(VARNEL_E_CALLBACK));
        }
}

// Port 1 with shared names: shared_first rejects it, shared_second rejects it, shared_third
// accepts it, so one handler is called and nothing is reported. Without the third table both
// messages exist, but only the first, "rejected by one", is reported. Without the flag, the first
// rejection ends the search even though shared_third would accept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextChecker,
    ::testing::Values(
        CheckerCase{"accepted", 0, {}, "Open x\n", {&shared_first[1]}, {}},
        CheckerCase{"rejected_without_shared_names",
                    0,
                    {shared_second, shared_third},
                    "Port 1\n",
                    {},
                    {"rejected by one"}},
        CheckerCase{"second_table_accepts",
                    VARNEL_SHARED_NAMES,
                    {shared_third},
                    "Port 1\n",
                    {&shared_third[0]},
                    {}},
        CheckerCase{"third_table_accepts_first_rejection_dropped",
                    VARNEL_SHARED_NAMES,
                    {shared_second, shared_third},
                    "Port 1\n",
                    {&shared_third[0]},
                    {}},
        CheckerCase{"all_rejected_first_message_kept",
                    VARNEL_SHARED_NAMES,
                    {shared_second},
                    "Port 1\n",
                    {},
                    {"rejected by one"}},
        CheckerCase{"catch_all_rejected_once",
                    VARNEL_SHARED_NAMES,
                    {shared_second},
                    "Other 1\n",
                    {},
                    {"rejected by two"}}),
    [](const auto &info) { return std::string(info.param.title); });

// Later candidates get the first candidate's here-document and the argument
// text as it was before any tokenizing.
TEST(SharedNames, LaterCandidatesSeeTheSameTextAndBody)
{
    // Both entries have context 1 and are rejected, but only after their commands have been built:
    // the body has been read from the file and the List entry has split its arguments by then.
    const varnel_option first[] = {
        {"Text", VARNEL_TYPE_STRING, record, nullptr, 1},
        {"Cut", VARNEL_TYPE_LIST, record, nullptr, 1},
        VARNEL_LAST_OPTION,
    };
    const varnel_option second[] = {
        {"Text", VARNEL_TYPE_STRING, record, nullptr, 0},
        {"Cut", VARNEL_TYPE_RAW, record, nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    // The body can be read from the file only once, so the second Text entry depends on the line
    // keeping it. The line After being reported as unknown shows that the second candidate didn't
    // read on in search of a body of its own.
    Parse parse("Text <<EOF\nbody\nEOF\nCut a # b\nAfter\n", first, VARNEL_SHARED_NAMES, {second},
                true);
    ASSERT_EQ(parse.recorder.calls.size(), 2u);
    EXPECT_EQ(parse.recorder.calls[0].option, &second[0]);
    EXPECT_EQ(parse.recorder.calls[0].text, "body");
    EXPECT_EQ(parse.recorder.calls[1].option, &second[1]);
    // The Raw entry gets the whole text, although the List entry tried before it drops the comment
    // after the #. The text therefore has to be put back between two candidates.
    EXPECT_EQ(parse.recorder.calls[1].text, " a # b\n");
    EXPECT_EQ(parse.recorder.calls[1].slots, slots_of({"a"}));
    EXPECT_EQ(parse.messages(), std::vector<std::string>{"Unknown Config-Option: 'After'"});
}

// A checker that empties the data.text of each command it rejects.
const char *clear_rejected_text(varnel_command *command, unsigned long context)
{
    // The verdict is taken first, because the text is emptied only for rejected commands; the
    // accepted one must reach the handler with its body.
    const char *verdict = check_context(command, context);
    if (verdict)
        command->data.text = nullptr;
    return verdict;
}

// The body stays the line's: a checker that empties a rejected command's
// text neither takes it from the next candidate nor leaks it.
TEST(SharedNames, BodyOutlivesARejectedCommandEmptied)
{
    const varnel_option first[] = {
        {"Text", VARNEL_TYPE_STRING, record, nullptr, 1},
        VARNEL_LAST_OPTION,
    };
    const varnel_option second[] = {
        {"Text", VARNEL_TYPE_STRING, record, nullptr, 0},
        VARNEL_LAST_OPTION,
    };
    OpenFile file("Text <<EOF\nbody\nEOF\n", first, VARNEL_SHARED_NAMES);
    // Registered second, so the entry that accepts is tried after the one that is rejected and
    // emptied.
    ASSERT_TRUE(varnel_register_options(file.parser.get(), second));
    varnel_callback(file.parser.get(), VARNEL_HOOK_CONTEXT, as_hook(clear_rejected_text));
    EXPECT_EQ(varnel_command_loop(file.parser.get()), 1);
    ASSERT_EQ(file.recorder.calls.size(), 1u);
    EXPECT_EQ(file.recorder.calls[0].option, &second[0]);
    EXPECT_EQ(file.recorder.calls[0].text, "body");
    EXPECT_TRUE(file.log.entries.empty());
}

// ---- The loops --------------------------------------------------------------

TEST(CommandLoop, HandlerMessageIsReportedVerbatim)
{
    // Percent's message contains %s and %n. They must come out as plain characters, so the message
    // has to travel as data and never as a format string.
    Parse parse("Percent x\nFail\n", typed_table);
    EXPECT_EQ(parse.result, 1);
    ASSERT_EQ(parse.log.entries.size(), 2u);
    EXPECT_EQ(parse.log.entries[0].message, "100%s %n done");
    EXPECT_EQ(parse.log.entries[0].severity, VARNEL_SEV_ERROR);
    EXPECT_EQ(parse.log.entries[0].code, static_cast<unsigned long>(VARNEL_E_CALLBACK));
    EXPECT_EQ(parse.log.entries[1].message, failing);
    EXPECT_EQ(parse.log.entries[1].line_number, 2);
}

TEST(CommandLoop, WithoutErrorHandlerEveryMessageGoesToStderr)
{
    TempDir dir;
    Recorder recorder;
    std::string path = dir.write("app.conf", "Percent\nFail\nNope\n");
    ParserPtr parser = open_parser(path, typed_table, &recorder);
    ASSERT_TRUE(parser);
    // Created after the parser is open, so that it captures just what the loop writes. No error
    // handler is installed here, which is why this test opens its parser itself instead of using
    // OpenFile.
    StderrCapture err;
    EXPECT_EQ(varnel_command_loop(parser.get()), 1);
    // Each line has the form path, line number, message. The unknown option appears like the two
    // handler errors, so its lower severity doesn't keep it off stderr.
    EXPECT_EQ(err.text(), path + ":1: 100%s %n done\n" + path + ":2: handler failed\n" + path +
                              ":3: Unknown Config-Option: 'Nope'\n");
}

TEST(CommandLoop, StoppedByErrorHandlerAndResumed)
{
    OpenFile file("Toggle 1\nFail\nToggle 0\nFail\n", typed_table);
    // A non-zero answer from the error handler stops the loop, which then returns 0. The loop can
    // be called again and goes on behind the failed line: 2 calls after the first run and 4 after
    // the second. At the end of the file it returns 1, also when called once more.
    file.log.answer = 1;
    EXPECT_EQ(varnel_command_loop(file.parser.get()), 0);
    EXPECT_EQ(file.recorder.calls.size(), 2u);
    EXPECT_EQ(varnel_command_loop(file.parser.get()), 0);
    EXPECT_EQ(file.recorder.calls.size(), 4u);
    EXPECT_EQ(varnel_command_loop(file.parser.get()), 1);
    EXPECT_EQ(varnel_command_loop(file.parser.get()), 1);
    EXPECT_EQ(file.log.entries.size(), 2u);
}

TEST(UntilError, ReturnsTheFirstMessageUnreportedAndResumes)
{
    OpenFile file("Toggle 1\nNope\nFail\nToggle 0\n", typed_table);
    EXPECT_EQ(varnel_command_loop_until_error(file.parser.get()), failing);
    EXPECT_EQ(file.parser->line_number, 3);
    EXPECT_EQ(file.log.entries.size(), 1u); // only the unknown option
    // Null means that no further handler failed before the end of the file. Calling again at the
    // end gives null as well, so a caller can loop until it sees null.
    EXPECT_EQ(varnel_command_loop_until_error(file.parser.get()), nullptr);
    ASSERT_EQ(file.recorder.calls.size(), 3u);
    EXPECT_EQ(file.recorder.calls[2].line_number, 4);
    EXPECT_EQ(varnel_command_loop_until_error(file.parser.get()), nullptr);
}

// ---- Over-long lines -------------------------------------------------------------

struct LongLineCase {
    // One file, the messages it must cause and the Toggle lines that must still be handled. The
    // line numbers show that a discarded tail doesn't upset the counting of the lines after it.
    const char *title;
    std::string content;
    std::vector<std::string> reported;
    std::vector<long> handled_lines; // line numbers of the handled Toggle lines
};

// Names the case; the default printer would read the padding bytes.
void PrintTo(const LongLineCase &c, std::ostream *os)
{
    *os << c.title;
}

class OverLongLine : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(OverLongLine, NeverRunsItsTail)
{
    const LongLineCase &c = GetParam();
    Parse parse(c.content, typed_table);
    EXPECT_EQ(parse.messages(), c.reported);
    std::vector<long> handled;
    for (const Call &call : parse.recorder.calls) {
        // The tails contain Fail, a real option of the table. If a piece of an over-long line were
        // taken for a line of its own, its handler call would show up here under that name.
        EXPECT_EQ(call.name, "Toggle");
        handled.push_back(call.line_number);
    }
    EXPECT_EQ(handled, c.handled_lines);
    for (const Diagnostic &d : parse.log.entries) {
        EXPECT_EQ(d.severity, VARNEL_SEV_ERROR);
        EXPECT_EQ(d.code, static_cast<unsigned long>(VARNEL_E_SYNTAX));
    }
}

const std::string too_long = "Line too long (>4095 characters)";
// A value that fills the first read exactly, so "Fail" starts the second piece.
const std::string filler = "List " + std::string(4090, 'v');

// The limit is 4095 characters before the line feed. "Toggle 1 " has 9, so 4086 more fit exactly
// and 4087 are one too many. A carriage return counts: with it, 9 + 4085 + 1 still fits and 9 +
// 4086 + 1 doesn't. Lines joined by a backslash count as one, so "List " with 4089 characters and
// the backslash is full at 4095, and the joined line is too long. A continued tail is dropped with
// its continuation, and an over-long comment gives no report.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverLongLine,
    ::testing::Values(
        LongLineCase{"tail_reads_like_an_option", "Toggle 1\n" + filler + "Fail now\nToggle 0\n",
                     {too_long}, {1, 3}},
        LongLineCase{"very_long_line", "Toggle 1\n" + std::string(20000, 'x') + " Fail\nToggle 1\n",
                     {too_long}, {1, 3}},
        LongLineCase{"made_long_by_continuation",
                     "List a \\\n" + std::string(4090, 'c') + "Fail x\nToggle 1\n", {too_long}, {3}},
        LongLineCase{"continued_after_the_cut",
                     filler + "tail \\\nFail continued\nToggle 1\n", {too_long}, {3}},
        LongLineCase{"long_comment_is_silent",
                     "  #" + std::string(5000, 'c') + " Fail\nToggle 1\n", {}, {2}},
        LongLineCase{"exactly_4095_at_end_of_file", "Toggle 1 " + std::string(4086, 'x'), {},
                     {1}},
        // A line is too long only when more than 4095 bytes come before its
        // line feed; a final backslash would join more to a full line.
        LongLineCase{"exactly_4095_then_line_feed",
                     "Toggle 1\nToggle 1 " + std::string(4086, 'x') + "\nToggle 0\n", {},
                     {1, 2, 3}},
        LongLineCase{"exactly_4095_with_cr_lf",
                     "Toggle 1 " + std::string(4085, 'x') + "\r\nToggle 1\r\n", {}, {1, 2}},
        LongLineCase{"4096_then_line_feed", "Toggle 1 " + std::string(4087, 'x') + "\nToggle 1\n",
                     {too_long}, {2}},
        LongLineCase{"4096_with_cr_lf", "Toggle 1 " + std::string(4086, 'x') + "\r\nToggle 1\n",
                     {too_long}, {2}},
        LongLineCase{"exactly_4095_ending_in_backslash",
                     "List " + std::string(4089, 'v') + "\\\nFail x\nToggle 1\n", {too_long}, {3}}),
    [](const auto &info) { return std::string(info.param.title); });

TEST(OverLongLineStop, ErrorHandlerAnswerStopsAndResumeSkipsTheTail)
{
    OpenFile file(filler + "Fail\nToggle 1\n", typed_table);
    file.log.answer = 1;
    EXPECT_EQ(varnel_command_loop(file.parser.get()), 0);
    EXPECT_EQ(varnel_command_loop(file.parser.get()), 1);
    ASSERT_EQ(file.recorder.calls.size(), 1u);
    EXPECT_EQ(file.recorder.calls[0].name, "Toggle");
    EXPECT_EQ(file.recorder.calls[0].line_number, 2);
}

TEST(OverLongLineStop, UntilErrorReportsAndGoesOn)
{
    OpenFile file(filler + "Fail\nFail\n", typed_table);
    EXPECT_EQ(varnel_command_loop_until_error(file.parser.get()), failing);
    EXPECT_EQ(file.parser->line_number, 2);
    ASSERT_EQ(file.log.entries.size(), 1u);
    EXPECT_EQ(file.log.entries[0].message, too_long);
}

// ---- Threads ----------------------------------------------------------------------

// Two parses at once on two threads: each handler sees its own option names.
TEST(Threads, IndependentParsesKeepTheirOwnNames)
{
    // Belongs to one thread each, so the counters need no locking while the parses run.
    struct Seen {
        std::string prefix;
        int wrong = 0;
        int count = 0;
    };
    // Has no captures and so converts to the plain function pointer the table needs; its state
    // comes in through the user context.
    auto check = [](varnel_command *command, void *user_context) -> const char * {
        auto *seen = static_cast<Seen *>(user_context);
        ++seen->count;
        // Each line repeats its number: "alpha12 12" must give a name that starts with alpha and
        // goes on with exactly the first argument. A name from the other parse fails the prefix,
        // and one from another line of the same file fails the number.
        if (std::strncmp(command->name, seen->prefix.c_str(), seen->prefix.size()) != 0 ||
            std::strcmp(command->name + seen->prefix.size(), command->data.args[0]) != 0)
            ++seen->wrong;
        return nullptr;
    };
    // One constant table shared by both threads. Everything that changes lives in each thread's
    // own parser and its Seen.
    const varnel_option table[] = {{"", VARNEL_TYPE_ANY_NAME, check, nullptr, 0}};
    TempDir dir;
    // Enough lines to make it likely that the two parses really overlap; a few would be over
    // before the second thread had started.
    const int lines = 20000;
    std::vector<std::string> paths;
    for (const char *prefix : {"alpha", "beta"}) {
        std::string content;
        for (int i = 0; i < lines; ++i)
            content += std::string(prefix) + std::to_string(i) + " " + std::to_string(i) + "\n";
        paths.push_back(dir.write(std::string(prefix) + ".conf", content));
    }
    Seen seen[2] = {{"alpha"}, {"beta"}};
    // Captures by reference, so both threads must be joined before the locals go out of scope. A
    // parser that can't be opened leaves the count at 0, which the check of the line count below
    // turns into a failure.
    auto parse = [&](int which) {
        ParserPtr parser = open_parser(paths[which], table, &seen[which]);
        if (parser)
            varnel_command_loop(parser.get());
    };
    std::thread first(parse, 0);
    std::thread second(parse, 1);
    // Joining both threads before the loop below also makes their writes to seen visible here, so
    // the plain counters can be read without further synchronization.
    first.join();
    second.join();
    for (const Seen &s : seen) {
        EXPECT_EQ(s.count, lines) << s.prefix;
        EXPECT_EQ(s.wrong, 0) << s.prefix;
    }
}
