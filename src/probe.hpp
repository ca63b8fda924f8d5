// The library's hash tables of names (the name index, the environment
// index, the origins' names): how a name is mixed and compared, and the
// open-addressing probe of a power-of-two table of slots.
#ifndef VARNEL_PROBE_HPP
#define VARNEL_PROBE_HPP

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace varnel {

// Four bytes at at, unaligned.
inline uint32_t load_four(const char *at)
{
    uint32_t bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

// What the environment index knows a name of length characters by: its
// first and its last four bytes (fewer for a shorter name) and its length,
// multiplied, so that names sharing a prefix or a suffix still spread, in
// constant time.  A table takes the first slot of a search from the top bits
// (first_slot) and keeps the top half as a slot's quick test (mix_hash).
inline uint64_t name_mix(const char *name, size_t length)
{
    uint32_t head = 0;
    uint32_t tail = 0;
    if (length >= 4) {
        head = load_four(name);
        tail = load_four(name + length - 4);
    } else {
        for (size_t i = 0; i < length; ++i)
            head = head << 8 | static_cast<unsigned char>(name[i]);
    }
    return ((uint64_t{head} << 32 | tail) ^ length) * 0x9E3779B97F4A7C15u;
}

// True when the first length characters of a and b are equal.  Compared
// four bytes at a time rather than by memcmp: the names of the library's
// tables are short, and the call would cost more than the comparison.
inline bool same_name(const char *a, const char *b, size_t length)
{
    if (length >= 8) {
        uint64_t x, y;
        for (size_t i = 0; i + 8 < length; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y)
                return false;
        }
        // The last one to eight bytes, as the eight that end the name.
        std::memcpy(&x, a + length - 8, 8);
        std::memcpy(&y, b + length - 8, 8);
        return x == y;
    }
    if (length >= 4) // the first four and the last four, which may overlap
        return load_four(a) == load_four(b) &&
               load_four(a + length - 4) == load_four(b + length - 4);
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The top half of a name's mix, which a slot keeps as its quick test.
inline uint32_t mix_hash(uint64_t mix)
{
    return static_cast<uint32_t>(mix >> 32);
}

// The first slot of a table of 2^(64 - shift) slots for a name's mix.
inline size_t first_slot(uint64_t mix, unsigned shift)
{
    return static_cast<size_t>(mix >> shift);
}

// The shift of first_slot for a table of slots slots, a power of two.
inline unsigned slot_shift(size_t slots)
{
    return static_cast<unsigned>(64 - std::countr_zero(slots));
}

// Searches the mask + 1 slots from first for one that matches, up to the
// first that is_free; true when it found one.  stop is then the slot that
// matched, else the free slot, where a new one goes.  A table is kept at
// most half full, so a free slot always ends the search.  The table is
// taken by reference, read where it lies rather than held in registers
// through a caller's loop (the substitution's, around a variable's lookup).
template <typename Slot, typename Free, typename Match>
inline bool probe(std::type_identity_t<Slot> *const &slots, const size_t &mask, size_t first,
                  Free is_free, Match matches, Slot *&stop)
{
    for (size_t at = first;; at = (at + 1) & mask) {
        stop = &slots[at];
        if (is_free(*stop))
            return false;
        if (matches(*stop))
            return true;
    }
}

} // namespace varnel

#endif
