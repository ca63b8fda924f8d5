// The environment index: what ${NAME} and $VN_INCLUDEPATH look up.  getenv
// scans the whole environment; the index hashes the names once, so that a
// lookup costs the same in a small and a large environment.  It is rebuilt
// when environ's array, count or last entry, or a found slot, changed (each
// of setenv, putenv and unsetenv changes one of them).  Each application
// parser keeps one, shared by the parsers of its included files.
#include "internal.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char **environ;

using namespace varnel;

namespace varnel {

struct environment_index {
    struct slot {
        const char *entry;    // "NAME=value"; null for a free slot
        uint32_t hash;        // of NAME
        uint32_t name_length; // of NAME
        size_t position;      // of entry in environ
    };
    char **environment; // environ when built
    size_t count;       // its entries
    size_t last_position; // of its last entry; 0 when it is empty
    const char *last;   // the entry there: null, the terminator, when it is empty
    size_t mask;        // slots - 1, slots a power of two
    unsigned shift;     // of first_slot
    unsigned long fills; // times the slots were filled: a remembered_variable's age
    // The slots follow the record in the same block.
    slot *slots() { return reinterpret_cast<slot *>(this + 1); }
};

} // namespace varnel

namespace {

size_t environment_count(char **environment)
{
    size_t count = 0;
    if (environment)
        while (environment[count])
            ++count;
    return count;
}

// True while the index describes environ as it stands.
bool index_current(const environment_index *index, char **environment)
{
    return index->environment == environment &&
           (!environment || (environment[index->count] == nullptr &&
                             environment[index->last_position] == index->last));
}

// Enters every variable of environ, the first of a name winning as it wins
// for getenv; an entry without '=', or with an empty name, is one getenv
// never finds.
void fill_index(environment_index *index, char **environment, size_t count)
{
    index->environment = environment;
    index->count = count;
    index->last_position = count ? count - 1 : 0;
    index->last = count ? environment[count - 1] : nullptr;
    ++index->fills;
    std::memset(index->slots(), 0, (index->mask + 1) * sizeof(environment_index::slot));
    for (size_t position = 0; position < count; ++position) {
        const char *entry = environment[position];
        const char *equals = std::strchr(entry, '=');
        if (!equals || equals == entry)
            continue;
        const auto length = static_cast<uint32_t>(equals - entry);
        const uint64_t mix = name_mix(entry, length);
        const uint32_t hash = mix_hash(mix);
        for (size_t at = first_slot(mix, index->shift);; at = (at + 1) & index->mask) {
            environment_index::slot &slot = index->slots()[at];
            if (!slot.entry) {
                slot = {entry, hash, length, position};
                break;
            }
            if (slot.hash == hash && slot.name_length == length &&
                same_name(slot.entry, entry, length))
                break;
        }
    }
}

// Makes index (null: a new one) describe environ as it stands, growing it
// when it must; false when memory for that cannot be had (index is kept).
bool rebuild_index(environment_index *&index)
{
    char **environment = environ;
    const size_t count = environment_count(environment);
    size_t slots = 16;
    while (slots < 2 * count)
        slots *= 2;
    if (!index || index->mask + 1 < slots) {
        void *grown = std::realloc(index, sizeof(environment_index) +
                                              slots * sizeof(environment_index::slot));
        if (!grown)
            return false;
        if (!index)
            static_cast<environment_index *>(grown)->fills = 0;
        index = static_cast<environment_index *>(grown);
        index->mask = slots - 1;
        index->shift = slot_shift(slots);
    }
    fill_index(index, environment, count);
    return true;
}

// The index a parser's lookups use: that of the application's parser at the
// top of its include chain, so that included files share it.
environment_index *&index_of(varnel_parser *parser)
{
    parser_state *state = state_of(parser);
    while (state->including)
        state = state->including;
    return state->environment;
}

// The slot of the variable name (length characters, of name_mix mix) in
// index; null when it is not set.  *stale tells that its entry was replaced
// since the index was built.
inline const environment_index::slot *find_variable(environment_index *index,
                                                    const char *name, size_t length,
                                                    uint64_t mix, bool *stale)
{
    const uint32_t hash = mix_hash(mix);
    for (size_t at = first_slot(mix, index->shift);; at = (at + 1) & index->mask) {
        const environment_index::slot &slot = index->slots()[at];
        if (!slot.entry)
            return nullptr;
        if (slot.hash == hash && slot.name_length == length &&
            same_name(slot.entry, name, length)) {
            *stale = index->environment[slot.position] != slot.entry;
            return &slot;
        }
    }
}

// find_variable in an index current with the environment, filled again
// first when the variable's entry was replaced.  Inlined into lookup_variable
// (out of line, it costs 36 instructions a line).
VARNEL_ALWAYS_INLINE const environment_index::slot *current_slot(environment_index *index, const char *name,
                                                   size_t length, uint64_t mix)
{
    bool stale = false;
    const environment_index::slot *slot = find_variable(index, name, length, mix, &stale);
    if (stale) {
        fill_index(index, index->environment, index->count);
        slot = find_variable(index, name, length, mix, &stale);
    }
    return slot;
}

} // namespace

// The parser's index, brought up to date; null when it has none (its
// lookups then call getenv).
environment_index *varnel::current_index(varnel_parser *parser)
{
    if (!parser)
        return nullptr;
    environment_index *&index = index_of(parser);
    if (!index || (!index_current(index, environ) && !rebuild_index(index)))
        return nullptr;
    return index;
}

// What getenv(name) gives, name being length characters: looked up in
// index, current with the environment, or by getenv when it is null.  An entry's name ends at
// its first '=', so a name that holds one is never in the index, yet getenv
// may find it (the rest of it taken for the start of a value): a name the
// index lacks is asked of getenv when it is empty or holds a '='.
const char *varnel::lookup_variable(environment_index *index, const char *name, size_t length)
{
    if (!index)
        return std::getenv(name);
    const environment_index::slot *slot = current_slot(index, name, length, name_mix(name, length));
    if (slot)
        return slot->entry + length + 1;
    return length == 0 || std::memchr(name, '=', length) ? std::getenv(name) : nullptr;
}

const char *varnel::environment_value(varnel_parser *parser, const char *name)
{
    return lookup_variable(current_index(parser), name, std::strlen(name));
}

namespace {

// Looks name up in index, current with the environment, into remembered.  Out
// of line: the test that remembered still holds keeps a small frame (saves
// 6 instructions an included file).
VARNEL_NOINLINE void remember_variable(environment_index *index, std::string_view name,
                                       remembered_variable &remembered)
{
    const environment_index::slot *slot =
        current_slot(index, name.data(), name.size(), name_mix(name.data(), name.size()));
    remembered = {index->fills, slot ? slot->entry : nullptr, slot ? slot->position : 0};
}

} // namespace

const char *varnel::remembered_environment_value(varnel_parser *parser, std::string_view name,
                                                remembered_variable &remembered)
{
    environment_index *index = current_index(parser);
    if (!index)
        return std::getenv(name.data());
    if (remembered.fills != index->fills ||
        (remembered.entry && index->environment[remembered.position] != remembered.entry))
        remember_variable(index, name, remembered);
    return remembered.entry ? remembered.entry + name.size() + 1 : nullptr;
}

void varnel::make_environment_index(varnel_parser *parser)
{
    if (environment_index *&index = index_of(parser); !index)
        rebuild_index(index);
}
