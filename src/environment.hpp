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
#include <cstring>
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
        size_t value_length;  // of its value then, if kept (see kept_length)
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
// not hold as it stands; the index is filled again when that shows it
// behind the environment.
const char *search_environment(environment_index *index, const char *name, size_t length);

inline bool is_free(const environment_index::slot &slot)
{
    return !slot.entry;
}

// True when slot, found for the name of length characters, still holds it,
// environ being still the array the index was filled from: the slot's
// entry is still at its position there, and the entry still begins with
// the name and '='.  The entry's text may have been altered in place since,
// but its memory is still what it was then (the string is still part of
// the environment): the name is compared within the bytes the entry's name
// had, so nothing outside the string is read, and the value is taken only
// after its '=' is seen again; its length is checked within the bytes the
// entry had (kept_value_length).
inline bool still_holds(const environment_index &index, const environment_index::slot &slot,
                        const char *name, size_t length)
{
    return index.environment[slot.position] == slot.entry && same_name(slot.entry, name, length) &&
           slot.entry[length] == '=';
}

// What a slot keeps of the length of the value of length characters in an
// entry of entry_size bytes, its terminator included: that length when the
// 16 bytes that end with the terminator lie in the entry and hold the whole
// value, so that a lookup can check it with only_terminator_of_16, reading
// no byte outside the entry; unknown_length otherwise.
constexpr size_t unknown_length = SIZE_MAX;

constexpr size_t kept_length(size_t length, size_t entry_size)
{
    return length < 16 && entry_size >= 16 ? length : unknown_length;
}

// The length of the value of slot's entry, which still_holds confirmed: the
// length the slot kept, if the value still ends there (its string may have
// been altered in place since); unknown_length otherwise.
inline size_t kept_value_length(const environment_index::slot &slot, const char *value)
{
    const size_t kept = slot.value_length;
    return kept != unknown_length && only_terminator_of_16(value + kept) ? kept : unknown_length;
}

// The slot of the variable named by the length characters at name, which
// need not be terminated, when index holds it as the environment stands;
// null otherwise.  Inlined into the substitution: a reference is the hot
// path of the lines that hold one.
VARNEL_ALWAYS_INLINE const environment_index::slot *
find_variable(environment_index &index, const char *name, size_t length)
{
    // Another array for environ: no slot holds its variable any longer.
    if (environ != index.environment)
        return nullptr;
    const uint64_t mix = name_mix(name, length);
    const uint32_t hash = mix_hash(mix);
    const environment_index::slot *slot;
    const bool found = probe(
        index.slots, index.mask, first_slot(mix, index.shift), is_free,
        [&](const environment_index::slot &at) {
            return at.hash == hash && at.name_length == length &&
                   still_holds(index, at, name, length);
        },
        slot);
    return found ? slot : nullptr;
}

// A variable's value and its length; a null text when it is not set.
struct variable_value {
    const char *text;
    size_t length;
};

// What getenv(name) gives at this moment, name being length characters and
// terminated, with its length: looked up in index, from current_index, or by
// getenv when it is null.
inline variable_value lookup_variable(environment_index *index, const char *name, size_t length)
{
    if (index)
        if (const environment_index::slot *slot = find_variable(*index, name, length)) {
            const char *value = slot->entry + length + 1;
            const size_t kept = kept_value_length(*slot, value);
            return {value, kept != unknown_length ? kept : std::strlen(value)};
        }
    const char *value = search_environment(index, name, length);
    return {value, value ? std::strlen(value) : 0};
}

// lookup_variable for name (terminated) in the parser's index.
const char *environment_value(varnel_parser *parser, std::string_view name);

} // namespace varnel

#endif
