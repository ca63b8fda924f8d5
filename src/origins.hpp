// Where the options of a parse were set (origins.cpp): the cache an accepted
// line counts itself in, and what the parser's life does with the store.
#ifndef VARNEL_ORIGINS_HPP
#define VARNEL_ORIGINS_HPP

#include "internal.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varnel {

// Where a line was, as its parser holds it: file_name, then line_number.
struct origin_place {
    const char *file;
    long line;
};
static_assert(offsetof(varnel_parser, line_number) ==
                  offsetof(varnel_parser, file_name) + sizeof(const char *),
              "a parser's place is its file name and line number, in this order");

// One slot of the origin cache: a table entry (null: free) and the origin
// of its name.
struct origin_slot {
    const varnel_option *entry;
    long count;
    origin_place place;
};
static_assert(sizeof(origin_slot) == 4 * sizeof(const varnel_option *),
              "a slot lies at four times the offset an entry's address gives");

// The origins of table entries, direct-mapped by the entry's address, so an
// accepted line finds its name's origin with a mask and one comparison.
// The store sizes the cache to a power of two at least the entries of the
// parser's tables, and entries of a table lie 40 bytes apart, so that the
// entries of one table never share a slot; an entry whose slot another
// holds, and the second entry of a name (VARNEL_SHARED_NAMES), are looked up
// by name instead.  A cache never moves: a slot holds its name's origin for
// good.
struct origin_cache {
    size_t mask; // of the bits of an entry's address that pick its slot
    origin_slot *slots;

    // What picks entry's slot: entries are 8-byte aligned, and the bits
    // above those give the slot's index times 8, which the address of the
    // slot scales by 4 (an x86 address takes that scale for free).
    size_t offset_of(const varnel_option *entry) const
    {
        return reinterpret_cast<uintptr_t>(entry) & mask;
    }
    origin_slot &slot_at(size_t offset)
    {
        return *reinterpret_cast<origin_slot *>(reinterpret_cast<char *>(slots) +
                                                sizeof(origin_slot) / sizeof(long) * offset);
    }
};

// The cache of a parser before its first accepted line: every entry misses
// it.
extern origin_cache empty_origins;

// True once the parser joined its parse's store, at its first accepted line.
inline bool joined_origins(const parser_state *state)
{
    return state->origins != &empty_origins;
}

// The place parser stands at: its file name and line number.
inline origin_place place_of(const varnel_parser *parser)
{
    origin_place place;
    std::memcpy(&place,
                reinterpret_cast<const char *>(parser) + offsetof(varnel_parser, file_name),
                sizeof place);
    return place;
}

// note_accepted for an entry the parser's cache does not hold: joins the
// parser to its parse's store, then counts the line under the entry's name,
// or under the name the line wrote for the catch-all.  A line whose origin
// memory cannot be had for is not counted.
VARNEL_NOINLINE void note_accepted_slowly(varnel_parser *parser, const varnel_option *entry,
                                          const char *name_end, size_t name_length);

// Counts a line that entry's handler accepted, where it stands now.  The
// name_length characters before name_end are the name as the line wrote it,
// which a catch-all line is counted under.
VARNEL_ALWAYS_INLINE void note_accepted(varnel_parser *parser, const varnel_option *entry,
                                        const char *name_end, size_t name_length)
{
    origin_cache &cache = *state_of(parser)->origins;
    origin_slot &slot = cache.slot_at(cache.offset_of(entry));
    if (slot.entry == entry) [[likely]] {
        ++slot.count;
        slot.place = place_of(parser);
        return;
    }
    note_accepted_slowly(parser, entry, name_end, name_length);
}

// For an included file's parser that is done: once it joined the store,
// the store keeps its file name, which the parser then no longer holds
// (the next file's parser makes its own).
inline void leave_origins(parser_state *state)
{
    if (!joined_origins(state) || !state->including)
        return;
    state->parser.file_name = nullptr;
    state->file_name_size = 0;
}

// Releases the store of an application's parser, if it has one.
void release_origins(parser_state *state);

} // namespace varnel

#endif
