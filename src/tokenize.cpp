// Argument tokenizing: cuts the argument text of a line into arguments, one
// per varnel_read_arg call (blanks separate, quotes group and are removed, a
// backslash makes the next character literal, an unquoted '#' ends the line),
// and replaces ${NAME} and ${NAME:-default} references from the environment,
// looked up through the environment index (environment.cpp).
// An argument leaves as a new malloc'd string (varnel_read_arg), or in a buffer
// the command builder provides (read_argument_into, read_arguments_into), so
// that the parse loops cut the arguments of a line without an allocation.
#include "arguments.hpp"
#include "environment.hpp"
#include "internal.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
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

static_assert(argument_buffer_size >= (max_argument_length + 1) + (max_substituted_length + 1),
              "an argument and its substitution must both fit the buffer");

// The result of one substitution, written into a caller's buffer of
// max_substituted_length + 1 bytes, cut at max_substituted_length characters.
// Kept in registers while the substitution runs: finish() terminates it.
class substitution_result {
public:
    explicit substitution_result(char *characters) : characters_(characters), to_(characters) {}

    // Appends as much of the size characters at piece as still fit; false
    // once the result is full, which ends the substitution.
    [[nodiscard]] bool append(const char *piece, size_t size)
    {
        const size_t taken = std::min(size, static_cast<size_t>(limit() - to_));
        copy(to_, piece, taken);
        to_ += taken;
        return to_ < limit();
    }

    // append for a piece of a padded text (scan.hpp), copied 16 bytes at a
    // time, never calling memcpy, when the result has room for as many.
    [[nodiscard]] bool append_padded(const char *piece, size_t size)
    {
        return append_padded_far_from_full(piece, size) || append(piece, size);
    }

    // Appends the size characters of a piece of a padded text, copied as
    // append_padded copies them, when the result has room for them and 16
    // bytes more; false, appending nothing, otherwise.
    [[nodiscard]] bool append_padded_far_from_full(const char *piece, size_t size)
    {
        if (!far_from_full(size))
            return false;
        // The 16 bytes read past the piece's end may lie where the result
        // is written, right behind the text: moved, not copied.
        for (size_t i = 0; i < size; i += 16)
            std::memmove(to_ + i, piece + i, 16);
        to_ += size;
        return true;
    }

    // Appends the size characters at piece, at most 16, when the result has
    // room for them and 16 bytes more; false, appending nothing, otherwise.
    [[nodiscard]] bool append_short_far_from_full(const char *piece, size_t size)
    {
        if (!far_from_full(size))
            return false;
        copy_short(to_, piece, size);
        to_ += size;
        return true;
    }

    // The result, terminated.
    argument_text finish()
    {
        *to_ = '\0';
        return {characters_, static_cast<size_t>(to_ - characters_)};
    }

private:
    // The size bytes at from, from 4 to 16 of them, as two words of Word
    // that may overlap.
    template <typename Word>
    static void copy_ends(char *to, const char *from, size_t size)
    {
        Word first;
        Word last;
        std::memcpy(&first, from, sizeof first);
        std::memcpy(&last, from + size - sizeof last, sizeof last);
        std::memcpy(to, &first, sizeof first);
        std::memcpy(to + size - sizeof last, &last, sizeof last);
    }

    // Most pieces are short: up to 16 bytes they are copied without a call
    // of memcpy and its branches on the length.  An absent default has no
    // storage: nothing is copied for it.
    static void copy(char *to, const char *from, size_t size)
    {
        if (size > 16)
            std::memcpy(to, from, size);
        else
            copy_short(to, from, size);
    }

    // copy for at most 16 bytes.
    static void copy_short(char *to, const char *from, size_t size)
    {
        if (size >= 8)
            copy_ends<uint64_t>(to, from, size);
        else if (size >= 4)
            copy_ends<uint32_t>(to, from, size);
        else
            for (size_t i = 0; i < size; ++i)
                to[i] = from[i];
    }

    // Where the result is full.
    const char *limit() const { return characters_ + max_substituted_length; }

    // True when size characters and 16 bytes more fit: appending them leaves
    // the result short of full.
    bool far_from_full(size_t size) const
    {
        return size + 16 <= static_cast<size_t>(limit() - to_);
    }

    char *characters_;
    // Where the next character goes: a pointer rather than a length, so that
    // each append adds no base to it.
    char *to_;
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

// The bytes that end a reference's name: ':', '}' and the terminator.
using name_end_bytes = stop_bytes<0, ':', '}'>;

// The first '}' or terminator.
using closing_brace_bytes = stop_bytes<0, '}'>;

// Where the marks of an argument's literal '$' lie in its room: behind the
// collected characters and their substitution.  Bit n of the marks tells
// that collected character n is a '$' that a backslash made literal, which
// never begins a reference.  They are written only when there is such a '$'.
constexpr size_t literal_marks_offset = (max_argument_length + 1) + (max_substituted_length + 1);
constexpr size_t literal_marks_size = (max_argument_length + 7) / 8;

static_assert(argument_buffer_size >= literal_marks_offset + literal_marks_size,
              "an argument, its substitution and its marks must fit the buffer");

unsigned char *literal_marks(char *room)
{
    return reinterpret_cast<unsigned char *>(room + literal_marks_offset);
}

// The first "${" at or after reference, a "${" or the terminator in text,
// whose '$' the marks of text (in its room) do not tell literal; or the
// terminator.
char *skip_literal_dollars(char *reference, char *text)
{
    const unsigned char *marks = literal_marks(text);
    for (;;) {
        const auto place = static_cast<size_t>(reference - text);
        if (*reference == '\0' || !(marks[place / 8] >> (place % 8) & 1))
            return reference;
        reference = find_reference(reference + 1);
    }
}

// Replaces the references of a padded text (scan.hpp) into result, from
// reference (the first "${" or the terminator) on, the text before at being
// in result already.  Names are terminated in place, spoiling the text; a
// reference without '}' (reported) or a full result drops the rest of the
// text.  Returns the terminated result.  marked_text: the text, when some of
// its '$' are marked literal (see literal_marks); otherwise null.  Out of
// line, and with no more arguments than registers carry them, for
// substitute_references to jump to.
VARNEL_NOINLINE argument_text substitute_from(varnel_parser *parser, char *at, char *reference,
                                              substitution_result result, char *marked_text)
{
    environment_index *const index = current_index(parser);
    for (;;) {
        // Text before the reference, if any; the result is not full here (a
        // full result ended the loop), so an empty piece need not be added.
        const auto piece = static_cast<size_t>(reference - at);
        if (reference != at && !result.append_padded(at, piece))
            break;
        if (*reference == '\0')
            break;
        char *name = reference + 2;
        char *name_end = find_stop<name_end_bytes>(name);
        char *closing = *name_end == ':' ? find_stop<closing_brace_bytes>(name_end) : name_end;
        if (*closing == '\0') {
            report_unbalanced_brace(parser);
            break;
        }
        // Only ":-" starts a default; anything else between ':' and '}' is
        // passed over.  A default is used literally, never searched.  The
        // closing brace lies beyond a ':', so name_end + 1 is in the text.
        // The default is learnt once the variable is found unset: nothing
        // of it is kept across the lookup (a name that ends before its
        // closing brace ended at a ':').
        *name_end = '\0';
        const variable_value value =
            lookup_variable(index, name, static_cast<size_t>(name_end - name));
        if (value.text) {
            if (!result.append(value.text, value.length))
                break;
        } else if (closing != name_end && name_end[1] == '-') {
            if (!result.append_padded(name_end + 2,
                                      static_cast<size_t>(closing - (name_end + 2))))
                break;
        } else if (parser->flags & VARNEL_LINT) {
            lint_notice(parser, VARNEL_E_UNSET_VARIABLE,
                        "${%s} is not set and has no default: replaced by nothing", name);
        }
        at = closing + 1;
        reference = find_reference(at);
        if (marked_text) [[unlikely]]
            reference = skip_literal_dollars(reference, marked_text);
    }
    return result.finish();
}

// Replaces every reference in text, a padded text (scan.hpp), into out
// (max_substituted_length + 1 bytes), from reference (the first "${" or the
// terminator) on, as substitute_from does, index being current_index's.
// The common references, ${NAME} of a variable that index holds with a
// short value, are replaced here while the result is far from full, in a
// loop that calls no function; substitute_from takes over at the first
// other one, from where the loop stopped.  marked: some '$' of text are
// marked literal (see literal_marks).  Most often the reference ends the
// text: the substitution then ends at once.  Inlined into the reading of
// arguments, whose saved registers the loop then uses: a reference costs
// no call of its own.
VARNEL_ALWAYS_INLINE argument_text substitute_references(varnel_parser *parser,
                                                         environment_index *index, char *text,
                                                         char *reference, char *out, bool marked)
{
    substitution_result result(out);
    char *at = text;
    if (index && !marked) {
        for (;;) {
            if (reference != at &&
                !result.append_padded_far_from_full(at, static_cast<size_t>(reference - at)))
                break;
            at = reference;
            if (*reference == '\0')
                return result.finish();
            char *name = reference + 2;
            char *name_end = find_stop<name_end_bytes>(name);
            if (*name_end != '}')
                break;
            const auto length = static_cast<size_t>(name_end - name);
            const environment_index::slot *slot = find_variable(*index, name, length);
            if (!slot)
                break;
            const char *value = slot->entry + length + 1;
            const size_t value_length = kept_value_length(*slot, value);
            if (value_length == unknown_length ||
                !result.append_short_far_from_full(value, value_length))
                break;
            at = name_end + 1;
            if (*at == '\0')
                return result.finish();
            reference = find_reference(at);
        }
    }
    return substitute_from(parser, at, reference, result, marked ? text : nullptr);
}

// What each byte is to the collection: the quote states in which it interrupts
// a plain run (everywhere NUL, '\\' and '$'; unquoted also quotes, blanks, '#';
// quoted, its own quote), whether it ends an argument met outside quotes (a
// blank, NUL), whether a call meeting it first yields nothing (NUL, '#'), and
// whether, met outside quotes, it is taken as it is ('$', and the bytes the
// unquoted vector test lets through: the others up to '\'').
// '$' interrupts runs so that the collection learns where a "${" may begin.
enum : unsigned char {
    stops_unquoted = 1,
    stops_in_double_quotes = 2,
    stops_in_single_quotes = 4,
    ends_argument = 8,
    ends_arguments = 16,
    blank = 32,
    taken_as_it_is = 64,
};

constexpr std::array<unsigned char, 256> make_byte_classes()
{
    std::array<unsigned char, 256> table{};
    constexpr unsigned char everywhere =
        stops_unquoted | stops_in_double_quotes | stops_in_single_quotes;
    for (unsigned char c : {'\0', '\\', '$'})
        table[c] = everywhere;
    for (int c = 0; c < 256; ++c)
        if (is_blank(static_cast<char>(c)))
            table[c] |= stops_unquoted | ends_argument | blank;
    table['#'] |= stops_unquoted | ends_arguments;
    table['\0'] |= ends_argument | ends_arguments;
    table['"'] |= stops_unquoted | stops_in_double_quotes;
    table['\''] |= stops_unquoted | stops_in_single_quotes;
    for (int c = 0; c <= '\''; ++c)
        if (!(table[c] & (ends_argument | ends_arguments)) && c != '"' && c != '\'')
            table[c] |= taken_as_it_is;
    return table;
}

constexpr std::array<unsigned char, 256> byte_classes = make_byte_classes();

unsigned char class_of(char c)
{
    return byte_classes[static_cast<unsigned char>(c)];
}

bool is_class(char c, unsigned char mask)
{
    return class_of(c) & mask;
}

// ---- Lint notices of arguments ---------------------------------------------

// Characters a backslash gives a meaning: the blanks (an escaped blank joins
// words), both quotes, the backslash itself, '#' and '$' (an escaped '$'
// begins no reference).
bool escape_has_meaning(char c)
{
    return is_blank(c) || c == '"' || c == '\'' || c == '\\' || c == '#' || c == '$';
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
VARNEL_COLD void lint_escape(varnel_parser *parser, const char *backslash)
{
    const char escaped = backslash[1];
    // A backslash that ends the text is kept as it is.
    if (escaped == '\0')
        return;
    if (is_blank(escaped)) {
        if (*skip_blanks(const_cast<char *>(backslash) + 1) == '\0')
            lint_notice(parser, VARNEL_E_BLANKS_AFTER_BACKSLASH,
                        "Blanks after the backslash at the end of the line: the line is "
                        "not continued, the backslash escapes a blank");
        return;
    }
    if (escape_has_meaning(escaped))
        return;
    const char *hint = escaped == 't'   ? " (\\t is not a tab)"
                       : escaped == 'n' ? " (\\n is not a newline)"
                       : escaped == 'r' ? " (\\r is not a carriage return)"
                                        : "";
    lint_notice(parser, VARNEL_E_NEEDLESS_BACKSLASH,
                "Backslash before '%s' has no meaning: the backslash is dropped%s",
                show(escaped).text, hint);
}

// An unquoted '#' at hash, glued to what came before it in the argument
// that began at start: the argument ends there as kept (the first length
// characters at kept) and the rest of the line is a comment.  A '#' that a
// continuation brought in from a comment line was told as the continuation.
VARNEL_COLD void lint_glued_comment(varnel_parser *parser, const char *hash, const char *start,
                                    const char *kept, size_t length)
{
    if (hash == state_of(parser)->continued_hash)
        return;
    const bool after_quote = (hash[-1] == '"' || hash[-1] == '\'') &&
                             (hash - 1 == start || hash[-2] != '\\');
    lint_notice(parser, VARNEL_E_HASH_IN_WORD,
                "'#' %s starts a comment: the argument ends as '%.*s' and the rest of the "
                "line is ignored",
                after_quote ? "right after a closing quote" : "inside a word",
                static_cast<int>(std::min<size_t>(length, VARNEL_LINE_SIZE)), kept);
}

VARNEL_COLD void lint_open_quote(varnel_parser *parser, char quote)
{
    lint_notice(parser, VARNEL_E_OPEN_QUOTE,
                "Quote %c is never closed: the argument runs to the end of the line, line "
                "ending included",
                quote);
}

// A "${" inside single quotes, which keep it no more literal than double
// quotes do.
VARNEL_COLD void lint_quoted_reference(varnel_parser *parser)
{
    if (!(parser->flags & VARNEL_NO_ENV_EXPANSION))
        lint_notice(parser, VARNEL_E_QUOTED_REFERENCE,
                    "'${' inside single quotes: the reference is still replaced (write \\${ "
                    "for a literal '${')");
}

// An empty quoted argument ("" or '') at quotes, which ends the arguments:
// what follows it is not split (after earlier arguments it arrives as one
// raw argument; with none before, the line has no arguments at all).
// earlier: arguments read before it.
VARNEL_COLD void lint_empty_quotes(varnel_parser *parser, const char *quotes, char *rest,
                                   size_t earlier)
{
    const char *after = skip_blanks(rest);
    const bool comment = *after == '#' && !(parser->flags & VARNEL_NO_TRAILING_COMMENTS);
    if (*after == '\0' || comment)
        lint_notice(parser, VARNEL_E_EMPTY_QUOTES,
                    "Empty quoted argument %.2s: it is dropped, not passed as an empty "
                    "argument",
                    quotes);
    else if (earlier > 0)
        lint_notice(parser, VARNEL_E_EMPTY_QUOTES,
                    "Empty quoted argument %.2s ends the arguments: the rest of the line, "
                    "'%.*s', arrives as one raw argument",
                    quotes, shown_length(after), after);
    else
        lint_notice(parser, VARNEL_E_EMPTY_QUOTES,
                    "Empty quoted argument %.2s begins the arguments and ends them: the "
                    "line's arguments, '%.*s', are dropped",
                    quotes, shown_length(after), after);
}

// The quote character whose quotes a quote state stands for.
constexpr char quote_of(unsigned char state)
{
    return state == stops_in_double_quotes ? '"' : '\'';
}

template <unsigned char state>
struct run_stop_bytes {
    using type = stop_bytes<0, '\\', '$', quote_of(state)>;
};
template <>
struct run_stop_bytes<stops_unquoted> {
    using type = stop_bytes<'\'', '\\'>;
};

// What a collection gives as the first '$' of an argument in which a
// backslash made a '$' literal, whose marks it then wrote: not a place in
// the argument, and, as a text, not "${".
char *literal_dollar_seen()
{
    static char seen[2];
    return seen;
}

// Marks the '$' about to be appended at to, in the argument collected into
// room, as literal, the marks cleared first when dollar, the collection's
// first '$', does not tell yet that some are written; returns
// literal_dollar_seen().  Out of line, taking the cursors by value, so that
// they stay in registers in the collection.
VARNEL_COLD char *mark_literal_dollar(char *room, const char *to, const char *dollar)
{
    unsigned char *marks = literal_marks(room);
    if (dollar != literal_dollar_seen())
        std::memset(marks, 0, literal_marks_size);
    const auto place = static_cast<size_t>(to - room);
    marks[place / 8] |= static_cast<unsigned char>(1u << (place % 8));
    return literal_dollar_seen();
}

// One argument as argument_collector leaves it in the caller's buffer.
struct collected_argument {
    char *rest;               // the first character not consumed
    unsigned char rest_class; // the class of the byte there (byte_classes)
    size_t length;            // characters collected, terminated in the buffer
    char *dollar;             // the first '$' collected, where a "${" may begin;
                              // null when none, literal_dollar_seen() when a
                              // backslash made one literal
};

// One argument being collected from the text at text into out
// (max_argument_length characters and a NUL): an unquoted blank ends it
// unconsumed, an unquoted '#' (comments on) the line.  room_checked: the text
// may fill the output, whose bound is then tested before every character;
// otherwise the text is padded up to readable_end, and plain runs are copied
// by copy_run (out has 16 spare bytes).  The argument leaves terminated;
// out has line_read_ahead bytes to spare behind it, for the padding that
// the scans of a substitution need.  lint: give the notices of a lint
// parse.  plain: lint is false, known when the code is compiled,
// so that the common collection carries no notices.  Every member is always
// inlined, so that the cursors stay in registers.
template <bool room_checked, bool plain>
class argument_collector {
public:
    argument_collector(varnel_parser *parser, bool lint, char *text, char *out,
                       const char *readable_end)
        : parser_(parser), lint_(lint), at_(text), to_(out), out_(out),
          readable_end_(readable_end)
    {
    }

    // An unquoted '#' starts a comment unless the parser's flags say
    // otherwise: they are read when one is met, not for every argument.
    VARNEL_ALWAYS_INLINE collected_argument collect()
    {
        const char *const text = at_;
        // A reference most often begins the argument: its "${" is taken
        // here, and the run that follows is its name.
        if (at_[0] == '$' && at_[1] == '{')
            take_reference_start();
        while (!full()) {
            copy_plain_run<stops_unquoted>();
            if (full())
                break;
            const char c = *at_;
            // What ends a run most often ends the argument: a blank, NUL;
            // then an opening double quote, and a byte taken as it is, the
            // '$' of a reference most often.
            if (is_class(c, ends_argument))
                break;
            if (c == '"') {
                if (!collect_quoted<stops_in_double_quotes>())
                    break;
            } else if (is_class(c, taken_as_it_is)) {
                take(c);
            } else if (c == '\\') {
                escape();
            } else if (c == '\'') {
                if (!collect_quoted<stops_in_single_quotes>())
                    break;
            } else if (!(parser_->flags & VARNEL_NO_TRAILING_COMMENTS)) { // '#'
                if (lints() && at_ != text)
                    lint_glued_comment(parser_, at_, text, out_, static_cast<size_t>(to_ - out_));
                *at_ = '\0';
                break;
            } else { // a '#' that starts no comment
                take(c);
            }
        }
        const unsigned char rest_class = class_of(*at_);
        *to_ = '\0';
        return {at_, rest_class, static_cast<size_t>(to_ - out_), dollar_};
    }

private:
    bool full() const { return room_checked && to_ == out_ + max_argument_length; }
    bool lints() const { return !plain && lint_; }

    // Every character that is not part of a plain run is appended here, so
    // this is where the first '$' is learnt.
    VARNEL_ALWAYS_INLINE void append(char c)
    {
        if (c == '$' && !dollar_)
            dollar_ = to_;
        *to_++ = c;
    }

    // A character that stops a run but means nothing here, consumed.
    void take(char c)
    {
        append(c);
        ++at_;
    }

    // The "${" at at_, the first characters of the argument: consumed.
    void take_reference_start()
    {
        dollar_ = to_;
        to_[0] = '$';
        to_[1] = '{';
        to_ += 2;
        at_ += 2;
    }

    // A backslash: the next character is taken literally, and so a '$' never
    // begins a reference; one that ends the text is kept as it is.
    VARNEL_ALWAYS_INLINE void escape()
    {
        if (lints())
            lint_escape(parser_, at_);
        const char next = at_[1];
        if (next == '$')
            dollar_ = mark_literal_dollar(out_, to_, dollar_);
        *to_++ = next != '\0' ? next : '\\';
        at_ += next != '\0' ? 2 : 1;
    }

    // From the opening quote at at_ to its closing quote, consumed.  False
    // when the text or the room ended first: a quote never closed takes the
    // rest of the text.
    template <unsigned char state>
    VARNEL_ALWAYS_INLINE bool collect_quoted()
    {
        ++at_;
        while (!full()) {
            copy_plain_run<state>();
            if (full())
                break;
            const char c = *at_;
            if (c == quote_of(state)) {
                ++at_;
                return true;
            }
            if (c == '\0')
                break;
            if (c == '\\') {
                escape();
            } else { // '$'
                if (state == stops_in_single_quotes && lints() && at_[1] == '{')
                    lint_quoted_reference(parser_);
                take(c);
            }
        }
        // The room filled right before the closing quote, which still closes.
        if (room_checked && *at_ == quote_of(state)) {
            ++at_;
            return true;
        }
        if (lints() && *at_ == '\0')
            lint_open_quote(parser_, quote_of(state));
        return false;
    }

    // Copies the plain run at at_ (the bytes before the first that
    // interrupts a run in state) to to_, moving both past it.
    template <unsigned char state>
    VARNEL_ALWAYS_INLINE void copy_plain_run()
    {
        if constexpr (room_checked) {
            char *const end = out_ + max_argument_length;
            while (to_ != end && !is_class(*at_, state))
                *to_++ = *at_++;
        } else {
            // A run that stops at once is settled by the table.
            if (!is_class(*at_, state))
                copy_run<typename run_stop_bytes<state>::type>(at_, to_, readable_end_);
        }
    }

    varnel_parser *parser_;
    const bool lint_;
    char *at_;
    char *to_;
    char *const out_;
    [[maybe_unused]] const char *const readable_end_;
    char *dollar_ = nullptr;
};

// Reads the arguments of one text, one varnel_read_arg call at a time,
// without their allocations.  room_checked: the text may fill an argument's
// room, or its end is not known (see argument_collector); otherwise it is
// padded up to readable_end.  plain: neither lint notices nor every argument,
// known when the code is compiled (see argument_collector).  What the
// parser's flags ask is learnt once;
// the cursor is kept by the caller, so that the characters stored while
// collecting cannot make the compiler read it (or the flags) again from
// memory.
template <bool room_checked, bool plain>
class argument_reader {
public:
    // every_argument: VARNEL_ALL_ARGUMENTS reading (see read).
    argument_reader(varnel_parser *parser, bool lint, bool every_argument,
                    const char *readable_end)
        : parser_(parser), flags_(parser->flags), lint_(lint), every_(every_argument),
          readable_end_(readable_end)
    {
    }

    // One call (see read_argument_into), from at, which moves as the cursor
    // would; at_class is the class of the byte at at, kept with it.  The
    // collection learns it where it stops, most often on the blank or the
    // terminator after its argument, so the next call need not look the
    // byte up again.  A substitution is written right behind the collected
    // characters and is the argument from then on: nothing is moved back.
    // Inlined into the loop over a line's arguments, so that the flags and
    // limits learnt once stay in registers.  Reading every argument, a call
    // gives none only at the end of the arguments: quotes that collect
    // nothing give an empty argument, and neither a run of blanks nor a '#'
    // that starts no comment ends them.  False when the call yields no
    // argument, given then left as it was; otherwise the argument is put in
    // given.  A flag rather than a null text, so that the loop over the
    // arguments tests nothing more.
    VARNEL_ALWAYS_INLINE bool read(char *&at, unsigned char &at_class, char *room,
                                   argument_text &given)
    {
        char *text = at;
        if (at_class & blank) {
            do
                ++text;
            while (is_class(*text, blank));
            // Too many blanks: the argument would start on a blank, and so be
            // empty.  A text that cannot fill a room holds fewer.
            if (room_checked && static_cast<size_t>(text - at) > max_skipped_blanks &&
                !every()) {
                at += max_skipped_blanks;
                at_class = class_of(*at);
                return false;
            }
            // Blanks up to the end of the text, its line ending most often:
            // the collection would take nothing.
            if (*text == '\0') {
                at = text;
                at_class = class_of('\0');
                return false;
            }
        } else if ((at_class & ends_arguments) && !every()) {
            return false;
        }
        const collected_argument argument =
            argument_collector<room_checked, plain>(parser_, lint_, text, room, readable_end_)
                .collect();
        at = argument.rest;
        at_class = argument.rest_class;
        if (argument.length == 0 && (!every() || argument.rest == text)) {
            if (lints() && argument.rest != text)
                lint_empty_quotes(parser_, text, argument.rest, read_);
            return false;
        }
        if constexpr (!plain)
            ++read_;
        if (!argument.dollar || (flags_ & VARNEL_NO_ENV_EXPANSION)) [[likely]] {
            given = {room, argument.length};
        } else {
            clear_padding(room + argument.length);
            given = substitute(room, argument);
        }
        return true;
    }

private:
    bool every() const { return !plain && every_; }
    bool lints() const { return !plain && lint_; }

    // The argument collected in room with its references replaced, right
    // behind it.
    argument_text substitute(char *room, const collected_argument &argument)
    {
        // The first '$' most often begins the reference, and is then not
        // tested again; past it the rest is tested byte by byte here.  Where
        // a backslash made some '$' literal, the search starts afresh.
        char *const dollar = argument.dollar;
        bool marked = false;
        char *reference = dollar;
        if (dollar[1] != '{') {
            marked = dollar == literal_dollar_seen();
            if (marked) [[unlikely]] {
                reference = skip_literal_dollars(find_reference(room), room);
            } else {
                reference = find_reference(dollar + 1);
            }
            if (*reference == '\0')
                return {room, argument.length};
        }
        return substitute_references(parser_, current_index(parser_), room, reference,
                                     room + argument.length + 1, marked);
    }

    varnel_parser *parser_;
    // The parser's flags, one register for the tests of every call.
    decltype(varnel_parser::flags) flags_;
    const bool lint_;
    const bool every_;
    [[maybe_unused]] const char *const readable_end_;
    // Arguments this reader gave, counted only where lint may ask.
    size_t read_ = 0;
};

// Up to tokenized_arguments calls, into area and slots (see
// read_arguments_into), by a reader made with lint, every_argument and
// readable_end.  Inlined into its callers, each of which knows room_checked
// and plain.
template <bool room_checked, bool plain = false>
VARNEL_ALWAYS_INLINE int read_arguments(varnel_parser *parser, bool lint, bool every_argument,
                                        const char *readable_end, char **cursor,
                                        argument_area &area, char **slots)
{
    argument_reader<room_checked, plain> reader(parser, lint, every_argument, readable_end);
    char *at = *cursor;
    unsigned char at_class = class_of(*at);
    char *next = area.next;
    char **slot = slots;
    for (char **const end = slots + tokenized_arguments; slot != end; ++slot) {
        argument_text argument;
        if (!reader.read(at, at_class, next, argument))
            break;
        *slot = argument.text;
        next = argument.text + argument.length + 1;
    }
    *cursor = at;
    area.next = next;
    return static_cast<int>(slot - slots);
}

// True when the text at start is padded and cannot fill an argument's room.
bool fits_room(const char *start, text_bounds bounds)
{
    return bounds.padded &&
           bounds.end - start <= static_cast<ptrdiff_t>(max_argument_length);
}

// read_arguments for a text that may fill a room.  This one and the next are
// out of line, so that neither weighs on the frame of the common case, whose
// lint and every_argument are constant false.
VARNEL_NOINLINE int read_checked_arguments(varnel_parser *parser, char **cursor,
                                           argument_area &area, char **slots)
{
    return read_arguments<true>(parser, parser->flags & checked_flags,
                                parser->flags & VARNEL_ALL_ARGUMENTS, nullptr, cursor, area,
                                slots);
}

// read_arguments for a short text of a parse whose flags ask for lint
// notices or every argument, or leave trailing '#' ordinary.
VARNEL_COLD int read_flagged_arguments(varnel_parser *parser, char **cursor,
                                       const char *readable_end, argument_area &area,
                                       char **slots)
{
    return read_arguments<false>(parser, parser->flags & checked_flags,
                                 parser->flags & VARNEL_ALL_ARGUMENTS, readable_end, cursor, area,
                                 slots);
}

} // namespace

argument_text varnel::read_argument_into(varnel_parser *parser, char **cursor, char *room,
                                         bool every_argument)
{
    unsigned char at_class = class_of(**cursor);
    argument_text argument;
    argument_reader<true, false>(parser, parser->flags & checked_flags, every_argument, nullptr)
        .read(*cursor, at_class, room, argument);
    return argument;
}

int varnel::read_arguments_into(varnel_parser *parser, char **cursor, text_bounds bounds,
                                argument_area &area, char **slots)
{
    // The blanks before the first argument are passed over first where a
    // call would not take them as the arguments' start: a text that may
    // hold more than a call skips, and flags under which a '#' after blanks
    // may start no comment, or lint tells of it.  The common case leaves
    // them to its first call: a text that fits a room holds fewer, and a
    // '#' after them starts a comment as it does there.
    if (!fits_room(*cursor, bounds)) [[unlikely]] {
        *cursor = skip_blanks(*cursor);
        return read_checked_arguments(parser, cursor, area, slots);
    }
    check_padding(bounds.end);
    const char *readable_end = bounds.end + line_read_ahead;
    if (parser->flags & (checked_flags | VARNEL_ALL_ARGUMENTS | VARNEL_NO_TRAILING_COMMENTS))
        [[unlikely]] {
        *cursor = skip_blanks(*cursor);
        return read_flagged_arguments(parser, cursor, readable_end, area, slots);
    }
    return read_arguments<false, true>(parser, false, false, readable_end, cursor, area, slots);
}

char *varnel_read_arg(varnel_parser *parser, char **cursor)
{
    char room[argument_buffer_size];
    argument_text argument = read_argument_into(parser, cursor, room, false);
    return argument.text ? duplicate({argument.text, argument.length}) : nullptr;
}

char *varnel_substitute_env(varnel_parser *parser, char *text)
{
    // The text, padded for the scans of the substitution.
    malloc_ptr<char> input(text);
    const size_t length = std::strlen(text);
    malloc_ptr<char> padded(static_cast<char *>(std::malloc(length + line_read_ahead)));
    if (!padded)
        return nullptr;
    std::memcpy(padded.get(), text, length);
    clear_padding(padded.get() + length);
    char characters[max_substituted_length + 1];
    const argument_text result =
        substitute_references(parser, current_index(parser), padded.get(),
                              find_reference(padded.get()), characters, false);
    return duplicate({result.text, result.length});
}
