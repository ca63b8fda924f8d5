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

// Mend for over-long physical lines in the parse loops: true when line (as
// varnel_get_next_line delivered it) is only the first piece of a physical
// line that goes on in the file.
bool line_was_cut(varnel_parser *parser, const char *line);

// Reads and drops the rest of the current physical line without counting it
// in line_number.
void discard_rest_of_line(varnel_parser *parser);

} // namespace varnel

#endif
