// The environment index (environment.cpp): how the library looks up the
// variables that ${NAME} references and $VN_INCLUDEPATH name, at a cost that
// does not grow with the environment.
#ifndef VARNEL_ENVIRONMENT_HPP
#define VARNEL_ENVIRONMENT_HPP

#include "varnel.h"

#include <cstddef>
#include <string_view>

namespace varnel {

// The hashed names of the environment, kept by each application parser and
// shared by the parsers of its included files.
struct environment_index;

// Where a name stood in a parse's environment index when last looked up, so
// that looking it up again while the environment is unchanged costs no hash
// and no search.  Zeroed: nothing is known.
struct remembered_variable {
    unsigned long fills; // the index's fill it was found in
    const char *entry;   // its "NAME=value", null when not set
    size_t position;     // of entry in environ
};

// Makes the index that the parser's ${NAME} lookups use from then on, unless
// it has one; without it (no memory) they call getenv.  The parse makes it
// with the command block of its first line, so that no later line allocates.
void make_environment_index(varnel_parser *parser);

// The index of parser (null: none) brought up to date; null when it has
// none, and lookup_variable then calls getenv.
environment_index *current_index(varnel_parser *parser);

// What getenv(name) gives, name being length characters and terminated:
// looked up in index, from current_index, or by getenv when it is null.
const char *lookup_variable(environment_index *index, const char *name, size_t length);

// What getenv(name) gives, looked up in the parser's environment index
// when it has one.
const char *environment_value(varnel_parser *parser, const char *name);

// environment_value for name (terminated, not empty, without '='), through
// what remembered holds, brought up to date.  remembered belongs to the
// application's parser, as the index does.
const char *remembered_environment_value(varnel_parser *parser, std::string_view name,
                                         remembered_variable &remembered);

} // namespace varnel

#endif
