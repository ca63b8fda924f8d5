// Line input's path of a plain short line, inline in its readers (the parse
// loops and varnel_get_next_line): a line the stream buffers whole costs its
// copy and a few tests, with no call.  Every other line goes on to
// line_input.cpp.
#ifndef VARNEL_LINE_INPUT_HPP
#define VARNEL_LINE_INPUT_HPP

#include "internal.hpp"
#include "stream_buffer.hpp"

namespace varnel {

// ---- The continuation test ---------------------------------------------------

enum class line_end_kind {
    // No backslash right before the line ending, or no line ending at all.
    plain,
    // A backslash before LF or CR LF: the next physical line joins this one.
    continued,
    // Two backslashes before the line ending: one literal backslash, and the
    // line ends there without its line ending.
    escaped_backslash,
};

struct line_end {
    line_end_kind kind;
    // Index of the final backslash; meaningless for plain.
    size_t backslash;
};

// How the first length characters of line end.
inline line_end examine_line_end(const char *line, size_t length)
{
    if (length < 2 || line[length - 1] != '\n')
        return {line_end_kind::plain, 0};
    size_t ending = line[length - 2] == '\r' ? 2 : 1;
    if (length == ending || line[length - ending - 1] != '\\')
        return {line_end_kind::plain, 0};
    size_t backslash = length - ending - 1;
    // A backslash that begins the line has nothing before it to escape it.
    if (backslash > 0 && line[backslash - 1] == '\\')
        return {line_end_kind::escaped_backslash, backslash};
    return {line_end_kind::continued, backslash};
}

// True when the line of length bytes, which ends in its newline, ends
// without a continuation.  Most lines are told by the byte before the
// newline alone: only a backslash or a CR needs the whole test.
inline bool ends_plainly(const char *line, size_t length)
{
    if (length < 2)
        return true;
    const char before = line[length - 2];
    return (before != '\\' && before != '\r') ||
           examine_line_end(line, length).kind == line_end_kind::plain;
}

// ---- The readers -------------------------------------------------------------

// The logical line whose first physical line is in buffer (taken bytes, a
// whole line, not yet terminated) or still in the stream (taken 0).  These
// readers clear line_cut before they read.
size_t read_logical_line(varnel_parser *parser, char *buffer, size_t taken);

// next_line at either end of the input: at its end, or for its first line.
size_t next_line_at_an_end(varnel_parser *parser, char *buffer);

// The next logical line, no_line at the end of the input.  A short line the
// stream buffers, ending without a continuation, is the line: the rest of the
// reader is not entered.  Like every read, it clears line_cut; last, so that
// a parse loop it is inlined into knows the line was not cut.
VARNEL_ALWAYS_INLINE size_t read_line(varnel_parser *parser, char *buffer)
{
    const size_t length = take_short_line(parser->file, buffer);
    if (length != 0 && ends_plainly(buffer, length)) {
        buffer[length] = '\0';
        ++parser->line_number;
        state_of(parser)->line_cut = false;
        return length;
    }
    return read_logical_line(parser, buffer, length);
}

// varnel_get_next_line into a VARNEL_LINE_SIZE-byte buffer, telling where
// the line's terminator lies: the result is at or past it (exactly at it
// unless the line holds a NUL byte), or no_line at the end of the input.
// Inlined into the parse loops for read_line's path of a short line.
VARNEL_ALWAYS_INLINE size_t next_line(varnel_parser *parser, char *buffer)
{
    if (parser->at_eof || parser->line_number == 0)
        return next_line_at_an_end(parser, buffer);
    return read_line(parser, buffer);
}

} // namespace varnel

#endif
