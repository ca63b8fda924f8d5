// The parsers of included files, and of a text parsed as one: made and
// retired by core.cpp, for include.cpp and text.cpp.
#ifndef VARNEL_INCLUDED_HPP
#define VARNEL_INCLUDED_HPP

#include "internal.hpp"

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace varnel {

// A parser for file (read as path, terminated, whose last '/' is at
// last_slash; owned) with including's first application table, context and
// flags, and the include path varnel_create would derive with
// include_path_variable for $VN_INCLUDEPATH; including's spare child record
// is taken when it has one.  Null when memory runs out, file then closed.
varnel_parser *create_included_parser(FILE *file, std::string_view path, size_t last_slash,
                                      varnel_parser *including, const char *include_path_variable);

// varnel_cleanup for a parser from create_included_parser: its record and
// buffers are kept as including's spare child for the next included file
// (released instead when including has one).
void retire_included_parser(varnel_parser *parser, varnel_parser *including);

} // namespace varnel

#endif
