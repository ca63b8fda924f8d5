// Line input: turns the parser's file into logical lines (a backslash before
// the line ending joins the next physical line; line_number counts physical
// reads), collects here-document bodies from the lines after an opening line,
// and gives the parse loops what they need to refuse an over-long physical
// line whole (line_was_cut, discard_rest_of_line).  Everything it hands on is
// text in the caller's buffer, or a body the caller frees.
#include "line_input.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

using namespace varnel;

namespace {

// The continuation test, applied: a final backslash (continued or escaped)
// is replaced by the terminator.
line_end cut_at_final_backslash(char *line, size_t length)
{
    line_end end = examine_line_end(line, length);
    if (end.kind != line_end_kind::plain)
        line[end.backslash] = '\0';
    return end;
}

// ---- Physical reads ----------------------------------------------------------

// The last byte of a line buffer.  Every read ends its room there, and
// writes its terminator there only when it filled that room.
constexpr size_t last_byte = VARNEL_LINE_SIZE - 1;

enum class read_outcome {
    // End of input or a read error (errno tells which): nothing was read.
    nothing,
    // The read reached a newline or the end of the input.
    line,
    // The read filled the room without reaching a newline.
    cut,
};

struct physical_read {
    read_outcome outcome;
    // Bytes the read left before its terminator, NUL bytes included.
    size_t length;
};

// True when the piece whose last characters are tail, followed by a line
// feed, ends in a backslash the continuation test would take.
bool ends_in_backslash(const char (&tail)[3])
{
    const char line_end[] = {tail[0], tail[1], tail[2], '\n'};
    return examine_line_end(line_end, sizeof line_end).kind != line_end_kind::plain;
}

// The next byte of the stream, or EOF at its end or on a read error (errno
// then tells which: 0 at the end).  A read that a signal interrupted is tried
// again: a signal never ends the input.
VARNEL_ALWAYS_INLINE int read_byte(FILE *file)
{
    for (;;) {
        errno = 0;
        const int byte = getc_unlocked(file);
        if (byte != EOF || errno != EINTR || !ferror_unlocked(file))
            return byte;
        clearerr_unlocked(file);
    }
}

// What fgets does with room bytes at `to`, without losing what it took when
// a read fails halfway: the bytes up to and including a newline, at most
// room - 1 of them, then a terminator.  Returns how many bytes it took,
// NUL bytes included.  A parser's stream is read by one thread at a time:
// the stream's lock is not taken.  What the buffer holds is taken at once;
// getc then refills the buffer once it is empty.
VARNEL_ALWAYS_INLINE size_t read_line_slowly(FILE *file, char *to, size_t room)
{
    size_t length = 0;
    while (length + 1 < room) {
        const buffered_piece piece = take_buffered(file, to + length, room - 1 - length);
        length += piece.length;
        if (piece.ends_line || length + 1 == room)
            break;
        const int byte = read_byte(file);
        if (byte == EOF)
            break;
        to[length++] = static_cast<char>(byte);
        if (byte == '\n')
            break;
    }
    to[length] = '\0';
    return length;
}

// A physical read into buffer + position, which leaves at least 3 bytes.
VARNEL_ALWAYS_INLINE physical_read read_physical(FILE *file, char *buffer, size_t position)
{
    const size_t room = VARNEL_LINE_SIZE - position;
    const size_t length = read_line_slowly(file, buffer + position, room);
    if (length == 0)
        return {read_outcome::nothing, 0};
    if (length == room - 1 && buffer[last_byte - 1] != '\n')
        return {read_outcome::cut, length};
    return {read_outcome::line, length};
}

// True when at least one more byte can be read; the byte stays in the stream.
VARNEL_ALWAYS_INLINE bool input_goes_on(FILE *file)
{
    const int next = read_byte(file);
    if (next == EOF)
        return false;
    put_back_byte(file, next);
    return true;
}

// Straight to stderr: this message does not pass through the error handler,
// which therefore cannot suppress it.
void report_missing_continuation(const varnel_parser *parser)
{
    std::fprintf(stderr, "[varnel] Parse error. Unexpected end of file at line %ld in file %s\n",
                 parser->line_number, parser->file_name);
}

// Ends the input after a read that gave nothing.  A read error ends it as
// its end does, but is reported: the rest of the file is lost.  continuing
// tells that a continuation line was expected.  Inlined into the readers:
// every input ends here once, an included file most often at its first read.
VARNEL_ALWAYS_INLINE void end_input(varnel_parser *parser, bool continuing)
{
    const int error = errno;
    parser->at_eof = 1;
    if (error != 0 && ferror_unlocked(parser->file))
        varnel_warning(parser, VARNEL_SEV_ERROR, VARNEL_E_FILE_ACCESS, "Cannot read %s: %s",
                       parser->file_name, std::strerror(error));
    else if (continuing) {
        report_missing_continuation(parser);
        lint_notice(parser, VARNEL_E_CONTINUATION,
                    "Backslash at the end of the last line continues into the end of the "
                    "file: the line is dropped");
    }
}

// Under the lint checks: the physical line at line, which a final backslash
// joined to the line before, is empty or a comment line.  An empty line ends
// the joined line; a comment line joins it, and its '#' is told as this
// continuation, not as a '#' inside a word.
VARNEL_COLD void lint_continued_line(varnel_parser *parser, char *line)
{
    char *text = skip_blanks(line);
    if (*text == '\0') {
        lint_notice(parser, VARNEL_E_CONTINUATION,
                    "Backslash at the end of the line continues into an empty line: the "
                    "line ends there");
    } else if (*text == '#') {
        state_of(parser)->continued_hash = text;
        lint_notice(parser, VARNEL_E_CONTINUATION,
                    "Backslash at the end of the line continues into a comment line: the "
                    "backslash is dropped and the comment line joins this line");
    }
}

// length is that of the piece: the buffer filled.
void remember_cut(parser_state *state, const char *buffer, size_t length)
{
    state->line_cut = true;
    std::memcpy(state->cut_tail, buffer + length - sizeof state->cut_tail,
                sizeof state->cut_tail);
}

// The UTF-8 byte-order mark some editors put at the start of a file.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Drops a byte-order mark that begins the length bytes (and terminator) in
// buffer, so that it cannot stick to the first option name; the new length.
size_t skip_byte_order_mark(char *buffer, size_t length)
{
    if (length < byte_order_mark.size() ||
        std::string_view(buffer, byte_order_mark.size()) != byte_order_mark)
        return length;
    length -= byte_order_mark.size();
    std::memmove(buffer, buffer + byte_order_mark.size(), length + 1);
    return length;
}

// True when the parser's stream stands where its input begins: a stream the
// parser opened does, one the application handed over when it is at offset
// 0.  A stream whose position cannot be told (a pipe, a FIFO, a terminal) is
// taken as standing there: what it gives first is the start of its input.
bool stands_at_start(varnel_parser *parser)
{
    return !state_of(parser)->borrowed_stream || std::ftell(parser->file) <= 0;
}

// The first logical line of the input, whose first byte the stream holds
// again: a byte-order mark that begins it is dropped when the stream stands
// at its start, so that it cannot stick to the first option name; in the
// middle of a stream the bytes are text.  Out of line, so that an empty input
// ends without the frame of a line's read.
VARNEL_NOINLINE size_t read_first_line(varnel_parser *parser, char *buffer)
{
    const bool at_start = stands_at_start(parser);
    const size_t length = read_line(parser, buffer);
    return length == no_line || !at_start ? length : skip_byte_order_mark(buffer, length);
}

// ---- Dropping the rest of an over-long physical line -------------------------

// The last characters of a physical line read in pieces: as many as the
// continuation test looks at (a character, a backslash, CR, LF).
class line_tail {
public:
    void append(const char *text, size_t length)
    {
        if (length >= capacity) {
            std::memcpy(bytes_, text + length - capacity, capacity);
            count_ = capacity;
            return;
        }
        size_t kept = std::min(count_, capacity - length);
        std::memmove(bytes_, bytes_ + count_ - kept, kept);
        std::memcpy(bytes_ + kept, text, length);
        count_ = kept + length;
    }

    // A tail started empty holds the whole line while that is shorter than
    // capacity, so the test sees what the reader's test would; for a longer
    // line the last four characters decide alone.
    bool continues() const
    {
        return examine_line_end(bytes_, count_).kind == line_end_kind::continued;
    }

private:
    static constexpr size_t capacity = 4;
    char bytes_[capacity] = {};
    size_t count_ = 0;
};

// What keep_rest_of_line keeps of a dropped line: its text after the blanks
// that begin it, without its continuations, cut to fit the line buffer.
class kept_text {
public:
    explicit kept_text(char *room) : room_(room) {}

    // text may lie in the room itself, at or after where it is kept.
    void append(const char *text, size_t length)
    {
        if (length_ == 0)
            while (length > 0 && is_blank(*text)) {
                ++text;
                --length;
            }
        if (length > last_byte - length_) {
            fits_ = false;
            length = last_byte - length_;
        }
        std::memmove(room_ + length_, text, length);
        length_ += length;
    }

    // The physical line kept last ends in a continuation: its backslash and
    // line ending go, as the reader drops them.
    void drop_continuation()
    {
        if (!fits_)
            return;
        const line_end end = examine_line_end(room_, length_);
        if (end.kind == line_end_kind::continued)
            length_ = end.backslash;
    }

    // Terminates the text; false when it was cut.
    bool finish()
    {
        room_[length_] = '\0';
        return fits_;
    }

private:
    char *room_; // VARNEL_LINE_SIZE bytes
    size_t length_ = 0;
    bool fits_ = true;
};

// Reads and drops the rest of the physical line the stream stands in,
// keeping its last characters in tail (and its text in kept, when given).
// False when the input ended before a newline.
bool drop_to_line_end(FILE *file, line_tail &tail, kept_text *kept)
{
    char piece[VARNEL_LINE_SIZE];
    for (;;) {
        // Cleared first, so the only newline the piece can hold is the one
        // that ended the line, found even behind NUL bytes.
        std::memset(piece, 0, sizeof piece);
        read_outcome outcome = read_physical(file, piece, 0).outcome;
        if (outcome == read_outcome::nothing)
            return false;
        size_t length = last_byte;
        if (outcome != read_outcome::cut) {
            const void *newline = std::memchr(piece, '\n', last_byte);
            if (!newline)
                return false;
            length = static_cast<size_t>(static_cast<const char *>(newline) - piece) + 1;
        }
        tail.append(piece, length);
        if (kept)
            kept->append(piece, length);
        if (outcome != read_outcome::cut)
            return true;
    }
}

// discard_rest_of_line, keeping the dropped text in kept when given.
void drop_rest_of_line(varnel_parser *parser, kept_text *kept)
{
    parser_state *state = state_of(parser);
    if (!state->line_cut || parser->at_eof)
        return;
    state->line_cut = false;
    line_tail tail;
    tail.append(state->cut_tail, sizeof state->cut_tail);
    while (drop_to_line_end(parser->file, tail, kept) && tail.continues()) {
        // The next physical line belongs to the same logical line: it is
        // dropped too, and counted, for it is a line of the file.
        if (!input_goes_on(parser->file)) {
            report_missing_continuation(parser);
            parser->at_eof = 1;
            return;
        }
        ++parser->line_number;
        tail = line_tail();
        if (kept)
            kept->drop_continuation();
    }
}

// ---- Here-document bodies ----------------------------------------------------

// The first allocation of a body.  A file that does not change bounds its
// bodies by its size, but a FIFO reports 0, and a huge file should not cost
// its whole size for a small body: the buffer grows when it must.
constexpr uint64_t smallest_first_body = VARNEL_LINE_SIZE;
constexpr uint64_t largest_first_body = uint64_t{1} << 20;

// The collected text of a here-document, always terminated.  It grows
// geometrically, so collecting is linear in the body's size.  Once memory
// runs out the text is released and every later append is dropped.
class body_buffer {
public:
    explicit body_buffer(size_t capacity)
        : text_(static_cast<char *>(std::malloc(capacity))), capacity_(capacity)
    {
        if (text_)
            text_.get()[0] = '\0';
    }

    // Appends a delivered line.  The CR of a CR LF line ending goes, so that
    // the body's lines are joined by LF alone; it may end the piece before,
    // when a long line was delivered in pieces.
    void append(const char *line, size_t length)
    {
        if (!text_)
            return;
        if (!make_room(length)) {
            text_.reset();
            return;
        }
        char *text = text_.get();
        std::memcpy(text + length_, line, length);
        length_ += length;
        if (length > 0 && line[length - 1] == '\n' && length_ >= 2 && text[length_ - 2] == '\r') {
            --length_;
            text[length_ - 1] = '\n';
        }
        text[length_] = '\0';
    }

    // The body without the LF that ended its last line, shrunk to fit; null
    // when memory ran out.  A body whose last line has no LF (the input ended
    // inside it, or it ended in an escaped backslash) keeps every character.
    char *finish()
    {
        if (!text_)
            return nullptr;
        if (length_ > 0 && text_.get()[length_ - 1] == '\n')
            text_.get()[--length_] = '\0';
        char *text = text_.release();
        // A failed shrink leaves the larger block, which is still the body.
        if (void *fitted = std::realloc(text, length_ + 1))
            text = static_cast<char *>(fitted);
        return text;
    }

private:
    bool make_room(size_t length)
    {
        if (length > SIZE_MAX - 1 - length_)
            return false;
        size_t needed = length_ + length + 1;
        if (needed <= capacity_)
            return true;
        size_t grown = capacity_ <= SIZE_MAX / 2 ? std::max(needed, capacity_ * 2) : needed;
        char *old = text_.release();
        void *block = std::realloc(old, grown);
        if (!block) {
            text_.reset(old);
            return false;
        }
        text_.reset(static_cast<char *>(block));
        capacity_ = grown;
        return true;
    }

    malloc_ptr<char> text_;
    size_t length_ = 0;
    size_t capacity_;
};

// The size a body's first allocation starts from, learnt once from the open
// stream, never the name (a handler may have moved the file): a pipe, terminal
// or fmemopen stream leaves 0 and the body grows from small (a FIFO is asked
// again).  It cannot fail, so a body is never parsed as configuration.
void learn_input_size(varnel_parser *parser)
{
    if (parser->file_size != 0)
        return;
    int descriptor = fileno(parser->file);
    struct stat status;
    if (descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
        parser->file_size = static_cast<uint64_t>(status.st_size);
}

// The marker is the marker text without its last character, the LF of the
// opening line, and without the CR before it: a CR LF line ending is no part
// of the marker.  It is taken at full length.  An empty marker text gives no
// marker at all: no line ends that body.
std::optional<std::string_view> marker_of(const char *marker_text)
{
    std::string_view text(marker_text);
    if (text.empty())
        return std::nullopt;
    if (text.ends_with("\r\n"))
        text.remove_suffix(1);
    text.remove_suffix(1);
    return text;
}

// strncmp stops at the line's terminator, so a line shorter than the marker
// never matches; an empty marker matches every line.
bool begins_with_marker(const char *line, std::string_view marker)
{
    return std::strncmp(line, marker.data(), marker.size()) == 0;
}

// ---- Lint notices of here-documents -----------------------------------------

// The length of the marker as a message shows it.
int printed_length(std::string_view marker)
{
    return static_cast<int>(std::min<size_t>(marker.size(), VARNEL_LINE_SIZE));
}

// A marker that ends in blanks or stands in quotes is taken as written, and
// what an author means by it rarely begins a line.
void lint_marker(varnel_parser *parser, std::string_view marker)
{
    const int length = printed_length(marker);
    if (length == 0)
        return;
    const char first = marker[0];
    const char last = marker[static_cast<size_t>(length) - 1];
    if (is_blank(last))
        lint_notice(parser, VARNEL_E_HERE_DOCUMENT,
                    "Here-document marker '%.*s' ends in blanks: only a line that begins with "
                    "the marker and those blanks ends the body",
                    length, marker.data());
    else if ((first == '"' || first == '\'') && length > 1 && last == first)
        lint_notice(parser, VARNEL_E_HERE_DOCUMENT,
                    "Here-document marker '%.*s' is taken with its quotes: only a line that "
                    "begins with '%.*s' ends the body",
                    length, marker.data(), length, marker.data());
}

// A body line that is the marker indented looks like the end of the body,
// but only a line that begins with the marker ends it.
void lint_body_line(varnel_parser *parser, char *line, std::string_view marker,
                    long opening_line)
{
    char *text = skip_blanks(line);
    const int length = printed_length(marker);
    const std::string_view printed = leading(marker, static_cast<size_t>(length));
    if (text == line || length == 0 || !begins_with_marker(text, printed))
        return;
    if (*skip_blanks(text + length) != '\0')
        return;
    lint_notice(parser, VARNEL_E_HERE_DOCUMENT,
                "Indented marker '%.*s' does not end the here-document begun at line %ld: the "
                "marker must begin the line, so this line stays in the body",
                length, marker.data(), opening_line);
}

} // namespace

// ---- Exported operations -----------------------------------------------------

int varnel_continue_line(char *line, unsigned long length)
{
    return cut_at_final_backslash(line, length).kind == line_end_kind::continued ? 1 : 0;
}

// The size is not consulted: every read is bounded by VARNEL_LINE_SIZE.
int varnel_get_next_line(char *buffer, unsigned long /* size */, varnel_parser *parser)
{
    return next_line(parser, buffer) == no_line ? 1 : 0;
}

char *varnel_get_here_document(varnel_parser *parser, const char *marker_text)
{
    learn_input_size(parser);
    body_buffer body(static_cast<size_t>(
        std::clamp(parser->file_size, smallest_first_body, largest_first_body)));
    std::optional<std::string_view> marker = marker_of(marker_text);
    const long opening_line = parser->line_number;
    const bool lint = marker && lints(parser);
    if (lint)
        lint_marker(parser, *marker);
    char line[VARNEL_LINE_SIZE];
    for (;;) {
        // Only a line that begins a physical line can close the body; the
        // pieces of a long body line are body text wherever they begin.
        bool begins_physical_line = !state_of(parser)->line_cut;
        if (varnel_get_next_line(line, sizeof line, parser) != 0) {
            varnel_warning(parser, VARNEL_SEV_WARNING, VARNEL_E_SYNTAX,
                           "Unterminated here-document!");
            if (lint)
                lint_notice(parser, VARNEL_E_HERE_DOCUMENT,
                            "The here-document begun at line %ld with marker '%.*s' never ends: "
                            "it took the rest of the file",
                            opening_line, printed_length(*marker), marker->data());
            break;
        }
        if (begins_physical_line && marker && begins_with_marker(line, *marker))
            break;
        if (lint && begins_physical_line)
            lint_body_line(parser, line, *marker, opening_line);
        body.append(line, std::strlen(line));
    }
    return body.finish();
}

// ---- The readers past their path of a short line ----------------------------

// Each continuation line is read straight into the place of the backslash it
// replaces.
size_t varnel::read_logical_line(varnel_parser *parser, char *buffer, size_t taken)
{
    parser_state *state = state_of(parser);
    state->line_cut = false;
    buffer[taken] = '\0';
    // Where the physical line being read begins.
    size_t position = 0;
    bool continuing = false;
    for (;;) {
        const physical_read read = taken != 0 ? physical_read{read_outcome::line, taken}
                                              : read_physical(parser->file, buffer, position);
        if (read.outcome == read_outcome::nothing) {
            end_input(parser, continuing);
            return no_line;
        }
        ++parser->line_number;
        if (continuing && lints(parser)) [[unlikely]]
            lint_continued_line(parser, buffer + position);
        const size_t length = position + read.length;
        // A filled buffer is delivered as it is, never tested for
        // continuation: the rest of its physical line comes with the next call.
        if (read.outcome == read_outcome::cut) {
            remember_cut(state, buffer, length);
            return length;
        }
        line_end end = examine_line_end(buffer, length);
        if (end.kind == line_end_kind::plain)
            return length;
        // The line ends in a backslash and a line ending only when no NUL byte
        // comes before them (the text before position holds none: the
        // continuation test found its backslash there).
        if (std::strlen(buffer + position) != read.length)
            return length;
        buffer[end.backslash] = '\0';
        if (end.kind != line_end_kind::continued)
            return end.backslash;
        position = end.backslash;
        continuing = true;
        taken = 0;
    }
}

// Before the first line, its first byte is read ahead: an empty input (most
// often an included file) ends there, and a stream that has just been opened
// then buffers the line for read_line's path of a short line.
size_t varnel::next_line_at_an_end(varnel_parser *parser, char *buffer)
{
    state_of(parser)->line_cut = false;
    if (parser->at_eof)
        return no_line;
    if (!input_goes_on(parser->file)) {
        end_input(parser, false);
        return no_line;
    }
    return read_first_line(parser, buffer);
}

// ---- Helpers of the parse loops ----------------------------------------------

bool varnel::input_goes_on_after_cut(varnel_parser *parser)
{
    if (parser->at_eof)
        return false;
    parser_state *state = state_of(parser);
    const int next = std::getc(parser->file);
    if (next == EOF)
        return false;
    // A line feed right after a full buffer ends a line of exactly 4095
    // characters: it is taken, and the line is whole.  Not after a final
    // backslash (before LF or CR LF), which the continuation test would take
    // from a buffer that is full already.
    if (next == '\n' && !ends_in_backslash(state->cut_tail)) {
        state->line_cut = false;
        return false;
    }
    std::ungetc(next, parser->file);
    return true;
}

void varnel::discard_rest_of_line(varnel_parser *parser)
{
    drop_rest_of_line(parser, nullptr);
}

bool varnel::keep_rest_of_line(varnel_parser *parser, char *line, size_t from, size_t length)
{
    kept_text kept(line);
    kept.append(line + from, length - from);
    drop_rest_of_line(parser, &kept);
    return kept.finish();
}
