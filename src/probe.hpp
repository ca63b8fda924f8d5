// The open-addressing probe of the library's hash tables (the name index,
// the environment index, the origins' names): a power-of-two table of
// slots, searched from a first slot one slot at a time.
#ifndef VARNEL_PROBE_HPP
#define VARNEL_PROBE_HPP

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace varnel {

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
