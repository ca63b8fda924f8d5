// The environment index (environment.cpp): how the library looks up the
// variables that ${NAME} references and $VN_INCLUDEPATH name, giving what
// getenv gives at that moment, at a cost that does not grow with the
// environment for the variables that are set.
#ifndef VARNEL_ENVIRONMENT_HPP
#define VARNEL_ENVIRONMENT_HPP

#include "internal.hpp"
#include "probe.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern char **environ;

namespace varnel {

// The names of environ, hashed.  The application may change the environment
// at any time between two lookups (setenv, unsetenv, putenv, a string it
// gave putenv altered in place, a new array for environ), so the index never
// answers alone: a variable it finds is confirmed against the live entry,
// and one it lacks is looked up by getenv, which fills the index again when
// it finds it behind.  A stale index costs time, not a wrong answer.  Two
// things no check of one entry can see, and the index takes on trust: that
// no entry before a variable's own was overwritten in place with its name
// (setenv, unsetenv and putenv never do that), and that an array left at its
// address still reaches a variable's position (glibc's setenv may shorten
// its array in place after variables were unset: a stale position is then
// read in the heap just past it, and the lookup goes on to getenv).
struct environment_index {
    // A variable of environ as the index was last filled with it.
    struct slot {
        const char *entry;    // its "NAME=value"; null for a free slot
        uint32_t hash;        // mix_hash of NAME
        uint32_t name_length; // of NAME
        size_t position;      // of entry in environ
    };
    char **environment; // environ when last filled
    slot *slots;        // mask + 1 of them, a power of two
    size_t mask;
    unsigned shift;     // of first_slot
};

// Makes the index that the parser's ${NAME} lookups use from then on, unless
// it has one; without it (no memory) they call getenv.  The parse makes it
// with the command block of its first line, so that no later line allocates
// unless the environment grows.
void make_environment_index(varnel_parser *parser);

// Releases what make_environment_index made (null: nothing).
void release_environment_index(environment_index *index);

// The index that the lookups of parser use: that of the application's
// parser at the top of its include chain, which included files share; null
// when it has none (or parser is null), and lookup_variable then calls
// getenv.
inline environment_index *current_index(varnel_parser *parser)
{
    return parser ? top_of(state_of(parser))->environment : nullptr;
}

// What getenv gives for the name of length characters, which the index does
// not hold as it stands.
const char *search_environment(environment_index *index, const char *name, size_t length);

inline bool is_free(const environment_index::slot &slot)
{
    return !slot.entry;
}

// True when slot, found for the name of length characters, still holds it:
// environ is still the array the index was filled from, the slot's entry is
// still at its position there, and the entry still begins with the name and
// '='.  The entry's text may have been altered in place since, but its
// memory is still what it was then (the string is still part of the
// environment): the name is compared within the bytes the entry's name had,
// so nothing outside the string is read, and the value is taken only after
// its '=' is seen again, never past a terminator.
inline bool still_holds(const environment_index &index, const environment_index::slot &slot,
                        const char *name, size_t length)
{
    char **environment = environ;
    return environment == index.environment && environment[slot.position] == slot.entry &&
           same_name(slot.entry, name, length) && slot.entry[length] == '=';
}

// What getenv(name) gives at this moment, name being length characters and
// terminated: looked up in index, from current_index, or by getenv when it
// is null.  Inlined into the substitution: a reference is the hot path of
// the lines that hold one.
VARNEL_ALWAYS_INLINE const char *lookup_variable(environment_index *index, const char *name,
                                                 size_t length)
{
    if (index) {
        const uint64_t mix = name_mix(name, length);
        const uint32_t hash = mix_hash(mix);
        const environment_index::slot *slot;
        if (probe(
                index->slots, index->mask, first_slot(mix, index->shift), is_free,
                [&](const environment_index::slot &at) {
                    return at.hash == hash && at.name_length == length &&
                           still_holds(*index, at, name, length);
                },
                slot)) [[likely]]
            return slot->entry + length + 1;
    }
    return search_environment(index, name, length);
}

// lookup_variable for name (terminated) in the parser's index.
const char *environment_value(varnel_parser *parser, std::string_view name);

} // namespace varnel

#endif
