// Argument tokenizing: cuts the argument text of a line into arguments, one
// per varnel_read_arg call (blanks separate, quotes group and are removed, a
// backslash makes the next character literal, an unquoted '#' ends the line),
// and replaces ${NAME} and ${NAME:-default} references from the environment.
// An argument leaves as a new malloc'd string (varnel_read_arg), or in room
// the command builder lends (read_argument_into, read_arguments_into), so
// that the parse loops cut the arguments of a line without an allocation.
#include "internal.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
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

static_assert(argument_room >= (max_argument_length + 1) + (max_substituted_length + 1),
              "an argument and its substitution must both fit the room");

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

// The result of one substitution, written into a caller's buffer of
// max_substituted_length + 1 bytes, cut at max_substituted_length characters
// and kept a C string.
class substitution_result {
public:
    explicit substitution_result(char *characters) : characters_(characters)
    {
        characters_[0] = '\0';
    }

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

    [[nodiscard]] size_t length() const { return length_; }

private:
    char *characters_;
    size_t length_ = 0;
};

void report_unbalanced_brace(varnel_parser *parser)
{
    varnel_warning(parser, VARNEL_SEV_WARNING, VARNEL_E_SYNTAX, "Unbalanced '{'");
}

// The first "${" at or after at, or the terminator.
char *find_reference(char *at)
{
    while (at[0] != '\0' && !(at[0] == '$' && at[1] == '{'))
        ++at;
    return at;
}

// The first of the two characters at or after at, or the terminator.
char *find_either(char *at, char one, char other)
{
    while (*at != one && *at != other && *at != '\0')
        ++at;
    return at;
}

// Replaces every reference in the C string text into result.  Each
// reference's name is terminated in place for the environment lookup, so
// text must be writable and is spoiled for any later use.  A reference
// without its '}' is reported and drops the rest of the text; so does a full
// result, silently.
[[gnu::always_inline]] inline void substitute_references(varnel_parser *parser, char *text,
                                                         substitution_result &result)
{
    char *at = text;
    while (*at != '\0') {
        char *reference = find_reference(at);
        // Text before the reference, if any; the result is not full here (a
        // full result ended the loop), so an empty piece need not be added.
        if (reference != at && !result.append({at, static_cast<size_t>(reference - at)}))
            return;
        if (*reference == '\0')
            return;
        char *name = reference + 2;
        char *name_end = find_either(name, ':', '}');
        char *closing = find_either(name_end, '}', '}');
        if (*closing == '\0') {
            report_unbalanced_brace(parser);
            return;
        }
        // Only ":-" starts a default; anything else between ':' and '}' is
        // passed over.  A default is used literally, never searched.  The
        // closing brace lies beyond a ':', so name_end + 1 is in the text.
        std::string_view fallback;
        if (name_end[0] == ':' && name_end[1] == '-')
            fallback = {name_end + 2, static_cast<size_t>(closing - (name_end + 2))};
        *name_end = '\0';
        const char *value = std::getenv(name);
        if (!value && !fallback.data() && (parser->flags & VARNEL_LINT))
            lint_notice(parser, "${%s} is not set and has no default: replaced by nothing", name);
        if (!result.append(value ? std::string_view(value) : fallback))
            return;
        at = closing + 1;
    }
}

// What each byte is to the collection: the quote states in which it
// interrupts a run of characters that are simply appended (the terminator,
// a backslash and '{', which may complete a "${", everywhere; outside quotes
// also both quotes, blanks and '#'; inside double quotes the double quote,
// inside single quotes the single quote), whether it is a blank, and
// whether a call that meets it first yields nothing (the terminator, '#').
enum : unsigned char {
    stops_unquoted = 1,
    stops_in_double_quotes = 2,
    stops_in_single_quotes = 4,
    blank = 8,
    ends_arguments = 16,
};

constexpr std::array<unsigned char, 256> make_byte_classes()
{
    std::array<unsigned char, 256> table{};
    constexpr unsigned char everywhere =
        stops_unquoted | stops_in_double_quotes | stops_in_single_quotes;
    for (unsigned char c : {'\0', '\\', '{'})
        table[c] = everywhere;
    for (int c = 0; c < 256; ++c)
        if (is_blank(static_cast<char>(c)))
            table[c] |= stops_unquoted | blank;
    table['#'] |= stops_unquoted;
    table['\0'] |= ends_arguments;
    table['#'] |= ends_arguments;
    table['"'] |= stops_unquoted | stops_in_double_quotes;
    table['\''] |= stops_unquoted | stops_in_single_quotes;
    return table;
}

constexpr std::array<unsigned char, 256> byte_classes = make_byte_classes();

bool is_class(char c, unsigned char mask)
{
    return byte_classes[static_cast<unsigned char>(c)] & mask;
}

// ---- Lint notices of arguments ---------------------------------------------

// Characters a backslash gives a meaning: the blanks (an escaped blank joins
// words), both quotes, the backslash itself and '#'.
bool escape_has_meaning(char c)
{
    return is_blank(c) || c == '"' || c == '\'' || c == '\\' || c == '#';
}

// What a message shows of a character: itself when printable ASCII, else
// its code.
struct shown_character {
    char text[5];
};

shown_character show(char c)
{
    shown_character shown{};
    const auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7F)
        shown.text[0] = c;
    else
        std::snprintf(shown.text, sizeof shown.text, "\\x%02x", byte);
    return shown;
}

// A backslash at backslash: followed by blanks up to the end of the line,
// it looks like a continuation but escapes a blank; before a character it
// gives no meaning, it is dropped.
[[gnu::cold, gnu::noinline]] void lint_escape(varnel_parser *parser, const char *backslash)
{
    const char escaped = backslash[1];
    // A backslash that ends the text is kept as it is.
    if (escaped == '\0')
        return;
    if (is_blank(escaped)) {
        if (*skip_blanks(const_cast<char *>(backslash) + 1) == '\0')
            lint_notice(parser, "Blanks after the backslash at the end of the line: the line is "
                                "not continued, the backslash escapes a blank");
        return;
    }
    if (escape_has_meaning(escaped))
        return;
    const char *hint = escaped == 't'   ? " (\\t is not a tab)"
                       : escaped == 'n' ? " (\\n is not a newline)"
                       : escaped == 'r' ? " (\\r is not a carriage return)"
                                        : "";
    lint_notice(parser, "Backslash before '%s' has no meaning: the backslash is dropped%s",
                show(escaped).text, hint);
}

// An unquoted '#' at hash, glued to what came before it in the argument
// that began at start: the argument ends there as kept (the first length
// characters at kept) and the rest of the line is a comment.
[[gnu::cold, gnu::noinline]] void lint_glued_comment(varnel_parser *parser, const char *hash,
                                                     const char *start, const char *kept,
                                                     size_t length)
{
    const bool after_quote = (hash[-1] == '"' || hash[-1] == '\'') &&
                             (hash - 1 == start || hash[-2] != '\\');
    lint_notice(parser,
                "'#' %s starts a comment: the argument ends as '%.*s' and the rest of the "
                "line is ignored",
                after_quote ? "right after a closing quote" : "inside a word",
                static_cast<int>(std::min<size_t>(length, VARNEL_LINE_SIZE)), kept);
}

[[gnu::cold, gnu::noinline]] void lint_open_quote(varnel_parser *parser, char quote)
{
    lint_notice(parser,
                "Quote %c is never closed: the argument runs to the end of the line, line "
                "ending included",
                quote);
}

// Skips the blanks at text, at most max_skipped_blanks of them.
char *skip_leading_blanks(char *text)
{
    for (size_t skipped = 0; skipped < max_skipped_blanks && is_class(*text, blank); ++skipped)
        ++text;
    return text;
}

// One argument as collect_argument leaves it in the caller's buffer.
struct collected_argument {
    char *rest;         // the first character not consumed
    size_t length;      // characters collected, terminated in the buffer
    bool has_reference; // a "${" was collected
};

// Collects one argument from text into out, which holds max_argument_length
// characters and a terminator.  An unquoted blank ends the argument without
// being consumed; an unquoted '#' (unless trailing comments are off) ends the
// line: a terminator replaces it.  A quote never closed is closed by the end
// of the text.  One pass: plain characters are copied after one look at the
// table; a byte interrupts the copy only in the quote states where it means
// something, so the byte alone says what to do with it.  Each character
// collected consumes at least one of the text, so when the text left is no
// longer than the room the collection cannot fill it: the room is then not
// tested at every character (room_checked false).
// Under lint (VARNEL_LINT, an instance of its own, so that no other parse
// pays for it) an escape, a glued '#' and a quote still open where the text
// ends are reported on parser.
template <bool room_checked, bool lint>
[[gnu::always_inline]] inline collected_argument collect_argument(
    [[maybe_unused]] varnel_parser *parser, char *text, bool comments, char *out)
{
    // The quote state, as the bytes that interrupt a run in it.
    unsigned char state = stops_unquoted;
    char *to = out;
    char *const full = out + max_argument_length;
    bool has_reference = false;
    // Every character that is not part of a plain run is appended here, so
    // this is where a "${" can be completed.
    auto append = [&](char c) {
        if (c == '{' && to != out && to[-1] == '$')
            has_reference = true;
        *to++ = c;
    };
    char *at = text;
    while (!room_checked || to != full) {
        if (!room_checked) {
            // A run of plain characters, copied under one index.
            size_t run = 0;
            while (!is_class(at[run], state)) {
                to[run] = at[run];
                ++run;
            }
            at += run;
            to += run;
        }
        const char c = *at;
        if (!is_class(c, state)) {
            *to++ = c;
            ++at;
            continue;
        }
        // What interrupts a run most often comes first: a blank (met outside
        // quotes only) or the terminator ends the argument.
        if (c == '\0' || is_class(c, blank))
            break;
        if (c == '\\') {
            if constexpr (lint)
                lint_escape(parser, at);
            // A backslash at the end of the text is kept as it is.
            append(at[1] != '\0' ? at[1] : c);
            at += at[1] != '\0' ? 2 : 1;
        } else if (c == '"') {
            // Met outside quotes or inside double quotes: opens or closes them.
            state = state == stops_unquoted ? stops_in_double_quotes : stops_unquoted;
            ++at;
        } else if (c == '\'') {
            state = state == stops_unquoted ? stops_in_single_quotes : stops_unquoted;
            ++at;
        } else if (c == '{') {
            append(c);
            ++at;
        } else { // '#', met outside quotes only
            if (comments) {
                if constexpr (lint)
                    if (at != text)
                        lint_glued_comment(parser, at, text, out, static_cast<size_t>(to - out));
                *at = '\0';
                break;
            }
            append(c);
            ++at;
        }
    }
    // A quote still open where the text ends took all the rest of it.
    if constexpr (lint)
        if (state != stops_unquoted && *at == '\0')
            lint_open_quote(parser, state == stops_in_double_quotes ? '"' : '\'');
    *to = '\0';
    return {at, static_cast<size_t>(to - out), has_reference};
}

// Reads the arguments of one text, one varnel_read_arg call at a time,
// without their allocations, with lint notices when lint is set.  What the parser's flags ask is learnt once;
// the cursor is kept here and handed back by the caller, so that the
// characters stored while collecting cannot make the compiler read it (or
// the flags) again from memory.
template <bool lint>
class argument_reader {
public:
    // start is where the first call begins.
    argument_reader(varnel_parser *parser, const char *text_end, const char *start)
        : parser_(parser), comments_(!(parser->flags & VARNEL_NO_TRAILING_COMMENTS)),
          substitutes_(!(parser->flags & VARNEL_NO_ENV_EXPANSION)), text_end_(text_end),
          short_text_(fits_room(start))
    {
    }

    // One call (see read_argument_into), from at, which moves as the cursor
    // would.  A substitution is written right behind the collected
    // characters and is the argument from then on: nothing is moved back.
    [[gnu::always_inline]] argument_text read(char *&at, char *room)
    {
        if (is_class(*at, ends_arguments))
            return {};
        char *text = skip_leading_blanks(at);
        // Blanks up to the end of the text: the collection would take nothing.
        if (*text == '\0') {
            at = text;
            return {};
        }
        collected_argument argument = short_text_ || fits_room(text)
                                          ? collect_argument<false, lint>(parser_, text, comments_, room)
                                          : collect_argument<true, lint>(parser_, text, comments_, room);
        at = argument.rest;
        if (argument.length == 0)
            return {};
        if (!substitutes_ || !argument.has_reference)
            return {room, argument.length};
        char *behind = room + argument.length + 1;
        substitution_result result(behind);
        substitute_references(parser_, room, result);
        return {behind, result.length()};
    }

private:
    // True when the text left from at cannot fill an argument's room.
    bool fits_room(const char *at) const
    {
        return text_end_ && text_end_ - at <= static_cast<ptrdiff_t>(max_argument_length);
    }

    varnel_parser *parser_;
    bool comments_;
    bool substitutes_;
    const char *text_end_;
    // fits_room at the start, and so at every later position of the text.
    bool short_text_;
};

// read_arguments_into, with lint notices or without.
template <bool lint>
[[gnu::always_inline]] inline int read_arguments(varnel_parser *parser, char **cursor,
                                                 const char *text_end, argument_area &area,
                                                 char **slots, int most)
{
    argument_reader<lint> reader(parser, text_end, *cursor);
    char *at = *cursor;
    char *next = area.next;
    char *const end = area.end;
    int count = 0;
    while (count < most && static_cast<size_t>(end - next) >= argument_room) {
        const argument_text argument = reader.read(at, next);
        if (!argument.text)
            break;
        slots[count++] = argument.text;
        next = argument.text + argument.length + 1;
    }
    *cursor = at;
    area.next = next;
    return count;
}

// The linted instance out of line: inlined beside the other, it enlarged
// the frame of every call (13 instructions a line, bench/run.sh).
[[gnu::noinline]] int read_arguments_linted(varnel_parser *parser, char **cursor,
                                            const char *text_end, argument_area &area,
                                            char **slots, int most)
{
    return read_arguments<true>(parser, cursor, text_end, area, slots, most);
}

} // namespace

argument_text varnel::read_argument_into(varnel_parser *parser, char **cursor,
                                         const char *text_end, char *room)
{
    if (parser->flags & VARNEL_LINT)
        return argument_reader<true>(parser, text_end, *cursor).read(*cursor, room);
    return argument_reader<false>(parser, text_end, *cursor).read(*cursor, room);
}

int varnel::read_arguments_into(varnel_parser *parser, char **cursor, const char *text_end,
                                argument_area &area, char **slots, int most)
{
    if (parser->flags & VARNEL_LINT) [[unlikely]]
        return read_arguments_linted(parser, cursor, text_end, area, slots, most);
    return read_arguments<false>(parser, cursor, text_end, area, slots, most);
}

char *varnel_read_arg(varnel_parser *parser, char **cursor)
{
    char room[argument_room];
    // The length of the application's text is not known: the room is tested.
    argument_text argument = read_argument_into(parser, cursor, nullptr, room);
    return argument.text ? duplicate({argument.text, argument.length}) : nullptr;
}

char *varnel_substitute_env(varnel_parser *parser, char *text)
{
    malloc_ptr<char> input(text);
    char characters[max_substituted_length + 1];
    substitution_result result(characters);
    substitute_references(parser, text, result);
    return duplicate({characters, result.length()});
}
