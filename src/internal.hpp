// What the source files of libvarnel share and nobody else sees.
#ifndef VARNEL_INTERNAL_HPP
#define VARNEL_INTERNAL_HPP

#include "varnel.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace varnel {

// The state of a parser that the public record does not show.  varnel_create
// allocates this record; the public parser is its first member, so a
// varnel_parser * handed out by the library converts back to it.
struct parser_state {
    varnel_parser parser;
    // Number of files between this one and the file the application opened:
    // 0 for the application's parser, one more for each nested Include.
    int include_depth;
    // Set by varnel_get_next_line when the line it delivered filled the line
    // buffer without reaching a newline: a piece of a longer physical line,
    // unless the input ends right there.
    bool line_cut;
    // The last three characters of that piece: the end of its physical line
    // (a backslash, CR, LF, and the character before the backslash) may begin
    // inside it, and discard_rest_of_line needs them for the continuation test.
    char cut_tail[3];
};

static_assert(offsetof(parser_state, parser) == 0,
              "the public parser must start the private record");

inline parser_state *state_of(varnel_parser *parser)
{
    return reinterpret_cast<parser_state *>(parser);
}

// A blank in the POSIX locale: space, \t, \n, \v, \f, \r.  Tested directly so
// that neither the application's locale nor a negative char can change it.
constexpr bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline char *skip_blanks(char *text)
{
    while (is_blank(*text))
        ++text;
    return text;
}

// Copies src into dest of size bytes, cut to size - 1 characters.
inline void copy_truncated(char *dest, size_t size, const char *src)
{
    size_t length = std::strlen(src);
    if (length >= size)
        length = size - 1;
    std::memcpy(dest, src, length);
    dest[length] = '\0';
}

// Owner of a malloc'd block, released with free.
struct free_deleter {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

// The library's own option table: Include and IncludePath, then the
// terminator.  It is option_tables[0] of every parser.
extern const varnel_option builtin_options[3];

// For the parse loops, which refuse over-long physical lines: true when the
// line varnel_get_next_line delivered last filled the buffer without a
// newline and the input goes on (a 4095-character last line is not cut).
// Peeks one byte; line_number and at_eof stay as they are.
bool line_was_cut(varnel_parser *parser);

// Reads and drops the rest of the physical line whose piece was delivered
// last, without counting it in line_number.  When that physical line ends
// with a continuation, the next physical line is part of the same logical
// line: it is dropped too and counted, and so on.  A file that ends where a
// continuation line was expected ends the parse as varnel_get_next_line does
// (its message on stderr, at_eof set).  Does nothing after a complete line.
void discard_rest_of_line(varnel_parser *parser);

} // namespace varnel

#endif
