// Argument tokenizing: cuts the argument text of a line into arguments, one
// per varnel_read_arg call (blanks separate, quotes group and are removed, a
// backslash makes the next character literal, an unquoted '#' ends the line),
// and replaces ${NAME} and ${NAME:-default} references from the environment,
// looked up through the environment index (environment.cpp).
// An argument leaves as a new malloc'd string (varnel_read_arg), or in a buffer
// the command builder provides (read_argument_into, read_arguments_into), so
// that the parse loops cut the arguments of a line without an allocation.
#include "environment.hpp"
#include "internal.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>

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

    // append for a piece of a text in a line's command block, where the 16
    // bytes from piece may be read: a short piece is copied as one block of
    // 16 bytes while the result has room for them.
    [[nodiscard]] bool append_from_block(const char *piece, size_t size)
    {
        if (size > 16 || to_ + 16 > limit())
            return append(piece, size);
        uint64_t first;
        uint64_t second;
        std::memcpy(&first, piece, sizeof first);
        std::memcpy(&second, piece + sizeof first, sizeof second);
        std::memcpy(to_, &first, sizeof first);
        std::memcpy(to_ + sizeof first, &second, sizeof second);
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
    // of memcpy and its branches on the length (saves 10 instructions and 2 ns
    // of a bench line).  An absent default has no storage: nothing is copied
    // for it.
    static void copy(char *to, const char *from, size_t size)
    {
        if (size > 16)
            std::memcpy(to, from, size);
        else if (size >= 8)
            copy_ends<uint64_t>(to, from, size);
        else if (size >= 4)
            copy_ends<uint32_t>(to, from, size);
        else
            for (size_t i = 0; i < size; ++i)
                to[i] = from[i];
    }

    // Where the result is full.
    const char *limit() const { return characters_ + max_substituted_length; }

    char *characters_;
    // Where the next character goes: a pointer rather than a length, so that
    // each append adds no base to it (saves 11 instructions a line).
    char *to_;
};

void report_unbalanced_brace(varnel_parser *parser)
{
    varnel_warning(parser, VARNEL_SEV_WARNING, VARNEL_E_SYNTAX, "Unbalanced '{'");
}

#if defined(VARNEL_VECTORS)
inline unsigned bits_of(__m128i flags)
{
    return static_cast<unsigned>(_mm_movemask_epi8(flags));
}

inline __m128i load_16(const char *from)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
}

inline void store_16(char *to, __m128i bytes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), bytes);
}

inline __m128i equal_16(__m128i bytes, char c)
{
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

// The first byte at or after at that stops is set for, 16 bytes a test, in
// a text whose terminator, a stop, is at end, and before whose every
// position 15 bytes may be read: an argument in a line's command block,
// behind the slots and the arguments before it.  Near the end the test
// takes the 16 bytes that end at the terminator: none past it is read.
template <typename Stops>
inline char *find_stop(char *at, const char *end, Stops stops)
{
    for (; end - at >= 16; at += 16)
        if (const unsigned found = bits_of(stops(load_16(at))))
            return at + __builtin_ctz(found);
    const char *window = end - 15;
    return at + __builtin_ctz(bits_of(stops(load_16(window))) >> (at - window));
}
#endif

// The texts the scans of a substitution run over: end is the terminator of
// an argument in a line's command block, which find_stop may scan; null for
// other texts, scanned byte by byte.
struct scanned_text {
    const char *end;
};

// The first "${" at or after at, or the terminator.
char *find_reference(char *at)
{
    while (at[0] != '\0' && !(at[0] == '$' && at[1] == '{'))
        ++at;
    return at;
}

// find_reference in a text that scanned tells how to scan.
char *find_reference(char *at, [[maybe_unused]] scanned_text text)
{
#if defined(VARNEL_VECTORS)
    if (text.end) {
        for (;; ++at) {
            at = find_stop(at, text.end, [](__m128i bytes) {
                return _mm_or_si128(equal_16(bytes, '$'), equal_16(bytes, '\0'));
            });
            if (at[0] == '\0' || at[1] == '{')
                return at;
        }
    }
#endif
    return find_reference(at);
}

// The bytes that end a reference's name: ':', '}' and the terminator.
constexpr auto name_end_bytes = [] {
    std::array<bool, 256> ends{};
    for (unsigned char c : {'\0', ':', '}'})
        ends[c] = true;
    return ends;
}();

// The first character at or after at that ends a name.  Names are short: a
// call of strcspn would cost more.
char *find_name_end(char *at, [[maybe_unused]] scanned_text text)
{
#if defined(VARNEL_VECTORS)
    if (text.end)
        return find_stop(at, text.end, [](__m128i bytes) {
            return _mm_or_si128(_mm_or_si128(equal_16(bytes, ':'), equal_16(bytes, '}')),
                                equal_16(bytes, '\0'));
        });
#endif
    while (!name_end_bytes[static_cast<unsigned char>(*at)])
        ++at;
    return at;
}

// The first '}' at or after at, or the terminator.
char *find_closing_brace(char *at, [[maybe_unused]] scanned_text text)
{
#if defined(VARNEL_VECTORS)
    if (text.end)
        return find_stop(at, text.end, [](__m128i bytes) {
            return _mm_or_si128(equal_16(bytes, '}'), equal_16(bytes, '\0'));
        });
#endif
    while (*at != '\0' && *at != '}')
        ++at;
    return at;
}

// Replaces every reference in text into out (max_substituted_length + 1
// bytes), from reference (the first "${" or the terminator).  Names are
// terminated in place, spoiling text; a reference without '}' (reported) or a
// full result drops the rest of text.  Returns the terminated result.
// last_dollar: null, or the last '$' of a text that out follows right behind
// its terminator (an argument collected in a room), past which no reference
// is sought.  in_block: that text is in a line's command block, where
// find_stop may scan it.  Six parameters, all in registers.
template <bool in_block>
argument_text substitute_references(varnel_parser *parser, environment_index *index, char *text,
                                    char *reference, char *out, const char *last_dollar)
{
    const scanned_text scanned{in_block ? out - 1 : nullptr};
    substitution_result result(out);
    char *at = text;
    for (;;) {
        // Text before the reference, if any; the result is not full here (a
        // full result ended the loop), so an empty piece need not be added.
        const auto piece = static_cast<size_t>(reference - at);
        if (reference != at && !(scanned.end ? result.append_from_block(at, piece)
                                             : result.append(at, piece)))
            break;
        if (*reference == '\0')
            break;
        char *name = reference + 2;
        char *name_end = find_name_end(name, scanned);
        char *closing = *name_end == ':' ? find_closing_brace(name_end, scanned) : name_end;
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
        const char *value = lookup_variable(index, name, static_cast<size_t>(name_end - name));
        if (value) {
            if (!result.append(value, std::strlen(value)))
                break;
        } else if (closing != name_end && name_end[1] == '-') {
            if (!result.append(name_end + 2, static_cast<size_t>(closing - (name_end + 2))))
                break;
        } else if (parser->flags & VARNEL_LINT) {
            lint_notice(parser, "${%s} is not set and has no default: replaced by nothing", name);
        }
        at = closing + 1;
        reference = last_dollar && at > last_dollar ? out - 1 : find_reference(at, scanned);
    }
    return result.finish();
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
VARNEL_COLD void lint_escape(varnel_parser *parser, const char *backslash)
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
VARNEL_COLD void lint_glued_comment(varnel_parser *parser, const char *hash, const char *start,
                                    const char *kept, size_t length)
{
    const bool after_quote = (hash[-1] == '"' || hash[-1] == '\'') &&
                             (hash - 1 == start || hash[-2] != '\\');
    lint_notice(parser,
                "'#' %s starts a comment: the argument ends as '%.*s' and the rest of the "
                "line is ignored",
                after_quote ? "right after a closing quote" : "inside a word",
                static_cast<int>(std::min<size_t>(length, VARNEL_LINE_SIZE)), kept);
}

VARNEL_COLD void lint_open_quote(varnel_parser *parser, char quote)
{
    lint_notice(parser,
                "Quote %c is never closed: the argument runs to the end of the line, line "
                "ending included",
                quote);
}

// The quote character whose quotes a quote state stands for.
constexpr char quote_of(unsigned char state)
{
    return state == stops_in_double_quotes ? '"' : '\'';
}

#if defined(VARNEL_VECTORS)
// The bytes of 16 that may interrupt a run, as set bytes: outside quotes
// every byte that does is at most '\'' or is '\\'; the few others at most
// '\'' ('!', '%', '&' and control characters) are let through as stops too,
// and the collection appends them like any plain character.  Inside quotes
// the test is exact: blanks are plain there.
template <unsigned char state>
inline __m128i run_stops(__m128i bytes)
{
    auto equal = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    if constexpr (state == stops_unquoted)
        return _mm_or_si128(equal('\\'),
                            _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8('\'')), bytes));
    return _mm_or_si128(_mm_or_si128(equal('\\'), equal('$')),
                        _mm_or_si128(equal('\0'), equal(quote_of(state))));
}

// Copies 16 bytes from at to to and moves both past those before the first
// stop; false when there is none among them (both moved by 16).  Every step
// begins at or before the terminator, a stop: its 16 bytes are readable.
// Always inlined, as copy_plain_run_wide (each saves 6 instructions a line).
template <unsigned char state>
VARNEL_ALWAYS_INLINE bool copy_16(char *&at, char *&to)
{
    const __m128i bytes = load_16(at);
    store_16(to, bytes);
    if (const unsigned stops = bits_of(run_stops<state>(bytes))) {
        const auto run = static_cast<unsigned>(__builtin_ctz(stops));
        at += run;
        to += run;
        return true;
    }
    at += 16;
    to += 16;
    return false;
}

// The rest of a run longer than 16 bytes: 64 bytes a test while they are
// readable, then 16 at a time.  It takes and returns the cursors by value:
// by reference they would live in memory in every collection that may call
// it (costs 78 instructions a line).
struct run_cursors {
    char *at;
    char *to;
};

template <unsigned char state>
run_cursors copy_long_run(char *at, char *to, const char *readable_end)
{
    for (const char *last_block = readable_end - 64; at <= last_block; at += 64, to += 64) {
        const __m128i b0 = load_16(at);
        const __m128i b1 = load_16(at + 16);
        const __m128i b2 = load_16(at + 32);
        const __m128i b3 = load_16(at + 48);
        if (bits_of(_mm_or_si128(_mm_or_si128(run_stops<state>(b0), run_stops<state>(b1)),
                                 _mm_or_si128(run_stops<state>(b2), run_stops<state>(b3)))))
            break;
        store_16(to, b0);
        store_16(to + 16, b1);
        store_16(to + 32, b2);
        store_16(to + 48, b3);
    }
    while (!copy_16<state>(at, to)) {
    }
    return {at, to};
}

// Copies the plain run at at to to, moving both past it.  The text is
// padded: every byte before readable_end, 16 bytes past its terminator, may
// be read.  Most runs end within the first 16 bytes.
template <unsigned char state>
VARNEL_ALWAYS_INLINE void copy_plain_run_wide(char *&at, char *&to, const char *readable_end)
{
    if (!copy_16<state>(at, to)) [[unlikely]] {
        const run_cursors moved = copy_long_run<state>(at, to, readable_end);
        at = moved.at;
        to = moved.to;
    }
}
#endif
// One argument as argument_collector leaves it in the caller's buffer.
struct collected_argument {
    char *rest;   // the first character not consumed
    size_t length; // characters collected, terminated in the buffer
    char *dollar; // the first '$' collected, where a "${" may begin; null when none
    char *last_dollar; // the last '$' collected
};

// One argument being collected from the text at text into out
// (max_argument_length characters and a NUL): an unquoted blank ends it
// unconsumed, an unquoted '#' (comments on) the line.  room_checked: the text
// may fill the output, whose bound is then tested before every character;
// otherwise the text is padded up to readable_end, and plain runs are copied
// 16 or 64 bytes at a time (out has 16 spare bytes).  lint: the notices of a
// lint parse.  Every member is always inlined, so that the cursors stay in
// registers; each saves, in instructions a line: collect 169, collect_quoted
// 86, append 11, escape 11, copy_plain_run 10.
template <bool room_checked, bool lint>
class argument_collector {
public:
    argument_collector(varnel_parser *parser, char *text, char *out, const char *readable_end)
        : parser_(parser), at_(text), to_(out), out_(out), readable_end_(readable_end)
    {
    }

    // An unquoted '#' starts a comment unless the parser's flags say
    // otherwise: they are read when one is met, not for every argument.
    VARNEL_ALWAYS_INLINE collected_argument collect()
    {
        const char *const text = at_;
        while (!full()) {
            copy_plain_run<stops_unquoted>();
            if (full())
                break;
            const char c = *at_;
            // What ends a run most often ends the argument: a blank, NUL;
            // then an opening double quote, and a byte taken as it is, the
            // '$' of a reference most often (tested by its class, before the
            // others: saves 6 instructions a line).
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
                if constexpr (lint)
                    if (at_ != text)
                        lint_glued_comment(parser_, at_, text, out_,
                                           static_cast<size_t>(to_ - out_));
                *at_ = '\0';
                break;
            } else { // a '#' that starts no comment
                take(c);
            }
        }
        *to_ = '\0';
        return {at_, static_cast<size_t>(to_ - out_), dollar_, last_dollar_};
    }

private:
    bool full() const { return room_checked && to_ == out_ + max_argument_length; }

    // Every character that is not part of a plain run is appended here, so
    // this is where the first '$' is learnt.
    VARNEL_ALWAYS_INLINE void append(char c)
    {
        if (c == '$') {
            if (!dollar_)
                dollar_ = to_;
            last_dollar_ = to_;
        }
        *to_++ = c;
    }

    // A character that stops a run but means nothing here, consumed.
    void take(char c)
    {
        append(c);
        ++at_;
    }

    // A backslash: the next character is taken literally; one that ends the
    // text is kept as it is.
    VARNEL_ALWAYS_INLINE void escape()
    {
        if constexpr (lint)
            lint_escape(parser_, at_);
        const char next = at_[1];
        append(next != '\0' ? next : '\\');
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
                take(c);
            }
        }
        if constexpr (lint)
            if (*at_ == '\0')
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
#if defined(VARNEL_VECTORS)
            // A run that stops at once is settled by the table.
            if (!is_class(*at_, state))
                copy_plain_run_wide<state>(at_, to_, readable_end_);
#else
            while (!is_class(*at_, state))
                *to_++ = *at_++;
#endif
        }
    }

    varnel_parser *parser_;
    char *at_;
    char *to_;
    char *const out_;
    [[maybe_unused]] const char *const readable_end_;
    char *dollar_ = nullptr;
    char *last_dollar_ = nullptr;
};

// Reads the arguments of one text, one varnel_read_arg call at a time,
// without their allocations, with lint notices when lint is set.  What the parser's flags ask is learnt once;
// the cursor is kept here and handed back by the caller, so that the
// characters stored while collecting cannot make the compiler read it (or
// the flags) again from memory.  in_block: the rooms are in a line's
// command block, where the substitution's scans may test 16 bytes at once.
template <bool lint, bool in_block = false>
class argument_reader {
public:
    // start is where the first call begins.
    argument_reader(varnel_parser *parser, text_bounds bounds, const char *start)
        : parser_(parser), flags_(parser->flags),
          text_end_(bounds.padded ? bounds.end : nullptr), short_text_(fits_room(start))
    {
    }

    // fits_room at the start, and so at every later position of the text.
    bool short_text() const { return short_text_; }

    // One call (see read_argument_into), from at, which moves as the cursor
    // would.  A substitution is written right behind the collected
    // characters and is the argument from then on: nothing is moved back.
    // known_short: short_text(), so that instance tests no bound.  Inlined
    // into the loop over a line's arguments, the flags and limits learnt
    // once stay in registers (saves 26 instructions a line).
    // after_argument: a call that follows one that gave an argument of a
    // short text, whose cursor is then at a blank or at the terminator (a
    // '#' that ends the arguments is cut to one): it cannot begin at a '#'.
    // (An argument that filled its room may stop right before one.)
    template <bool known_short, bool after_argument = false>
    VARNEL_ALWAYS_INLINE argument_text read(char *&at, char *room)
    {
        if (!after_argument && is_class(*at, ends_arguments))
            return {};
        char *text = at;
        // A short text holds fewer blanks than the bound.
        for (size_t skipped = 0; (known_short || skipped < max_skipped_blanks) &&
                                 is_class(*text, blank);
             ++skipped)
            ++text;
        // Blanks up to the end of the text: the collection would take nothing.
        if (*text == '\0') {
            at = text;
            return {};
        }
        const collected_argument argument =
            known_short || fits_room(text)
                ? argument_collector<false, lint>(parser_, text, room,
                                                  text_end_ + line_read_ahead)
                      .collect()
                : argument_collector<true, lint>(parser_, text, room, nullptr).collect();
        at = argument.rest;
        if (argument.length == 0)
            return {};
        if (!argument.dollar || (flags_ & VARNEL_NO_ENV_EXPANSION)) [[likely]]
            return {room, argument.length};
        return substitute(room, argument);
    }

private:
    // The argument collected in room with its references replaced, right
    // behind it.
    argument_text substitute(char *room, const collected_argument &argument)
    {
        // The first '$' most often begins the reference, and is then not
        // tested again; past it the rest is tested byte by byte here.
        char *const dollar = argument.dollar;
        char *reference = dollar;
        if (dollar[1] != '{') {
            reference = find_reference(dollar + 1);
            if (*reference == '\0')
                return {room, argument.length};
        }
        // No handler runs between the arguments of one text: the index is
        // brought up to date once for all of them.
        if (!index_known_) {
            index_ = current_index(parser_);
            index_known_ = true;
        }
        return substitute_references<in_block>(parser_, index_, room, reference,
                                               room + argument.length + 1, argument.last_dollar);
    }

    // True when the text left from at is padded and cannot fill an
    // argument's room.
    bool fits_room(const char *at) const
    {
        return text_end_ && text_end_ - at <= static_cast<ptrdiff_t>(max_argument_length);
    }

    varnel_parser *parser_;
    // The parser's flags, one register for the tests of every call.
    decltype(varnel_parser::flags) flags_;
    const char *text_end_; // null unless the text is padded
    // The parser's environment index, learnt at the first reference.
    environment_index *index_ = nullptr;
    bool index_known_ = false;
    bool short_text_;
};

// read_arguments_into, with lint notices or without.
template <bool lint>
inline int read_arguments(varnel_parser *parser, char **cursor, text_bounds bounds,
                          argument_area &area, char **slots)
{
    argument_reader<lint, true> reader(parser, bounds, *cursor);
    char *at = *cursor;
    char *next = area.next;
    // A size_t both indexes slots and is the result: an int count is kept
    // twice, once widened (saves 7 instructions a line).
    size_t count = 0;
    auto read_all = [&](auto known_short) {
        argument_text argument = reader.template read<known_short()>(at, next);
        while (argument.text) {
            slots[count++] = argument.text;
            next = argument.text + argument.length + 1;
            if (count == tokenized_arguments)
                break;
            argument = reader.template read<known_short(), known_short()>(at, next);
        }
    };
    if (reader.short_text())
        read_all(std::true_type{});
    else
        read_all(std::false_type{});
    *cursor = at;
    area.next = next;
    return static_cast<int>(count);
}

} // namespace

argument_text varnel::read_argument_into(varnel_parser *parser, char **cursor,
                                         text_bounds bounds, char *room)
{
    if (parser->flags & VARNEL_LINT)
        return argument_reader<true>(parser, bounds, *cursor).read<false>(*cursor, room);
    return argument_reader<false>(parser, bounds, *cursor).read<false>(*cursor, room);
}

namespace {

// read_arguments of a lint parse, out of line: the locals it shares with an
// out-of-line part would otherwise live in memory, behind a stack guard, in
// every parse.
VARNEL_COLD int read_arguments_with_lint(varnel_parser *parser, char **cursor, text_bounds bounds,
                                         argument_area &area, char **slots)
{
    return read_arguments<true>(parser, cursor, bounds, area, slots);
}

} // namespace

int varnel::read_arguments_into(varnel_parser *parser, char **cursor, text_bounds bounds,
                                argument_area &area, char **slots)
{
    if (parser->flags & VARNEL_LINT) [[unlikely]]
        return read_arguments_with_lint(parser, cursor, bounds, area, slots);
    return read_arguments<false>(parser, cursor, bounds, area, slots);
}

char *varnel_read_arg(varnel_parser *parser, char **cursor)
{
    char room[argument_buffer_size];
    // The length of the application's text is not known: the bound is tested.
    argument_text argument = read_argument_into(parser, cursor, {}, room);
    return argument.text ? duplicate({argument.text, argument.length}) : nullptr;
}

char *varnel_substitute_env(varnel_parser *parser, char *text)
{
    malloc_ptr<char> input(text);
    char characters[max_substituted_length + 1];
    const argument_text result =
        substitute_references<false>(parser, current_index(parser), text, find_reference(text),
                                     characters, nullptr);
    return duplicate({result.text, result.length});
}
