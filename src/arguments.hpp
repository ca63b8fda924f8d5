// The tokenizer's interface (tokenize.cpp) to the command block that
// dispatch.cpp fills: arguments read into buffers the caller provides.
#ifndef VARNEL_ARGUMENTS_HPP
#define VARNEL_ARGUMENTS_HPP

#include "internal.hpp"

#include <cstddef>

namespace varnel {

// Bytes an argument being read may use where it is put: the collected
// characters, then the result of their substitution, each terminated, then
// a bit for each collected character (tokenize.cpp).
constexpr size_t argument_buffer_size = 2 * VARNEL_VALUE_SIZE + 1 + VARNEL_VALUE_SIZE / 8;

// An argument read into a buffer the caller provides: its terminated text and
// length, or a null text when the call yields no argument.
struct argument_text {
    char *text = nullptr;
    size_t length = 0;
};

// What is known of where an argument text ends.  end, null when not known,
// lies at or past the text's terminator; padded: line_read_ahead bytes
// behind end may be read too.  A short padded text is collected without a
// bound test at every character and with plain runs read 16 bytes at a time.
struct text_bounds {
    const char *end = nullptr;
    bool padded = false;
};

// One varnel_read_arg call without its allocation: the substituted argument,
// terminated in buffer (argument_buffer_size bytes).  every_argument: read as
// VARNEL_ALL_ARGUMENTS asks, where a null text is only ever the end (quotes
// that collect nothing give an empty argument).
argument_text read_argument_into(varnel_parser *parser, char **cursor, char *buffer,
                                 bool every_argument);

// Space for argument texts, filled from next on.
struct argument_area {
    char *next;
};

// The arguments a command takes from its text at most: VARNEL_ARG_SLOTS
// less the slot of the untokenized rest.
constexpr int tokenized_arguments = VARNEL_ARG_SLOTS - 1;

// Up to tokenized_arguments varnel_read_arg calls without allocations, until
// one yields none, the blanks before the first argument passed over whatever
// their number: each argument terminated in area (next moves past it), its
// address in slots; returns how many.  area holds argument_buffer_size bytes
// per argument beyond the text's own characters.  Under VARNEL_ALL_ARGUMENTS
// the calls are those of read_argument_into reading every argument.
int read_arguments_into(varnel_parser *parser, char **cursor, text_bounds bounds,
                        argument_area &area, char **slots);

} // namespace varnel

#endif
