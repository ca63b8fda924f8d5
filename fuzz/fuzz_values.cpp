// fuzz_values: the typed argument readers against plain references.  An
// input up to its first NUL byte is the one argument of a command.  Every
// reader must agree with a reference built on the C library (strtol,
// strtod, strcasecmp, digits and a multiplier in 128 bits): an accepted text
// is one the reference accepts, with the same value within the bounds, and
// a refused one leaves the value untouched and gives a message that names
// the option and fits a line.
#include "harness.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

using namespace varnel_fuzz;

namespace {

// No handler is set because nothing is dispatched here: the checks call the readers directly. The
// name has to stay "Value", since require_refusal looks for it in every message.
const varnel_option value_option = {"Value", VARNEL_TYPE_LIST, nullptr, nullptr, 0};

bool all_of(const char *text, int (*is_class)(int))
{
    // An empty text belongs to no class, which is what makes reference_long turn down "", "-" and
    // "0x".
    if (*text == '\0')
        return false;
    for (; *text; ++text)
        if (!is_class(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

// The reference of varnel_arg_long: a sign, then decimal digits or 0x and
// hexadecimal digits, as strtol reads them without a range error.
bool reference_long(const char *text, long &value)
{
    // At most one sign is skipped, so "+-5" leaves "-5" and fails the digit test. Leading blanks,
    // which strtol would skip, fail it too.
    const char *digits = text + (*text == '+' || *text == '-');
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (!all_of(hex ? digits + 2 : digits, hex ? isxdigit : isdigit))
        return false;
    // strtol sets errno on a range error but never clears it, so an old ERANGE would turn down a
    // good number.
    errno = 0;
    char *end;
    // The base is picked here rather than left to strtol: with base 0, "010" would be read as
    // octal 8 instead of 10.
    value = std::strtol(text, &end, hex ? 16 : 10);
    return errno != ERANGE && *end == '\0';
}

// Digits, then a unit of units that multiplies them, at most max.
bool reference_scaled(const char *text, const char *const *units,
                      const unsigned long long *factors, unsigned long long max,
                      unsigned long long &value)
{
    // For "10k" two digits are counted, "k" is found in the units, and 10 times its factor 1024
    // gives 10240.
    size_t digits = std::strspn(text, "0123456789");
    if (digits == 0)
        return false;
    size_t unit = 0;
    // The whole remaining text is compared, so "10kb" runs on to the closing nullptr and is
    // refused. A bare number matches the empty unit.
    while (units[unit] && strcasecmp(units[unit], text + digits) != 0)
        ++unit;
    if (!units[unit])
        return false;
    unsigned __int128 total = 0;
    for (size_t at = 0; at < digits; ++at) {
        total = total * 10 + static_cast<unsigned>(text[at] - '0');
        // Checking after each digit keeps total below 2^64 before the next multiplication by ten,
        // so 128 bits hold it however long the text is, and leading zeros do no harm.
        if (total > ULLONG_MAX)
            return false;
    }
    total *= factors[unit];
    if (total > max)
        return false;
    value = static_cast<unsigned long long>(total);
    return true;
}

void require_refusal(const char *message)
{
    require(message != nullptr, "a refusal has a message");
    // 26 is the length of the compared prefix; the wording after it is free. Slot 0 is reported as
    // argument 1.
    require(std::strncmp(message, "Option 'Value', argument 1", 26) == 0,
            "a refusal names the option and the argument");
    require(std::strlen(message) < VARNEL_LINE_SIZE, "a refusal fits a line");
}

void check_long(const varnel_command *command, const char *text)
{
    // This stays unset when the text is refused before strtol runs. It is read only behind valid,
    // or after a null message that the first require has tied to valid.
    long reference;
    const bool valid = reference_long(text, reference);
    // The lower bound is -LONG_MAX, so LONG_MIN, which strtol reads without an error, must be
    // refused in both rounds.
    for (long bound : {LONG_MAX, 1000L}) {
        long value = 77;
        const char *message = varnel_arg_long(command, 0, -bound, bound, &value);
        const bool in_range = valid && reference >= -bound && reference <= bound;
        require((message == nullptr) == in_range, "varnel_arg_long accepts what strtol reads");
        if (message)
            require_refusal(message);
        require(value == (message ? 77 : reference), "varnel_arg_long gives strtol's value");
    }
}

void check_double(const varnel_command *command, const char *text)
{
    double value = 77;
    const char *message = varnel_arg_double(command, 0, -1e300, 1e300, &value);
    // A refusal is not held against strtod, so a text that strtod reads and the reader turns down
    // passes here as long as value is untouched.
    if (message) {
        require_refusal(message);
        require(value == 77, "a refusal writes nothing");
        return;
    }
    char *end;
    const double reference = std::strtod(text, &end);
    require(*end == '\0' && std::isfinite(value), "an accepted number is all of the text");
    // The comparison cannot tell -0 from 0, so the sign bit is tested as well, but only for zero:
    // other values are replaced by 1.0, which lets negative numbers through.
    require(value == reference && !std::signbit(value == 0 ? value : 1.0),
            "varnel_arg_double gives strtod's value, and 0 for -0");
}

void check_bool(const varnel_command *command, const char *text)
{
    static const char *const on[] = {"on", "yes", "true", "1"};
    static const char *const off[] = {"off", "no", "false", "0"};
    // -1 means that none of the words matched, and then the reader has to refuse.
    int expected = -1;
    for (int pair = 0; pair < 4; ++pair) {
        if (strcasecmp(text, on[pair]) == 0)
            expected = 1;
        if (strcasecmp(text, off[pair]) == 0)
            expected = 0;
    }
    int value = 77;
    const char *message = varnel_arg_bool(command, 0, &value);
    require((message == nullptr) == (expected >= 0), "varnel_arg_bool knows the eight words");
    if (message)
        require_refusal(message);
    require(value == (message ? 77 : expected), "varnel_arg_bool gives the word's value");
}

void check_scaled(const varnel_command *command, const char *text)
{
    static const char *const suffixes[] = {"", "k", "m", "g", "t", nullptr};
    static const unsigned long long powers[] = {1, 1ULL << 10, 1ULL << 20, 1ULL << 30,
                                                1ULL << 40};
    static const char *const units[] = {"", "ms", "s", "m", "h", "d", nullptr};
    // The factors follow the order of units, and a bare number counts as seconds: "5" gives 5000.
    // "5m" is 300000 here but 5242880 as a size.
    static const unsigned long long milliseconds[] = {1000, 1, 1000, 60000, 3600000, 86400000};
    // The smaller max puts the limit within reach of short inputs: as sizes, "117m" (122683392)
    // fits and "118m" (123731968) does not.
    for (unsigned long long max : {ULLONG_MAX, 123456789ULL}) {
        unsigned long long reference = 0;
        unsigned long long value = 77;
        const char *message = varnel_arg_size(command, 0, max, &value);
        require((message == nullptr) == reference_scaled(text, suffixes, powers, max, reference),
                "varnel_arg_size accepts digits and a suffix within max");
        if (message)
            require_refusal(message);
        require(value == (message ? 77 : reference), "varnel_arg_size gives the bytes");
        // The marker is set again, since the size reader may have changed value and a refused
        // duration must leave it alone.
        value = 77;
        message = varnel_arg_duration(command, 0, max, &value);
        require((message == nullptr) ==
                    reference_scaled(text, units, milliseconds, max, reference),
                "varnel_arg_duration accepts digits and a unit within max");
        if (message)
            require_refusal(message);
        require(value == (message ? 77 : reference), "varnel_arg_duration gives milliseconds");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input has no terminator of its own, so strnlen stops at size, and the string's copy
    // supplies the NUL the readers need.
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    char *slots[VARNEL_ARG_SLOTS] = {const_cast<char *>(text.c_str())};
    // The command is built by hand without a parser, its other members left zero. Its slots point
    // into text, which outlives all the checks.
    varnel_command command{};
    command.name = value_option.name;
    command.option = &value_option;
    command.arg_count = 1;
    command.data.args = slots;
    check_long(&command, text.c_str());
    check_double(&command, text.c_str());
    check_bool(&command, text.c_str());
    check_scaled(&command, text.c_str());
    return 0;
}
