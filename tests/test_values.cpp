// Typed argument values: the texts each reader accepts and refuses, the
// messages it answers with, the ready-made handlers bound to variables, a
// locale with a decimal comma, and the per-thread message storage.
#include "test_support.hpp"

#include <clocale>
#include <cstddef>
#include <cmath>
#include <climits>
#include <cstring>
#include <thread>

using namespace varnel_test;

// The binding records are part of the ABI: their layout must not change.
static_assert(sizeof(varnel_long_binding) == 24 && offsetof(varnel_long_binding, min) == 8 &&
              offsetof(varnel_long_binding, max) == 16);
// The pointer comes first and the two 8-byte doubles follow at 8 and 16, so code built against
// this record finds the bounds at fixed places.
static_assert(sizeof(varnel_double_binding) == 24 && offsetof(varnel_double_binding, min) == 8 &&
              offsetof(varnel_double_binding, max) == 16);
// The record is one pointer, so the size of 8 also ties these checks to targets with 8-byte
// pointers.
static_assert(sizeof(varnel_bool_binding) == 8);
static_assert(sizeof(varnel_choice_binding) == 16 &&
              offsetof(varnel_choice_binding, choices) == 8);
// One record serves two handlers: Bindings uses it for a size limit in bytes and for a duration
// limit in milliseconds.
static_assert(sizeof(varnel_unsigned_binding) == 16 &&
              offsetof(varnel_unsigned_binding, max) == 8);
static_assert(sizeof(varnel_string_binding) == 8);
static_assert(sizeof(varnel_list_binding) == 16 && offsetof(varnel_list_binding, count) == 8);

namespace {

// The handler is null because these tests call the readers directly. The name matters: it is what
// the expected messages quote as 'Value'. At namespace scope the option outlives each Command that
// points to it.
const varnel_option value_option = {"Value", VARNEL_TYPE_LIST, nullptr, nullptr, 0};

// A command of the option "Value" with args as its arguments, built the way
// the library builds one (16 slots, NULL after the last).
class Command {
public:
    // The texts are not copied, so they must outlive the Command. At most VARNEL_ARG_SLOTS of them
    // may be given, since the loop writes by index into a vector of that size; with exactly that
    // many, no null slot is left after the last.
    explicit Command(std::vector<const char *> args, varnel_parser *parser = nullptr)
        : slots_(VARNEL_ARG_SLOTS, nullptr)
    {
        for (size_t slot = 0; slot < args.size(); ++slot)
            slots_[slot] = const_cast<char *>(args[slot]);
        raw_.name = value_option.name;
        raw_.option = &value_option;
        raw_.parser = parser;
        // Null entries count too: a Command built from {nullptr} has a count of 1 and an empty
        // first slot, which is how a here-document's command is imitated below.
        raw_.arg_count = static_cast<int>(args.size());
        // This points into the storage of slots_, so the vector must not be resized afterwards,
        // and a copied Command would still refer to the slots of the one it was copied from.
        raw_.data.args = slots_.data();
    }
    const varnel_command *get() const { return &raw_; }

private:
    std::vector<char *> slots_;
    varnel_command raw_{};
};

// One row: a text and the value it gives, or nullopt when it is refused.
template <class T>
struct Row {
    const char *text;
    std::optional<T> expected;
};

// Runs read(command, &value) over rows; a refusal must leave value as it
// was and answer with a message naming the text.
template <class T, class Read>
void check_rows(const std::vector<Row<T>> &rows, Read read)
{
    // Each row gets its own Command and a fresh value, so no result carries over from one row to
    // the next.
    for (const Row<T> &row : rows) {
        SCOPED_TRACE(std::string("text '") + row.text + "'");
        Command command({row.text});
        // No row expects 77. An accepted row therefore fails if the reader returns null without
        // storing anything, and a refused row fails if the reader stores something before it
        // refuses.
        const T untouched = T(77);
        T value = untouched;
        const char *message = read(command.get(), &value);
        if (row.expected) {
            EXPECT_EQ(message, nullptr) << message;
            EXPECT_EQ(value, *row.expected);
        } else {
            // The search below needs a non-null message. As this is a helper, a failure here
            // leaves check_rows and skips the remaining rows, while the calling test goes on.
            ASSERT_NE(message, nullptr);
            // The text is looked for with both quotes around it, so \"12abc\" must appear whole as
            // '12abc' and the empty text as ''. Texts of refused rows must stay short, because
            // messages cut long ones and put dots before the closing quote.
            EXPECT_NE(std::strstr(message, (std::string("'") + row.text + "'").c_str()), nullptr)
                << message;
            EXPECT_EQ(value, untouched);
        }
    }
}

} // namespace

// ---- What each reader accepts and refuses -----------------------------------------

TEST(ArgLong, AcceptsWholeIntegersInRangeOnly)
{
    // The value type is named explicitly because it cannot be deduced from a braced list of rows;
    // the type of the reader lambda is deduced.
    check_rows<long>(
        {
            {"42", 42},
            {"-0", 0},
            {"+7", 7},
            {"-15", -15},
            {"010", 10}, // decimal, never octal
            {"0x1F", 31},
            {"0XfF", 255},
            {"-0x10", -16},
            {"9223372036854775807", LONG_MAX},
            {"-9223372036854775808", LONG_MIN},
            {"9223372036854775808", std::nullopt},  // overflow
            {"-9223372036854775809", std::nullopt}, // overflow
            {"99999999999999999999999", std::nullopt},
            {"0x10000000000000000", std::nullopt},
            {"", std::nullopt},
            {"12abc", std::nullopt}, // trailing garbage
            {"lots", std::nullopt},
            {" 5", std::nullopt},
            {"5 ", std::nullopt},
            {"0x", std::nullopt},
            {"+", std::nullopt},
            {"+-5", std::nullopt},
            {"--5", std::nullopt},
            {"1e3", std::nullopt},
            {"1.5", std::nullopt},
            {"0b101", std::nullopt},
        },
        [](const varnel_command *command, long *value) {
            // The full range of long leaves nothing for the bounds to refuse, so each refusal in
            // this table comes from the form of the text or from overflow.
            return varnel_arg_long(command, 0, LONG_MIN, LONG_MAX, value);
        });
}

TEST(ArgLong, BoundsAreInclusive)
{
    // Both ends of 1 to 65535 are tried with their outer neighbours: 1 and 65535 are stored, 0 and
    // 65536 refused.
    check_rows<long>({{"1", 1}, {"65535", 65535}, {"0", std::nullopt}, {"65536", std::nullopt},
                      {"-1", std::nullopt}},
                     [](const varnel_command *command, long *value) {
                         return varnel_arg_long(command, 0, 1, 65535, value);
                     });
}

TEST(ArgDouble, AcceptsFiniteDecimalNumbersInRange)
{
    // The comparison in check_rows cannot tell -0.0 from 0.0, so the \"-0\" row proves just that
    // the text is accepted; the sign is tested separately below.
    check_rows<double>(
        {
            {"1.5", 1.5},
            {"-0", 0.0},
            {"+2.5", 2.5},
            {"-2e3", -2000.0},
            {".5", 0.5},
            {"7", 7.0},
            {"1,5", std::nullopt}, // a decimal comma, whatever the locale
            {"", std::nullopt},
            {"1.5x", std::nullopt},
            {"1e", std::nullopt},
            {"nan", std::nullopt},
            {"inf", std::nullopt},
            {"-infinity", std::nullopt},
            {"1e400", std::nullopt}, // overflow
            {"-1e400", std::nullopt},
            {"1e-310", 1e-310},       // subnormal
            {"-4.9e-324", -4.9e-324}, // the smallest subnormal
            {"2.2250738585072014e-308", 2.2250738585072014e-308}, // the smallest normal
            {"1e-400", 0.0},          // too small for a double: the nearest is 0
            {"0x1p3", std::nullopt},
            {"++1", std::nullopt},
            {"+-1", std::nullopt},
            {" 1", std::nullopt},
        },
        [](const varnel_command *command, double *value) {
            // Finite bounds this wide admit every accepted row, down to the subnormal ones, where
            // a value too close to zero must not be mistaken for a range error.
            return varnel_arg_double(command, 0, -1e300, 1e300, value);
        });
}

TEST(ArgDouble, MinusZeroIsZeroAndBoundsHold)
{
    Command command({"-0"});
    // Starting from 5 shows that the reader really stored a zero.
    double value = 5;
    ASSERT_EQ(varnel_arg_double(command.get(), 0, 0.0, 1.0, &value), nullptr);
    // Zero and minus zero compare equal, so the sign bit has to be examined directly.
    EXPECT_FALSE(std::signbit(value));
    check_rows<double>({{"0", 0.0}, {"1", 1.0}, {"1.0001", std::nullopt}, {"-0.5", std::nullopt}},
                       [](const varnel_command *each, double *out) {
                           return varnel_arg_double(each, 0, 0.0, 1.0, out);
                       });
}

TEST(ArgBool, TheFourPairsInAnyCase)
{
    // Words must match whole: \"y\" and \"onn\" are refused. The digits are matched as text and
    // not as numbers, so \"01\" and \"-0\" are refused although their values would be 1 and 0.
    check_rows<int>(
        {
            {"on", 1},      {"OFF", 0},    {"Yes", 1},         {"nO", 0},        {"TRUE", 1},
            {"false", 0},   {"1", 1},      {"0", 0},           {"", std::nullopt},
            {"-0", std::nullopt},          {"2", std::nullopt}, {"y", std::nullopt},
            {"onn", std::nullopt},         {"enable", std::nullopt}, {" on", std::nullopt},
            {"01", std::nullopt},
        },
        [](const varnel_command *command, int *value) {
            return varnel_arg_bool(command, 0, value);
        });
}

// The order is part of the tests: the readers give the index, so \"warning\" is 2 and \"error\" is
// 3, and the messages list the words in this order. The null pointer ends the list.
const char *const levels[] = {"debug", "info", "warning", "error", nullptr};

TEST(ArgChoice, GivesTheIndexOfTheExactChoice)
{
    // These commands carry no parser, hence no flags, and the comparison is exact: \"INFO\" is
    // refused, and so are the prefix \"inf\" and the index \"1\".
    check_rows<int>({{"debug", 0}, {"error", 3}, {"INFO", std::nullopt}, {"", std::nullopt},
                     {"inf", std::nullopt}, {"info ", std::nullopt}, {"-0", std::nullopt},
                     {"1", std::nullopt}},
                    [](const varnel_command *command, int *value) {
                        return varnel_arg_choice(command, 0, levels, value);
                    });
}

TEST(ArgChoice, IgnoresCaseUnderTheParsersFlag)
{
    TempDir dir;
    // The parser is opened on an empty file with no options, because its sole task here is to
    // carry the flag to the reader through the command.
    ParserPtr parser = open_parser(dir.write("app.conf", ""), nullptr, nullptr, VARNEL_IGNORE_CASE);
    Command command({"WARNING"}, parser.get());
    int value = -1;
    EXPECT_EQ(varnel_arg_choice(command.get(), 0, levels, &value), nullptr);
    EXPECT_EQ(value, 2);
}

TEST(ArgChoice, MessageListsTheChoices)
{
    Command command({"verbose"});
    int value = -1;
    EXPECT_STREQ(varnel_arg_choice(command.get(), 0, levels, &value),
                 "Option 'Value', argument 1 'verbose': expected one of debug, info, warning, "
                 "error");
    // A list holding just its terminator has no choice to accept, and the message then ends right
    // after \"one of\", without a trailing blank.
    const char *const none[] = {nullptr};
    EXPECT_STREQ(varnel_arg_choice(command.get(), 0, none, &value),
                 "Option 'Value', argument 1 'verbose': expected one of");
    // Both refusals above were given the same variable, so this one check covers them together.
    EXPECT_EQ(value, -1);
}

TEST(ArgSize, BytesWithBinarySuffixes)
{
    // The largest multiplier shows where overflow begins: 16777215 is 2^24 - 1, and times 2^40 it
    // still fits in 64 bits, while 16777216 times 2^40 is exactly 2^64.
    check_rows<unsigned long long>(
        {
            {"0", 0ULL},
            {"512", 512ULL},
            {"1k", 1024ULL},
            {"1K", 1024ULL},
            {"2m", 2ULL << 20},
            {"3G", 3ULL << 30},
            {"1t", 1ULL << 40},
            {"16777215T", 16777215ULL << 40},
            {"16777216t", std::nullopt}, // 2^64: overflow
            {"18446744073709551615", ULLONG_MAX},
            {"18446744073709551616", std::nullopt},
            {"", std::nullopt},
            {"k", std::nullopt},
            {"1kb", std::nullopt},
            {"1KiB", std::nullopt},
            {"1.5k", std::nullopt},
            {"1 k", std::nullopt},
            {"-0", std::nullopt},
            {"+1", std::nullopt},
            {"1p", std::nullopt},
            {"0x10", std::nullopt},
        },
        [](const varnel_command *command, unsigned long long *value) {
            return varnel_arg_size(command, 0, ULLONG_MAX, value);
        });
    // The limit applies to the bytes after the suffix is worked out: \"1k\" becomes 1024 and just
    // fits, \"1025\" is one too many.
    check_rows<unsigned long long>({{"1k", 1024ULL}, {"1025", std::nullopt}},
                                   [](const varnel_command *command, unsigned long long *value) {
                                       return varnel_arg_size(command, 0, 1024, value);
                                   });
}

TEST(ArgDuration, UnitsToMilliseconds)
{
    // 213503982334 days are 18446744073657600000 ms, less than one day short of 2^64, so one day
    // more overflows. A text has one number and one unit at most, which is why \"1h30m\" is
    // refused.
    check_rows<unsigned long long>(
        {
            {"0", 0ULL},
            {"5", 5000ULL}, // seconds without a unit
            {"5s", 5000ULL},
            {"250ms", 250ULL},
            {"250MS", 250ULL},
            {"2m", 120000ULL},
            {"1h", 3600000ULL},
            {"1D", 86400000ULL},
            {"213503982334d", 213503982334ULL * 86400000ULL},
            {"213503982335d", std::nullopt}, // overflow
            {"18446744073709551616ms", std::nullopt},
            {"", std::nullopt},
            {"s", std::nullopt},
            {"5x", std::nullopt},
            {"5 s", std::nullopt},
            {"5sec", std::nullopt},
            {"1.5s", std::nullopt},
            {"-0", std::nullopt},
            {"1h30m", std::nullopt},
        },
        [](const varnel_command *command, unsigned long long *value) {
            return varnel_arg_duration(command, 0, ULLONG_MAX, value);
        });
    // The limit is in milliseconds whatever unit the text uses: \"2\" means 2 seconds, or 2000 ms,
    // and exceeds 1000.
    check_rows<unsigned long long>({{"1s", 1000ULL}, {"1001ms", std::nullopt}, {"2", std::nullopt}},
                                   [](const varnel_command *command, unsigned long long *value) {
                                       return varnel_arg_duration(command, 0, 1000, value);
                                   });
}

TEST(ExpectArgs, CountWithinBounds)
{
    // A max of -1 stands for no upper limit, as the accepted rows with 3 and 16 arguments show.
    struct CountCase {
        int count, min, max;
        const char *message; // null: accepted
    };
    // The wording depends on the bounds: equal ones give a single count, different ones \"1 to
    // 3\", an open end \"at least 1\". The singular \"argument\" goes with 1 alone; 0 takes the
    // plural.
    const CountCase cases[] = {
        {1, 1, 1, nullptr},
        {0, 0, 0, nullptr},
        {3, 1, -1, nullptr},
        {16, 0, -1, nullptr},
        {2, 1, 3, nullptr},
        {2, 1, 1, "Option 'Value': expected 1 argument, found 2"},
        {0, 1, 1, "Option 'Value': expected 1 argument, found 0"},
        {0, 2, 2, "Option 'Value': expected 2 arguments, found 0"},
        {4, 1, 3, "Option 'Value': expected 1 to 3 arguments, found 4"},
        {0, 1, -1, "Option 'Value': expected at least 1 argument, found 0"},
        {1, 0, 0, "Option 'Value': expected 0 arguments, found 1"},
    };
    for (const CountCase &each : cases) {
        SCOPED_TRACE(std::to_string(each.count) + " in [" + std::to_string(each.min) + ", " +
                     std::to_string(each.max) + "]");
        // What the arguments say is irrelevant here, so each is the same \"w\". A count of 16
        // fills every slot of the Command, and 0 leaves them all null.
        std::vector<const char *> args(static_cast<size_t>(each.count), "w");
        Command command(args);
        const char *message = varnel_expect_args(command.get(), each.min, each.max);
        if (each.message)
            EXPECT_STREQ(message, each.message);
        else
            EXPECT_EQ(message, nullptr) << message;
    }
}

// ---- Messages ----------------------------------------------------------------------

TEST(ValueMessages, NameThePositionTheTextAndWhatWasExpected)
{
    // The bad text stands second, so index 1 must appear as \"argument 2\": callers count from 0,
    // messages from 1.
    Command command({"8080", "lots"});
    long number = 0;
    double real = 0;
    unsigned long long amount = 0;
    // Each message is compared before the next reader is called, so the test does not depend on
    // how long an earlier message stays readable.
    EXPECT_STREQ(varnel_arg_long(command.get(), 1, 1, 65535, &number),
                 "Option 'Value', argument 2 'lots': expected an integer from 1 to 65535");
    EXPECT_STREQ(varnel_arg_double(command.get(), 1, 0.5, 2.5, &real),
                 "Option 'Value', argument 2 'lots': expected a number from 0.5 to 2.5");
    EXPECT_STREQ(varnel_arg_size(command.get(), 1, 1024, &amount),
                 "Option 'Value', argument 2 'lots': expected a size of at most 1024 bytes "
                 "(digits, then k, m, g or t for 1024^1 to 1024^4)");
    EXPECT_STREQ(varnel_arg_duration(command.get(), 1, 60000, &amount),
                 "Option 'Value', argument 2 'lots': expected a duration of at most 60000 ms "
                 "(digits, then ms, s, m, h or d; seconds without)");
}

TEST(ValueMessages, MissingArgumentIsAMessageForEveryReader)
{
    // A here-document leaves one empty slot; indexes beyond the count or
    // below 0 name nothing.
    Command here_document({nullptr});
    Command two({"1", "2"});
    struct Probe {
        const varnel_command *command;
        int index;
    };
    // Index 0 of the here-document is below its count of 1, so comparing with the count would not
    // reveal the gap; the slot itself is null. For the other command, 2 is the first index past
    // its arguments and 15 the last slot.
    const Probe probes[] = {{here_document.get(), 0}, {two.get(), 2}, {two.get(), 15},
                            {two.get(), -1}};
    for (const Probe &probe : probes) {
        SCOPED_TRACE("index " + std::to_string(probe.index));
        long number = 3;
        double real = 3;
        int flag = 3;
        unsigned long long amount = 3;
        // All six pointers are collected before the first is read. The loop below therefore looks
        // just for wording the six messages share, which holds even if a later call reuses the
        // storage of an earlier one.
        const char *answers[] = {
            varnel_arg_long(probe.command, probe.index, 0, 9, &number),
            varnel_arg_double(probe.command, probe.index, 0, 9, &real),
            varnel_arg_bool(probe.command, probe.index, &flag),
            varnel_arg_choice(probe.command, probe.index, levels, &flag),
            varnel_arg_size(probe.command, probe.index, 9, &amount),
            varnel_arg_duration(probe.command, probe.index, 9, &amount),
        };
        for (const char *answer : answers) {
            ASSERT_NE(answer, nullptr);
            EXPECT_NE(std::strstr(answer, " missing: expected "), nullptr);
        }
        // The four variables cover six readers: flag was passed to the bool and choice readers,
        // amount to the size and duration readers.
        EXPECT_EQ(number, 3);
        EXPECT_EQ(real, 3);
        EXPECT_EQ(flag, 3);
        EXPECT_EQ(amount, 3u);
    }
    long number = 0;
    EXPECT_STREQ(varnel_arg_long(two.get(), 2, 1, 9, &number),
                 "Option 'Value', argument 3 missing: expected an integer from 1 to 9");
}

TEST(ValueMessages, LongTextIsCutSoWhatWasExpectedStillFits)
{
    // Of the 3000 characters, the first 100 are quoted, and three dots inside the closing quote
    // mark the cut.
    const std::string text(3000, 'x');
    Command command({text.c_str()});
    long number = 0;
    const std::string message = varnel_arg_long(command.get(), 0, 1, 9, &number);
    EXPECT_EQ(message, "Option 'Value', argument 1 '" + std::string(100, 'x') +
                           "...': expected an integer from 1 to 9");
}

TEST(ValueMessages, ArePrintedVerbatimEvenWithPercentSigns)
{
    // If the text were ever used as a format string, %s and %n would be taken as conversions and
    // would not show up in the message.
    Command command({"100%s%n"});
    long number = 0;
    EXPECT_STREQ(varnel_arg_long(command.get(), 0, 1, 9, &number),
                 "Option 'Value', argument 1 '100%s%n': expected an integer from 1 to 9");
}

// ---- A locale with a decimal comma --------------------------------------------------

namespace {

// Switches LC_NUMERIC to a locale whose decimal point is a comma for one
// scope: an installed one, or one localedef builds into dir (Debian's
// `locales` package has the definitions).  active() is false when neither
// can be had.
class DecimalCommaLocale {
public:
    explicit DecimalCommaLocale(const TempDir &dir)
    {
        // With a null name setlocale just reports the current setting. The result is copied into a
        // string because later setlocale calls may overwrite the buffer it points to.
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        // Installed locales are tried first, so localedef runs only when none of them has a
        // decimal comma.
        if (try_names())
            return;
        // localedef may warn (a nonzero status) and still build the locale.
        const std::string built = dir.mkdir("locales");
        const std::string command = "localedef -i de_DE -f UTF-8 '" + built +
                                    "/de_DE.UTF-8' >/dev/null 2>&1";
        // A result of -1 means the command could not be run at all. Any other status goes on to
        // the attempt below, which decides by the locale itself whether the build worked.
        if (std::system(command.c_str()) != -1) {
            // LOCPATH tells the C library where to find the built locale, so it must be set before
            // the names are tried again. The directory built above is called de_DE.UTF-8, the
            // first name on that list.
            locale_path_.emplace("LOCPATH", built);
            try_names();
        }
    }
    // The body runs before the members are destroyed, so LC_NUMERIC is put back while the LOCPATH
    // guard still exists.
    ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }

    bool active() const { return active_; }

private:
    // Success needs both an accepted name and a comma reported by localeconv. A name that is
    // accepted without a comma stays switched on while the next is tried; the destructor restores
    // the saved setting in either case.
    bool try_names()
    {
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
            if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',')
                return active_ = true;
        return false;
    }

    std::string saved_;
    std::optional<EnvGuard> locale_path_;
    bool active_ = false;
};

} // namespace

TEST(ArgDouble, DecimalPointWhateverTheLocaleSays)
{
    // The directory is declared before the locale and so destroyed after it, which keeps the
    // locale files in place as long as they may be in use.
    TempDir dir;
    DecimalCommaLocale comma(dir);
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma is installed or can be built";
    // This proves the switch took effect. Without it the rows below could pass under a decimal
    // point and show nothing about the locale.
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5); // the C library follows the locale
    check_rows<double>({{"1.5", 1.5}, {"-2.25", -2.25}, {"1,5", std::nullopt}},
                       [](const varnel_command *command, double *value) {
                           return varnel_arg_double(command, 0, -9, 9, value);
                       });
    // The bounds printed in the message must keep their decimal points too: 0.5 and 2.5, not 0,5
    // and 2,5.
    Command command({"x"});
    double value = 0;
    EXPECT_STREQ(varnel_arg_double(command.get(), 0, 0.5, 2.5, &value),
                 "Option 'Value', argument 1 'x': expected a number from 0.5 to 2.5");
}

// ---- Threads ---------------------------------------------------------------------------

TEST(ValueMessages, EachThreadKeepsItsOwnMessage)
{
    // Yielding between getting the message and copying it gives the other thread a chance to write
    // its own. With storage shared between threads, the copy would sooner or later hold the other
    // text.
    auto refuse_repeatedly = [](const char *text, std::string *last) {
        Command command({text});
        long number = 0;
        for (int round = 0; round < 2000; ++round) {
            const char *message = varnel_arg_long(command.get(), 0, 1, 9, &number);
            std::this_thread::yield();
            *last = message;
            // Stopping at the first wrong message keeps it in last, so the comparison after the
            // join shows it instead of a later good one.
            if (last->find(text) == std::string::npos)
                return;
        }
    };
    std::string first, second;
    std::thread one(refuse_repeatedly, "first-text", &first);
    std::thread two(refuse_repeatedly, "second-text", &second);
    // The strings are read after both joins, and each is written by one thread, so no lock is
    // needed.
    one.join();
    two.join();
    EXPECT_EQ(first, "Option 'Value', argument 1 'first-text': expected an integer from 1 to 9");
    EXPECT_EQ(second, "Option 'Value', argument 1 'second-text': expected an integer from 1 to 9");
}

// ---- Ready-made handlers, in a real parse ------------------------------------------------

namespace {

// These defaults are the values a refused line must leave alone. The good lines store something
// different for each field, so a handler that stored nothing would be noticed.
struct Settings {
    long port = 8080;
    double ratio = 0.5;
    int verbose = 0;
    int level = 1;
    unsigned long long body = 1024;
    unsigned long long timeout = 30000;
};

// The records point into the Settings given, and the option table points to the records. Both
// objects must therefore stay in place and outlive any parse that uses the table.
struct Bindings {
    explicit Bindings(Settings &settings)
        : port{&settings.port, 1, 65535}, ratio{&settings.ratio, 0.0, 1.0},
          verbose{&settings.verbose}, level{&settings.level, levels},
          body{&settings.body, 1ULL << 30}, timeout{&settings.timeout, 3600000}
    {
    }
    varnel_long_binding port;
    varnel_double_binding ratio;
    varnel_bool_binding verbose;
    varnel_choice_binding level;
    varnel_unsigned_binding body;
    varnel_unsigned_binding timeout;

    // Banner shares the port's record but is a string option, so a here-document can reach a value
    // handler with an empty argument slot.
    std::vector<varnel_option> table()
    {
        return {
            {"Port", VARNEL_TYPE_LIST, varnel_store_long, &port, 0},
            {"Ratio", VARNEL_TYPE_LIST, varnel_store_double, &ratio, 0},
            {"Verbose", VARNEL_TYPE_LIST, varnel_store_bool, &verbose, 0},
            {"LogLevel", VARNEL_TYPE_LIST, varnel_store_choice, &level, 0},
            {"MaxBody", VARNEL_TYPE_LIST, varnel_store_size, &body, 0},
            {"Timeout", VARNEL_TYPE_LIST, varnel_store_duration, &timeout, 0},
            {"Banner", VARNEL_TYPE_STRING, varnel_store_long, &port, 0},
            VARNEL_LAST_OPTION,
        };
    }
};

// Members are initialized in the order declared, and that order matters: bindings takes the
// address of settings, and options takes addresses inside bindings.
struct BoundParse {
    TempDir dir;
    Settings settings;
    Bindings bindings{settings};
    std::vector<varnel_option> options = bindings.table();
    DiagnosticLog log;

    explicit BoundParse(const std::string &content, unsigned long flags = 0)
    {
        // The parser is local to the constructor; the tests then work from the settings and the
        // log, which remain.
        ParserPtr parser = open_parser(dir.write("app.conf", content), options.data(), nullptr,
                                       flags);
        // An ASSERT macro cannot be used in a constructor, as it returns from the function, so a
        // failed open is thrown and fails the test that way.
        if (!parser)
            throw std::runtime_error("cannot open app.conf");
        // The log has to be installed before the loop starts, so that the first bad line is
        // recorded as well.
        log.install(parser.get());
        varnel_command_loop(parser.get());
    }
};

} // namespace

TEST(StoreHandlers, GoodLinesStoreEveryKind)
{
    BoundParse parse("Port 443\nRatio 0.25\nVerbose yes\nLogLevel error\nMaxBody 4m\n"
                     "Timeout 90s\n");
    EXPECT_TRUE(parse.log.entries.empty());
    EXPECT_EQ(parse.settings.port, 443);
    EXPECT_EQ(parse.settings.ratio, 0.25);
    EXPECT_EQ(parse.settings.verbose, 1);
    EXPECT_EQ(parse.settings.level, 3);
    EXPECT_EQ(parse.settings.body, 4ULL << 20);
    EXPECT_EQ(parse.settings.timeout, 90000u);
}

TEST(StoreHandlers, BadLinesAreReportedWithFileAndLineAndChangeNothing)
{
    // Option names match without regard to case, yet messages quote them as the line spells them:
    // 'port' and 'LOGLEVEL'. The last two values are well formed but too large: 2g is 2^31 against
    // a limit of 2^30, and 2h is 7200000 ms against 3600000.
    BoundParse parse("port lots\nRatio 2\nVerbose maybe\nLOGLEVEL verbose\nMaxBody 2g\n"
                     "Timeout 2h\nPort 80 90\nPort\nBanner <<EOF\nhello\nEOF\n",
                     VARNEL_IGNORE_CASE);
    const std::vector<std::pair<long, std::string>> expected = {
        {1, "Option 'port', argument 1 'lots': expected an integer from 1 to 65535"},
        {2, "Option 'Ratio', argument 1 '2': expected a number from 0 to 1"},
        {3, "Option 'Verbose', argument 1 'maybe': expected on, off, yes, no, true, false, 1 "
            "or 0"},
        {4, "Option 'LOGLEVEL', argument 1 'verbose': expected one of debug, info, warning, "
            "error"},
        {5, "Option 'MaxBody', argument 1 '2g': expected a size of at most 1073741824 bytes "
            "(digits, then k, m, g or t for 1024^1 to 1024^4)"},
        {6, "Option 'Timeout', argument 1 '2h': expected a duration of at most 3600000 ms "
            "(digits, then ms, s, m, h or d; seconds without)"},
        {7, "Option 'Port': expected 1 argument, found 2"},
        {8, "Option 'Port': expected 1 argument, found 0"},
        {11, "Option 'Banner', argument 1 missing: expected an integer from 1 to 65535"},
    };
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(parse.log.entries.size(), expected.size());
    for (size_t at = 0; at < expected.size(); ++at) {
        const Diagnostic &got = parse.log.entries[at];
        EXPECT_EQ(got.line_number, expected[at].first);
        EXPECT_EQ(got.message, expected[at].second);
        EXPECT_EQ(got.severity, VARNEL_SEV_ERROR);
        EXPECT_EQ(got.code, static_cast<unsigned long>(VARNEL_E_CALLBACK));
    }
    // A fresh Settings supplies the defaults for comparison, so changing a default above needs no
    // change here.
    const Settings untouched;
    EXPECT_EQ(parse.settings.port, untouched.port);
    EXPECT_EQ(parse.settings.ratio, untouched.ratio);
    EXPECT_EQ(parse.settings.verbose, untouched.verbose);
    EXPECT_EQ(parse.settings.level, untouched.level);
    EXPECT_EQ(parse.settings.body, untouched.body);
    EXPECT_EQ(parse.settings.timeout, untouched.timeout);
}
