// The environment index: hashes the names of environ when a parse begins
// and again whenever a lookup finds the environment ahead of it (see
// environment.hpp); looks up what it does not hold with getenv.  Each
// application parser keeps one, shared by the parsers of its included
// files.
#include "environment.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace varnel;

namespace {

// Slots a table has at least, and how many it has for each variable at most
// half full: a search ends at a free slot after a few probes.
constexpr size_t fewest_slots = 16;
constexpr size_t slots_a_variable = 2;

size_t environment_count(char **environment)
{
    size_t count = 0;
    if (environment)
        while (environment[count])
            ++count;
    return count;
}

// Enters every variable of environment (count entries) into slots, the
// first of a name winning as it wins for getenv; an entry without '=', or
// with an empty name, is one getenv never finds.
void enter_variables(environment_index &index, char **environment, size_t count)
{
    std::memset(index.slots, 0, (index.mask + 1) * sizeof(environment_index::slot));
    for (size_t position = 0; position < count; ++position) {
        const char *entry = environment[position];
        const char *equals = std::strchr(entry, '=');
        if (!equals || equals == entry)
            continue;
        const auto length = static_cast<size_t>(equals - entry);
        const size_t value_length = std::strlen(equals + 1);
        const uint64_t mix = name_mix(entry, length);
        const uint32_t hash = mix_hash(mix);
        environment_index::slot *slot;
        if (!probe(
                index.slots, index.mask, first_slot(mix, index.shift), is_free,
                [&](const environment_index::slot &at) {
                    return at.hash == hash && at.name_length == length &&
                           same_name(at.entry, entry, length);
                },
                slot))
            *slot = {entry, hash, static_cast<uint32_t>(length), position,
                     kept_length(value_length, length + 1 + value_length + 1)};
    }
}

// Fills index with environ as it stands, in larger slots when it must; false
// when memory for them cannot be had, index then left as it was.
bool fill(environment_index &index)
{
    char **environment = environ;
    const size_t count = environment_count(environment);
    size_t slots = fewest_slots;
    while (slots < slots_a_variable * count)
        slots *= 2;
    if (!index.slots || index.mask + 1 < slots) {
        auto *larger = static_cast<environment_index::slot *>(
            std::malloc(slots * sizeof(environment_index::slot)));
        if (!larger)
            return false;
        std::free(index.slots);
        index.slots = larger;
        index.mask = slots - 1;
        index.shift = slot_shift(slots);
    }
    enter_variables(index, environment, count);
    index.environment = environment;
    return true;
}

} // namespace

// The index is behind when environ is not the array it was filled from, or
// when getenv finds a name that it would hold, had it been filled now: it is
// filled again, so that the next lookups find their variables in it.
const char *varnel::search_environment(environment_index *index, const char *name, size_t length)
{
    const char *value = std::getenv(name);
    if (index && (index->environment != environ ||
                  (value && length != 0 && !std::memchr(name, '=', length))))
        fill(*index);
    return value;
}

void varnel::make_environment_index(varnel_parser *parser)
{
    environment_index *&index = top_of(state_of(parser))->environment;
    if (index)
        return;
    auto *made = static_cast<environment_index *>(std::calloc(1, sizeof(environment_index)));
    if (made && !fill(*made)) {
        std::free(made);
        made = nullptr;
    }
    index = made;
}

void varnel::release_environment_index(environment_index *index)
{
    if (index)
        std::free(index->slots);
    std::free(index);
}

const char *varnel::environment_value(varnel_parser *parser, std::string_view name)
{
    return lookup_variable(current_index(parser), name.data(), name.size()).text;
}
