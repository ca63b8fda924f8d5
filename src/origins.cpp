// Origins: where the options of a parse were set.  Every line that a handler
// accepts is counted under its option's name, with the file and line it came
// from, in a store that the application's parser keeps for its whole parse
// (included files and the texts of varnel_parse_text included).  A line finds
// its name's origin through a cache keyed by its table entry (note_accepted,
// internal.hpp); here are the store behind it, its map of names, and the
// operations that answer from it: varnel_times_set, varnel_require_options.
#include "internal.hpp"
#include "origins.hpp"
#include "probe.hpp"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

using namespace varnel;

namespace {
// The one slot of empty_origins, which no entry holds.
origin_slot no_slot[1];
} // namespace

origin_cache varnel::empty_origins = {0, no_slot};

namespace {

using name_comparison = int (*)(const char *, const char *, size_t);

// How the store hashes a name so that names its comparison finds equal hash
// alike: byte by byte for strncmp, by the bytes tolower gives for
// strncasecmp (which compares those), and all alike for any other
// comparison, whose names are then compared one by one.
enum class name_hashing { exact, folded, none };

name_hashing hashing_for(name_comparison comparison)
{
    if (comparison == &::strncmp)
        return name_hashing::exact;
    if (comparison == &::strncasecmp)
        return name_hashing::folded;
    return name_hashing::none;
}

// FNV-1a of the compared part of name: its first VARNEL_NAME_SIZE characters.
uint64_t hash_name(const char *name, name_hashing hashing)
{
    if (hashing == name_hashing::none)
        return 0;
    uint64_t hash = 0xCBF29CE484222325u;
    for (size_t i = 0; i < VARNEL_NAME_SIZE && name[i] != '\0'; ++i) {
        int byte = static_cast<unsigned char>(name[i]);
        if (hashing == name_hashing::folded)
            byte = std::tolower(byte);
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001B3u;
    }
    return hash;
}

// The origin of a name that no cache slot holds.
struct origin_record {
    long count;
    origin_place place;
};

// Where the origin of a name is kept: in a slot of the cache, or in a
// record of the store's blocks.  A null count: no origin.
struct origin_fields {
    long *count;
    origin_place *place;
};

origin_fields fields_of(origin_record &record)
{
    return {&record.count, &record.place};
}

origin_fields fields_of(origin_cache &cache, size_t offset)
{
    origin_slot &slot = cache.slot_at(offset);
    return {&slot.count, &slot.place};
}

// A name and its origin, in the store's map of names.
struct named_origin {
    const char *name; // the table's, or the store's copy of a catch-all name; null: free
    uint64_t hash;    // of name, as the store hashes names
    origin_fields of_name;
};

bool is_free(const named_origin &named)
{
    return !named.name;
}

// A block the store's records and texts are carved from; blocks never move.
struct arena_chunk {
    arena_chunk *next;
    size_t used;
    size_t size;
    char *bytes() { return reinterpret_cast<char *>(this + 1); }
};

// Bytes of a block.
constexpr size_t arena_chunk_size = 4096 - sizeof(arena_chunk);

// The file name of an included file's parser, which the store owns from the
// parser's first accepted line on: origins point at it.
struct kept_file_name {
    kept_file_name *next;
    char *name;
};

constexpr size_t first_name_slots = 16;

// The fewest slots of a cache.
constexpr size_t first_cache_slots = 256;

// Bytes the copy of a catch-all name takes in a block.
constexpr size_t name_copy_size = (VARNEL_NAME_SIZE + 1 + 7) / 8 * 8;

} // namespace

namespace varnel {

struct origin_store {
    // The cache every parser of the parse points at once it joined.
    origin_cache cache;
    name_comparison comparison; // of the application's parser, when the store was made
    name_hashing hashing;
    // The names, open addressing.
    named_origin *names;
    size_t name_mask; // slots - 1, slots a power of two
    size_t name_count;
    arena_chunk *chunks; // the newest first
    kept_file_name *file_names;
};

} // namespace varnel

namespace {

// size bytes (a multiple of 8, at most arena_chunk_size) that live as long
// as the store; null when memory runs out.  The first call, of size 0,
// makes the first block.
void *allocate(origin_store &store, size_t size)
{
    arena_chunk *chunk = store.chunks;
    if (!chunk || chunk->size - chunk->used < size) {
        chunk = static_cast<arena_chunk *>(std::malloc(sizeof(arena_chunk) + arena_chunk_size));
        if (!chunk)
            return nullptr;
        *chunk = {store.chunks, 0, arena_chunk_size};
        store.chunks = chunk;
    }
    void *at = chunk->bytes() + chunk->used;
    chunk->used += size;
    return at;
}

template <typename T>
T *allocate(origin_store &store)
{
    static_assert(sizeof(T) % 8 == 0 && alignof(T) <= 8);
    return static_cast<T *>(allocate(store, sizeof(T)));
}

size_t name_slot_of(const origin_store &store, uint64_t hash)
{
    return static_cast<size_t>(hash ^ (hash >> 29)) & store.name_mask;
}

// The origin of name; a null count when the store has none.
origin_fields find_origin(const origin_store &store, const char *name)
{
    const uint64_t hash = hash_name(name, store.hashing);
    const named_origin *named;
    if (!probe(
            store.names, store.name_mask, name_slot_of(store, hash), is_free,
            [&](const named_origin &at) {
                return at.hash == hash && store.comparison(name, at.name, VARNEL_NAME_SIZE) == 0;
            },
            named))
        return {};
    return named->of_name;
}

// Enters named, a name the store does not hold.
void enter_name(origin_store &store, const named_origin &named)
{
    named_origin *free_slot;
    probe(store.names, store.name_mask, name_slot_of(store, named.hash), is_free,
          [](const named_origin &) { return false; }, free_slot);
    *free_slot = named;
    ++store.name_count;
}

// Room in the map for one more name, which is then at most half full;
// false when memory runs out.
bool make_room_for_a_name(origin_store &store)
{
    const size_t slots = store.name_mask + 1;
    if (2 * (store.name_count + 1) <= slots)
        return true;
    auto *grown = static_cast<named_origin *>(std::calloc(2 * slots, sizeof(named_origin)));
    if (!grown)
        return false;
    named_origin *old = std::exchange(store.names, grown);
    store.name_mask = 2 * slots - 1;
    store.name_count = 0;
    for (size_t at = 0; at < slots; ++at)
        if (old[at].name)
            enter_name(store, old[at]);
    std::free(old);
    return true;
}

// A new record in the store's blocks, of no line yet; null when memory runs
// out.
origin_record *new_record(origin_store &store)
{
    auto *record = allocate<origin_record>(store);
    if (record)
        *record = {};
    return record;
}

// The origin of a table entry's name.  The first entry of a name keeps it
// in its cache slot when that is free, where its lines find it at once;
// otherwise it lives in a record.  A null count when memory runs out.
origin_fields origin_of_entry(origin_store &store, const varnel_option *entry)
{
    const size_t offset = store.cache.offset_of(entry);
    const varnel_option *&slot_entry = store.cache.slot_at(offset).entry;
    if (slot_entry == entry)
        return fields_of(store.cache, offset);
    if (const origin_fields known = find_origin(store, entry->name); known.count)
        return known;
    if (!make_room_for_a_name(store))
        return {};
    origin_fields of_name;
    if (!slot_entry) {
        slot_entry = entry;
        of_name = fields_of(store.cache, offset);
    } else if (origin_record *record = new_record(store)) {
        of_name = fields_of(*record);
    } else {
        return {};
    }
    enter_name(store, {entry->name, hash_name(entry->name, store.hashing), of_name});
    return of_name;
}

// The origin of a name that a catch-all line wrote, length characters at
// name (at most VARNEL_NAME_SIZE), kept in a record with a copy of the
// name.  A null count when memory runs out.
origin_fields origin_of_written_name(origin_store &store, const char *name, size_t length)
{
    char compared[VARNEL_NAME_SIZE + 1];
    std::memcpy(compared, name, length);
    compared[length] = '\0';
    if (const origin_fields known = find_origin(store, compared); known.count)
        return known;
    if (!make_room_for_a_name(store))
        return {};
    origin_record *record = new_record(store);
    auto *copy = record ? static_cast<char *>(allocate(store, name_copy_size)) : nullptr;
    if (!copy)
        return {};
    std::memcpy(copy, compared, length + 1);
    enter_name(store, {copy, hash_name(copy, store.hashing), fields_of(*record)});
    return fields_of(*record);
}

// Calls visit with every named entry of parser's tables, in order, while
// it returns true.
template <typename Visit>
void visit_named_entries(const varnel_parser *parser, Visit visit)
{
    for (int table = 0; table < parser->option_table_count; ++table)
        for (const varnel_option *entry = parser->option_tables[table];
             entry && entry->name && entry->name[0] != '\0'; ++entry)
            if (!visit(entry))
                return;
}

// The names of parser's tables, which the map is made to hold without
// growing.
size_t names_of_tables(const varnel_parser *parser)
{
    size_t count = 0;
    visit_named_entries(parser, [&count](const varnel_option *) { return ++count; });
    return count;
}

// A store for the parse of parser, with room for the names of its tables
// and a first block, so that a parse of the options its tables know
// allocates nothing more.  Its cache follows it in the same block, with a
// slot for every entry of those tables.
origin_store *new_store(const varnel_parser *parser)
{
    const size_t names = names_of_tables(parser);
    const size_t cache_slots = std::bit_ceil(std::max(first_cache_slots, names));
    auto *store = static_cast<origin_store *>(
        std::calloc(1, sizeof(origin_store) + cache_slots * sizeof(origin_slot)));
    if (!store)
        return nullptr;
    store->cache = {(cache_slots - 1) * sizeof(varnel_option *),
                    reinterpret_cast<origin_slot *>(store + 1)};
    store->comparison = parser->compare_names;
    store->hashing = hashing_for(parser->compare_names);
    const size_t slots = std::bit_ceil(std::max(first_name_slots, 2 * names + 2));
    store->names = static_cast<named_origin *>(std::calloc(slots, sizeof(named_origin)));
    store->name_mask = slots - 1;
    if (!store->names || !allocate(*store, 0)) {
        std::free(store->chunks);
        std::free(store->names);
        std::free(store);
        return nullptr;
    }
    return store;
}

// Gives every entry of parser's tables its origin, in its cache slot when
// that is free, so that the first line of each finds it at once rather than
// by name; stops early when memory runs out, leaving the rest to their
// lines.  Not under an application's comparison: names that do not hash
// would each be compared with all the others, and the comparison is the
// application's to see called by the search alone.
void enter_names_of_tables(origin_store &store, const varnel_parser *parser)
{
    if (store.hashing == name_hashing::none)
        return;
    visit_named_entries(parser, [&store](const varnel_option *entry) {
        return origin_of_entry(store, entry).count != nullptr;
    });
}

const parser_state *top_of(const parser_state *state)
{
    while (state->including)
        state = state->including;
    return state;
}

// The store of the parse that state belongs to, made when the parse has
// none.  state joins it at its first call: its cache is set, and the
// store keeps the file name of an included file's parser (the
// application's parser keeps its own until varnel_cleanup).  Null when
// memory runs out.
origin_store *joined_store(parser_state *state)
{
    auto *top = const_cast<parser_state *>(top_of(state));
    if (!top->own_origins) {
        top->own_origins = new_store(&top->parser);
        if (!top->own_origins)
            return nullptr;
        enter_names_of_tables(*top->own_origins, &top->parser);
    }
    origin_store *store = top->own_origins;
    if (!joined_origins(state)) {
        if (state->including) {
            auto *kept = allocate<kept_file_name>(*store);
            if (!kept)
                return nullptr;
            *kept = {store->file_names, state->parser.file_name};
            store->file_names = kept;
        }
        state->origins = &store->cache;
    }
    return store;
}

// The origin of name in the parse of parser, when a line set it.
std::optional<origin_record> origin_of(const varnel_parser *parser, const char *name)
{
    if (!parser || !name)
        return std::nullopt;
    const origin_store *store =
        top_of(reinterpret_cast<const parser_state *>(parser))->own_origins;
    const origin_fields of_name = store ? find_origin(*store, name) : origin_fields{};
    if (!of_name.count || *of_name.count == 0)
        return std::nullopt;
    return origin_record{*of_name.count, *of_name.place};
}

} // namespace

void varnel::note_accepted_slowly(varnel_parser *parser, const varnel_option *entry,
                                  const char *name_end, size_t name_length)
{
    origin_store *store = joined_store(state_of(parser));
    if (!store)
        return;
    const bool catch_all = !entry->name || entry->name[0] == '\0';
    const origin_fields of_name =
        catch_all ? origin_of_written_name(*store, name_end - name_length,
                                           std::min<size_t>(name_length, VARNEL_NAME_SIZE))
                  : origin_of_entry(*store, entry);
    if (!of_name.count)
        return;
    ++*of_name.count;
    *of_name.place = place_of(parser);
}

void varnel::release_origins(parser_state *state)
{
    origin_store *store = state->own_origins;
    if (!store)
        return;
    for (kept_file_name *kept = store->file_names; kept; kept = kept->next)
        std::free(kept->name);
    for (arena_chunk *chunk = store->chunks; chunk;)
        std::free(std::exchange(chunk, chunk->next));
    std::free(store->names);
    std::free(store);
    state->own_origins = nullptr;
}

long varnel_times_set(const varnel_parser *parser, const char *name, const char **file,
                      long *line)
{
    const std::optional<origin_record> of_name = origin_of(parser, name);
    if (file)
        *file = of_name ? of_name->place.file : nullptr;
    if (line)
        *line = of_name ? of_name->place.line : 0;
    return of_name ? of_name->count : 0;
}

int varnel_require_options(varnel_parser *parser, const char *const *names)
{
    int missing = 0;
    for (; names && *names; ++names) {
        if (varnel_times_set(parser, *names, nullptr, nullptr) != 0)
            continue;
        varnel_warning(parser, VARNEL_SEV_ERROR, VARNEL_E_MISSING_ARGUMENT,
                       "Option '%s' is required but not set", *names);
        ++missing;
    }
    return missing;
}
