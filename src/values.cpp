// Typed argument values: strict readers of one argument of a command (an
// integer, a number, a switch, a choice, a size, a duration) and of the
// argument count, each answering with the value or with a message a handler
// returns as it is, and the ready-made handlers built on them that store the
// value into a variable their option's info binds.  The library's own
// conversion of the first argument (dispatch.cpp) stays as it is.
#include "internal.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <locale.h>
#include <string_view>
#include <strings.h>

using namespace varnel;

namespace {

// The message of the last refusal on this thread; a handler returns it and
// the parse loop reports it before the thread reads another argument.
thread_local char value_message[VARNEL_LINE_SIZE];

// Characters of an argument's text a message shows; a longer text is cut
// and marked, so that what was expected still fits the message.
constexpr int shown_text_length = 100;

// The C library's number conversions as the "C" locale makes them, whatever
// LC_NUMERIC says, on this thread while it lives.  (std::from_chars and
// to_chars for double would tie the library to the C++ runtime.)  False when
// no locale object can be had.
class c_numbers {
public:
    c_numbers() : c_locale_(newlocale(LC_NUMERIC_MASK, "C", nullptr))
    {
        if (c_locale_)
            previous_ = uselocale(c_locale_);
    }
    ~c_numbers()
    {
        if (c_locale_) {
            uselocale(previous_);
            freelocale(c_locale_);
        }
    }
    c_numbers(const c_numbers &) = delete;
    c_numbers &operator=(const c_numbers &) = delete;
    explicit operator bool() const { return c_locale_ != nullptr; }

private:
    locale_t c_locale_;
    locale_t previous_ = nullptr;
};

// Fills value_message piece by piece, cut at its end.
class message_writer {
public:
    message_writer() { value_message[0] = '\0'; }

    [[gnu::format(printf, 2, 3)]] message_writer &add(const char *format, ...)
    {
        const size_t room = sizeof value_message - length_;
        va_list arguments;
        va_start(arguments, format);
        const int written = std::vsnprintf(value_message + length_, room, format, arguments);
        va_end(arguments);
        if (written > 0)
            length_ += std::min(static_cast<size_t>(written), room - 1);
        return *this;
    }

    // A double the way the argument would be written, whatever the locale:
    // the fewest digits that read back as the same number.
    message_writer &add_number(double number)
    {
        char text[32] = "";
        if (c_numbers in_c_locale; in_c_locale) {
            constexpr int round_trip_digits = 17;
            for (int digits = 1; digits <= round_trip_digits; ++digits) {
                std::snprintf(text, sizeof text, "%.*g", digits, number);
                if (std::strtod(text, nullptr) == number)
                    break;
            }
        }
        return add("%s", text);
    }

    const char *text() const { return value_message; }

private:
    size_t length_ = 0;
};

// The option's name as the line wrote it: the thread's current option name
// when it is the command's (a command of the line being handled), else the
// name the command carries.
const char *written_name(const varnel_command *command)
{
    const char *name = command->name ? command->name : "";
    if (strncasecmp(current_option_name, name, VARNEL_NAME_SIZE) == 0)
        return current_option_name;
    return name;
}

// The text of argument index, or null when the command has none there.
const char *argument_at(const varnel_command *command, int index)
{
    if (index < 0 || index >= command->arg_count || !command->data.args)
        return nullptr;
    return command->data.args[index];
}

// Starts the refusal of argument index: "Option 'NAME', argument N 'TEXT':
// expected " (or "argument N missing: expected "); the caller adds what.
message_writer &begin_refusal(message_writer &message, const varnel_command *command, int index,
                              const char *text)
{
    message.add("Option '%s', argument %ld", written_name(command), static_cast<long>(index) + 1);
    if (!text)
        return message.add(" missing: expected ");
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(shown_text_length))
        return message.add(" '%.*s...': expected ", shown_text_length, text);
    return message.add(" '%s': expected ", text);
}

// Digits of base (10 or 16) into value; false for no digits, any other
// character, or a value beyond unsigned long long.
bool read_digits(std::string_view digits, unsigned base, unsigned long long &value)
{
    if (digits.empty())
        return false;
    unsigned long long total = 0;
    for (char c : digits) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (total > (ULLONG_MAX - digit) / base)
            return false;
        total = total * base + digit;
    }
    value = total;
    return true;
}

bool read_long(std::string_view text, long &value)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned long long magnitude;
    if (!read_digits(text, base, magnitude))
        return false;
    // LONG_MIN's magnitude is one more than LONG_MAX.
    const unsigned long long limit = static_cast<unsigned long long>(LONG_MAX) + (negative ? 1 : 0);
    if (magnitude > limit)
        return false;
    if (!negative)
        value = static_cast<long>(magnitude);
    else
        value = magnitude == limit ? LONG_MIN : -static_cast<long>(magnitude);
    return true;
}

// A decimal number as the "C" locale writes it, with an optional sign:
// strtod would also take leading blanks, hexadecimal numbers, "inf" and
// "nan", so the text must begin with a digit or a '.' after its sign.
bool read_double(std::string_view text, double &value)
{
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        text.remove_prefix(1);
    char copy[VARNEL_LINE_SIZE];
    if (text.empty() || text.size() >= sizeof copy || text.find_first_of("xX") != text.npos ||
        !((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
        return false;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    c_numbers in_c_locale;
    if (!in_c_locale)
        return false;
    // A result strtod marks as out of range is refused only when it is not
    // finite: a subnormal, or a number too small for a double (read as 0),
    // is the nearest value a double holds, as for any other decimal.
    char *stop = nullptr;
    const double number = std::strtod(copy, &stop);
    if (stop != copy + text.size() || !std::isfinite(number))
        return false;
    value = number == 0 ? 0.0 : negative ? -number : number; // -0 is 0
    return true;
}

struct named_value {
    const char *name;
    unsigned long long value;
};

constexpr named_value switch_words[] = {
    {"on", 1}, {"off", 0}, {"yes", 1}, {"no", 0}, {"true", 1}, {"false", 0}, {"1", 1}, {"0", 0},
};

// Multipliers of the size suffixes and the duration units.
constexpr named_value size_suffixes[] = {
    {"", 1}, {"k", 1ULL << 10}, {"m", 1ULL << 20}, {"g", 1ULL << 30}, {"t", 1ULL << 40},
};
constexpr named_value duration_units[] = {
    {"ms", 1}, {"s", 1000}, {"", 1000}, {"m", 60'000}, {"h", 3'600'000}, {"d", 86'400'000},
};

// The value of the entry of table named text (without case); null for none.
template <size_t N>
const named_value *find_named(const named_value (&table)[N], std::string_view text)
{
    for (const named_value &entry : table)
        if (std::strlen(entry.name) == text.size() &&
            strncasecmp(entry.name, text.data(), text.size()) == 0)
            return &entry;
    return nullptr;
}

// Decimal digits, then a unit of table that multiplies them, at most max.
template <size_t N>
bool read_scaled(std::string_view text, const named_value (&units)[N], unsigned long long max,
                 unsigned long long &value)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    unsigned long long number;
    const named_value *unit = find_named(units, trailing_from(text, digits));
    if (!unit || !read_digits(leading(text, digits), 10, number))
        return false;
    if (number > ULLONG_MAX / unit->value || number * unit->value > max)
        return false;
    value = number * unit->value;
    return true;
}

// Argument index read by read(text, number), true when the whole text is a
// valid value in bounds; then *value is written.  Otherwise the refusal,
// which describe completes with what was expected.
template <class T, class Read, class Describe>
const char *read_argument(const varnel_command *command, int index, T *value, Read read,
                          Describe describe)
{
    const char *text = argument_at(command, index);
    T number;
    if (text && read(text, number)) {
        *value = number;
        return nullptr;
    }
    message_writer message;
    describe(begin_refusal(message, command, index, text));
    return message.text();
}

// A number with a unit of units, at most max; the refusal names what is
// expected ("a size") and the units (unit_help) after the bound.
template <size_t N>
const char *read_scaled_argument(const varnel_command *command, int index,
                                 const named_value (&units)[N], unsigned long long max,
                                 unsigned long long *value, const char *what,
                                 const char *unit_help)
{
    return read_argument(
        command, index, value,
        [&](const char *text, unsigned long long &number) {
            return read_scaled(text, units, max, number);
        },
        [&](message_writer &message) {
            message.add("%s of at most %llu %s", what, max, unit_help);
        });
}

template <class Binding>
const Binding &binding_of(const varnel_command *command)
{
    return *static_cast<const Binding *>(command->option->info);
}

} // namespace

const char *varnel_arg_long(const varnel_command *command, int index, long min, long max,
                            long *value)
{
    return read_argument(
        command, index, value,
        [&](const char *text, long &number) {
            return read_long(text, number) && number >= min && number <= max;
        },
        [&](message_writer &message) { message.add("an integer from %ld to %ld", min, max); });
}

const char *varnel_arg_double(const varnel_command *command, int index, double min, double max,
                              double *value)
{
    return read_argument(
        command, index, value,
        [&](const char *text, double &number) {
            return read_double(text, number) && number >= min && number <= max;
        },
        [&](message_writer &message) {
            message.add("a number from ").add_number(min).add(" to ").add_number(max);
        });
}

const char *varnel_arg_bool(const varnel_command *command, int index, int *value)
{
    return read_argument(
        command, index, value,
        [](const char *text, int &flag) {
            const named_value *word = find_named(switch_words, text);
            flag = word ? static_cast<int>(word->value) : 0;
            return word != nullptr;
        },
        [](message_writer &message) { message.add("on, off, yes, no, true, false, 1 or 0"); });
}

const char *varnel_arg_choice(const varnel_command *command, int index,
                              const char *const *choices, int *value)
{
    const bool ignore_case = command->parser && (command->parser->flags & VARNEL_IGNORE_CASE);
    return read_argument(
        command, index, value,
        [&](const char *text, int &match) {
            for (match = 0; choices && choices[match]; ++match)
                if ((ignore_case ? strcasecmp(text, choices[match])
                                 : std::strcmp(text, choices[match])) == 0)
                    return true;
            return false;
        },
        [&](message_writer &message) {
            message.add("one of");
            const char *separator = " ";
            for (int choice = 0; choices && choices[choice]; ++choice, separator = ", ")
                message.add("%s%s", separator, choices[choice]);
        });
}

const char *varnel_arg_size(const varnel_command *command, int index, unsigned long long max,
                            unsigned long long *value)
{
    return read_scaled_argument(command, index, size_suffixes, max, value, "a size",
                                "bytes (digits, then k, m, g or t for 1024^1 to 1024^4)");
}

const char *varnel_arg_duration(const varnel_command *command, int index,
                                unsigned long long max_ms, unsigned long long *ms)
{
    return read_scaled_argument(command, index, duration_units, max_ms, ms, "a duration",
                                "ms (digits, then ms, s, m, h or d; seconds without)");
}

const char *varnel_expect_args(const varnel_command *command, int min, int max)
{
    const int count = command->arg_count;
    if (count >= min && (max < 0 || count <= max))
        return nullptr;
    message_writer message;
    message.add("Option '%s': expected ", written_name(command));
    if (max < 0)
        message.add("at least %d", min);
    else if (min == max)
        message.add("%d", min);
    else
        message.add("%d to %d", min, max);
    const int named = max < 0 ? min : max;
    return message.add(" argument%s, found %d", named == 1 ? "" : "s", count).text();
}

// ---- Ready-made handlers ----------------------------------------------------------

namespace {

// Under VARNEL_LINT, a value stored over one that an earlier accepted line
// of the parse set is told at the replacing line: without the flag the
// last value wins silently.  The notice is the handler's, given also for a
// later candidate of a shared name, whose tokenizer notices are muted.
VARNEL_COLD void tell_replaced_value(const varnel_command *command)
{
    const char *file = nullptr;
    long line = 0;
    if (varnel_times_set(command->parser, command->name, &file, &line) > 0)
        varnel_warning(command->parser, VARNEL_SEV_NOTICE, VARNEL_E_SUSPICIOUS,
                       "Option '%s' set again: this value replaces the one from %s:%ld",
                       written_name(command), file, line);
}

// The answer of a single-valued handler, message or null when it stored.
const char *stored(const varnel_command *command, const char *message)
{
    if (!message && command->parser && (command->parser->flags & VARNEL_LINT))
        tell_replaced_value(command);
    return message;
}

const char *out_of_memory(const varnel_command *command)
{
    message_writer message;
    return message.add("Option '%s': out of memory", written_name(command)).text();
}

// The text of argument index: a here-document's body stands for the first.
const char *value_at(const varnel_command *command, int index)
{
    const char *text = argument_at(command, index);
    return !text && index == 0 ? command->data.text : text;
}

} // namespace

const char *varnel_store_long(varnel_command *command, void *)
{
    const auto &binding = binding_of<varnel_long_binding>(command);
    if (const char *message = varnel_expect_args(command, 1, 1))
        return message;
    return stored(command,
                  varnel_arg_long(command, 0, binding.min, binding.max, binding.variable));
}

const char *varnel_store_double(varnel_command *command, void *)
{
    const auto &binding = binding_of<varnel_double_binding>(command);
    if (const char *message = varnel_expect_args(command, 1, 1))
        return message;
    return stored(command,
                  varnel_arg_double(command, 0, binding.min, binding.max, binding.variable));
}

const char *varnel_store_bool(varnel_command *command, void *)
{
    const auto &binding = binding_of<varnel_bool_binding>(command);
    if (const char *message = varnel_expect_args(command, 1, 1))
        return message;
    return stored(command, varnel_arg_bool(command, 0, binding.variable));
}

const char *varnel_store_choice(varnel_command *command, void *)
{
    const auto &binding = binding_of<varnel_choice_binding>(command);
    if (const char *message = varnel_expect_args(command, 1, 1))
        return message;
    return stored(command, varnel_arg_choice(command, 0, binding.choices, binding.variable));
}

const char *varnel_store_size(varnel_command *command, void *)
{
    const auto &binding = binding_of<varnel_unsigned_binding>(command);
    if (const char *message = varnel_expect_args(command, 1, 1))
        return message;
    return stored(command, varnel_arg_size(command, 0, binding.max, binding.variable));
}

const char *varnel_store_duration(varnel_command *command, void *)
{
    const auto &binding = binding_of<varnel_unsigned_binding>(command);
    if (const char *message = varnel_expect_args(command, 1, 1))
        return message;
    return stored(command, varnel_arg_duration(command, 0, binding.max, binding.variable));
}

const char *varnel_store_string(varnel_command *command, void *)
{
    const auto &binding = binding_of<varnel_string_binding>(command);
    if (const char *message = varnel_expect_args(command, 1, 1))
        return message;
    const char *text = value_at(command, 0);
    char *copy = text ? strdup(text) : nullptr;
    if (!copy)
        return out_of_memory(command);
    std::free(*binding.value);
    *binding.value = copy;
    return stored(command, nullptr);
}

const char *varnel_store_list(varnel_command *command, void *)
{
    const auto &binding = binding_of<varnel_list_binding>(command);
    if (const char *message = varnel_expect_args(command, 1, -1))
        return message;
    const size_t count = *binding.count;
    const auto added = static_cast<size_t>(command->arg_count);
    if (count > SIZE_MAX / sizeof(char *) - added - 1)
        return out_of_memory(command);
    // The array grows first and stays terminated at count: a copy that
    // cannot be had leaves it as it was.
    auto *values = static_cast<char **>(
        std::realloc(*binding.values, (count + added + 1) * sizeof(char *)));
    if (!values)
        return out_of_memory(command);
    *binding.values = values;
    values[count] = nullptr;
    for (size_t index = 0; index < added; ++index) {
        const char *text = value_at(command, static_cast<int>(index));
        values[count + index] = text ? strdup(text) : nullptr;
        if (!values[count + index]) {
            for (size_t copied = 0; copied < index; ++copied)
                std::free(values[count + copied]);
            values[count] = nullptr;
            return out_of_memory(command);
        }
    }
    values[count + added] = nullptr;
    *binding.count = count + added;
    return nullptr;
}

void varnel_free_list(char **values)
{
    if (!values)
        return;
    for (char **value = values; *value; ++value)
        std::free(*value);
    std::free(values);
}
