// Argument tokenizing: cuts the argument text of a line into arguments, one
// per varnel_read_arg call (blanks separate, quotes group and are removed, a
// backslash makes the next character literal, an unquoted '#' ends the line),
// and replaces ${NAME} and ${NAME:-default} references from the environment.
// Each argument leaves as one new malloc'd string for the command builder.
#include "internal.hpp"

#include <algorithm>
#include <string_view>

using namespace varnel;

namespace {

// Characters of one argument as collected, before substitution.
constexpr size_t max_argument_length = VARNEL_VALUE_SIZE - 1;
// Characters of one argument after substitution.
constexpr size_t max_substituted_length = VARNEL_VALUE_SIZE;
// Blanks skipped before an argument; a longer run makes the call find a
// blank where the argument should start, which yields null.
constexpr size_t max_skipped_blanks = VARNEL_VALUE_SIZE;

// A new malloc'd copy of text; null when memory runs out.
[[nodiscard]] char *duplicate(std::string_view text)
{
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The characters of one argument, collected in a fixed buffer private to one
// call and kept a C string.  It also notes whether a "${" was collected, so
// that an argument without references is copied out without a substitution
// pass.
class argument_buffer {
public:
    argument_buffer() { characters_[0] = '\0'; }

    [[nodiscard]] bool empty() const { return length_ == 0; }
    [[nodiscard]] bool full() const { return length_ == max_argument_length; }
    [[nodiscard]] bool has_reference() const { return has_reference_; }

    // Only called while not full.
    void append(char c)
    {
        if (c == '{' && length_ > 0 && characters_[length_ - 1] == '$')
            has_reference_ = true;
        characters_[length_++] = c;
        characters_[length_] = '\0';
    }

    // Writable, because the substitution terminates reference names in place.
    [[nodiscard]] char *data() { return characters_; }
    [[nodiscard]] std::string_view view() const { return {characters_, length_}; }

private:
    char characters_[VARNEL_VALUE_SIZE];
    size_t length_ = 0;
    bool has_reference_ = false;
};

// The result of one substitution, cut at max_substituted_length characters
// and kept a C string.
class substitution_result {
public:
    substitution_result() { characters_[0] = '\0'; }

    // Appends as much of piece as still fits; false once the result is full,
    // which ends the substitution.
    [[nodiscard]] bool append(std::string_view piece)
    {
        size_t taken = std::min(piece.size(), max_substituted_length - length_);
        // An absent default is an empty view without storage: copy nothing.
        if (taken > 0)
            std::memcpy(characters_ + length_, piece.data(), taken);
        length_ += taken;
        characters_[length_] = '\0';
        return length_ < max_substituted_length;
    }

    [[nodiscard]] std::string_view view() const { return {characters_, length_}; }

private:
    char characters_[VARNEL_VALUE_SIZE + 1];
    size_t length_ = 0;
};

void report_unbalanced_brace(varnel_parser *parser)
{
    varnel_warning(parser, VARNEL_SEV_WARNING, VARNEL_E_SYNTAX, "Unbalanced '{'");
}

// Replaces every reference in the length characters at text into result.
// Each reference's name is terminated in place for the environment lookup,
// so text must be writable and is spoiled for any later use.  A reference
// without its '}' is reported and drops the rest of the text; so does a full
// result, silently.
void substitute_references(varnel_parser *parser, char *text, size_t length,
                           substitution_result &result)
{
    const std::string_view source(text, length);
    size_t at = 0;
    while (at < source.size()) {
        size_t reference = source.find("${", at);
        if (!result.append(source.substr(at, reference - at)) ||
            reference == std::string_view::npos)
            return;
        size_t name = reference + 2;
        size_t name_end = source.find_first_of(":}", name);
        size_t closing = source.find('}', name_end);
        if (closing == std::string_view::npos) {
            report_unbalanced_brace(parser);
            return;
        }
        // Only ":-" starts a default; anything else between ':' and '}' is
        // passed over.  A default is used literally, never searched.  The
        // closing brace lies beyond a ':', so name_end + 1 is in the text.
        std::string_view fallback;
        if (source[name_end] == ':' && source[name_end + 1] == '-')
            fallback = source.substr(name_end + 2, closing - (name_end + 2));
        text[name_end] = '\0';
        const char *value = std::getenv(text + name);
        if (!result.append(value ? std::string_view(value) : fallback))
            return;
        at = closing + 1;
    }
}

// Skips the blanks at text, at most max_skipped_blanks of them.
char *skip_leading_blanks(char *text)
{
    for (size_t skipped = 0; skipped < max_skipped_blanks && is_blank(*text); ++skipped)
        ++text;
    return text;
}

// Collects one argument from text into argument and returns the position of
// the first character not consumed.  An unquoted blank ends the argument
// without being consumed; an unquoted '#' (unless trailing comments are off)
// ends the line: a terminator replaces it.  A quote never closed is closed by
// the end of the text.
char *collect_argument(char *text, unsigned long flags, argument_buffer &argument)
{
    const bool comments = !(flags & VARNEL_NO_TRAILING_COMMENTS);
    bool in_double_quotes = false;
    bool in_single_quotes = false;
    char *at = text;
    while (*at != '\0' && !argument.full()) {
        const char c = *at;
        const bool quoted = in_double_quotes || in_single_quotes;
        if (c == '\\' && at[1] != '\0') {
            argument.append(at[1]);
            at += 2;
        } else if (c == '"' && !in_single_quotes) {
            in_double_quotes = !in_double_quotes;
            ++at;
        } else if (c == '\'' && !in_double_quotes) {
            in_single_quotes = !in_single_quotes;
            ++at;
        } else if (!quoted && is_blank(c)) {
            break;
        } else if (!quoted && comments && c == '#') {
            *at = '\0';
            break;
        } else {
            argument.append(c);
            ++at;
        }
    }
    return at;
}

} // namespace

char *varnel_read_arg(varnel_parser *parser, char **cursor)
{
    char *text = *cursor;
    if (*text == '\0' || *text == '#')
        return nullptr;
    argument_buffer argument;
    *cursor = collect_argument(skip_leading_blanks(text), parser->flags, argument);
    if (argument.empty())
        return nullptr;
    if ((parser->flags & VARNEL_NO_ENV_EXPANSION) || !argument.has_reference())
        return duplicate(argument.view());
    substitution_result result;
    substitute_references(parser, argument.data(), argument.view().size(), result);
    return duplicate(result.view());
}

char *varnel_substitute_env(varnel_parser *parser, char *text)
{
    malloc_ptr<char> input(text);
    substitution_result result;
    substitute_references(parser, text, std::strlen(text), result);
    return duplicate(result.view());
}
