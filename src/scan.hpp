// Byte scans of the hot paths.  Each has an SSE2 body, 16 bytes a step (SSE2
// is baseline on x86-64), and a scalar twin that gives the same results,
// used on other machines or when configured with -DVARNEL_NO_VECTORS=ON (the
// portable and scalar presets, which CI builds and tests).  No other file
// tests for vectors.
//
// Padding.  A padded text is followed by line_read_ahead readable bytes
// from its terminator on, cleared by clear_padding where the text is made:
// a line a parse loop reads into its buffer of loop_line_size bytes
// (padded_bounds, dispatch.cpp; a text_bounds whose padded is set promises
// it), and an argument with a '$' collected into its room, before it is
// substituted (tokenize.cpp, whose rooms have the bytes to spare; an
// argument without one is only terminated).  Relying on it: the cut of a
// line's name, which reads 16 bytes from the name's start (skip_plain_16,
// and the copy of a short name in handle_line), the tokenizer's plain runs
// (copy_run, 16 bytes from any place up to the terminator, never past
// readable_end = terminator + line_read_ahead), and the substitution's
// searches (find_stop, the same) and its copies of the text's pieces
// (append_padded, 16 bytes from any place before the terminator).
// copy_line reads the stream's buffer, which it is told the size of.  Debug
// and sanitizer builds check it: check_padding where a padded text is used,
// and copy_run's every read against readable_end.
//
// Included by internal.hpp, after the hot path's attributes it uses.
#ifndef VARNEL_SCAN_HPP
#define VARNEL_SCAN_HPP

#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) && !defined(VARNEL_NO_VECTORS)
#define VARNEL_VECTORS 1
#include <emmintrin.h>
#endif

namespace varnel {

// Bytes cleared behind the terminator of a line a parse loop reads.
constexpr size_t line_read_ahead = 16;

// Pads the text whose terminator goes at end (see above).
inline void clear_padding(char *end)
{
    std::memset(end, 0, line_read_ahead);
}

// Asserts that the text whose terminator is at end is padded as
// clear_padding leaves it.
inline void check_padding([[maybe_unused]] const char *end)
{
#if !defined(NDEBUG)
    for (size_t i = 0; i < line_read_ahead; ++i)
        assert(end[i] == '\0');
#endif
}

// The bytes a scan stops at: every byte up to at_most (none when it is
// negative) and each of others.
template <int at_most, char... others>
struct stop_bytes {
    static bool has(char c) { return table[static_cast<unsigned char>(c)]; }

    static constexpr std::array<bool, 256> table = [] {
        std::array<bool, 256> stops{};
        for (int c = 0; c <= at_most; ++c)
            stops[static_cast<size_t>(c)] = true;
        ((stops[static_cast<unsigned char>(others)] = true), ...);
        return stops;
    }();

#if defined(VARNEL_VECTORS)
    // Bit n set: byte n of the 16 at at is a stop.
    static unsigned in_16(const char *at)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(flags(bytes)));
    }

    static __m128i flags(__m128i bytes)
    {
        __m128i found = _mm_setzero_si128();
        if constexpr (at_most == 0)
            found = _mm_cmpeq_epi8(bytes, found);
        else if constexpr (at_most > 0)
            found = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(at_most))),
                                   bytes);
        ((found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(others)))), ...);
        return found;
    }
#endif
};

// The first stop at or after at in a padded text, its terminator being one.
template <typename Stops>
inline char *find_stop(char *at)
{
#if defined(VARNEL_VECTORS)
    for (;; at += 16)
        if (const unsigned stops = Stops::in_16(at))
            return at + __builtin_ctz(stops);
#else
    while (!Stops::has(*at))
        ++at;
    return at;
#endif
}

// Past the bytes at at that are not stops, up to 16 of them: the first stop
// among the 16 bytes at at, or at + 16.  The scalar twin passes none.  The
// 16 bytes must be readable (a padded text's).
template <typename Stops>
inline const char *skip_plain_16(const char *at)
{
#if defined(VARNEL_VECTORS)
    const unsigned stops = Stops::in_16(at);
    return stops ? at + __builtin_ctz(stops) : at + 16;
#else
    return at;
#endif
}

#if defined(VARNEL_VECTORS)
// Copies 16 bytes from at to to and moves both past those before the first
// stop; false when there is none among them (both moved by 16).
template <typename Stops>
VARNEL_ALWAYS_INLINE bool copy_16(char *&at, char *&to, const char *readable_end)
{
    assert(at + 16 <= readable_end);
    (void)readable_end;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), bytes);
    if (const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(Stops::flags(bytes)))) {
        const auto run = static_cast<unsigned>(__builtin_ctz(stops));
        at += run;
        to += run;
        return true;
    }
    at += 16;
    to += 16;
    return false;
}

// The cursors of a long run, by value: by reference they would live in
// memory in every caller.
struct run_cursors {
    char *at;
    char *to;
};

// The rest of a run longer than 16 bytes: once more 16, then 64 bytes a test
// while they are readable, then 16 at a time.
template <typename Stops>
VARNEL_NOINLINE run_cursors copy_long_run(char *at, char *to, const char *readable_end)
{
    if (copy_16<Stops>(at, to, readable_end))
        return {at, to};
    for (const char *last_block = readable_end - 64; at <= last_block; at += 64, to += 64) {
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16));
        const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 32));
        const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(Stops::flags(b0), Stops::flags(b1)),
                                           _mm_or_si128(Stops::flags(b2), Stops::flags(b3)))))
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), b0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16), b1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 32), b2);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 48), b3);
    }
    while (!copy_16<Stops>(at, to, readable_end)) {
    }
    return {at, to};
}
#endif

// Copies the run of bytes at at that are not stops to to, moving both to
// its first stop.  The text is padded: a stop lies at or before its
// terminator, every byte before readable_end may be read, and to has 16
// bytes to spare behind the run.  Most runs end within 16 bytes.
template <typename Stops>
VARNEL_ALWAYS_INLINE void copy_run(char *&at, char *&to,
                                            [[maybe_unused]] const char *readable_end)
{
#if defined(VARNEL_VECTORS)
    if (copy_16<Stops>(at, to, readable_end)) [[likely]]
        return;
    const run_cursors moved = copy_long_run<Stops>(at, to, readable_end);
    at = moved.at;
    to = moved.to;
#else
    while (!Stops::has(*at))
        *to++ = *at++;
#endif
}

// True when the byte at end is a terminator and none of the 15 before it
// is, all 16 being readable: a text that ended at end once, at least 15
// characters from its start, still ends there and nowhere before.
inline bool only_terminator_of_16(const char *end)
{
#if defined(VARNEL_VECTORS)
    return stop_bytes<0>::in_16(end - 15) == 1u << 15;
#else
    for (const char *at = end - 15; at != end; ++at)
        if (*at == '\0')
            return false;
    return *end == '\0';
#endif
}

// The length of a line among the size bytes at from (a multiple of 16),
// its newline included, copied to to (which has room for size bytes); 0
// when no newline is among them.
inline size_t copy_line(const char *from, char *to, size_t size)
{
#if defined(VARNEL_VECTORS)
    using newline = stop_bytes<-1, '\n'>;
#pragma GCC unroll 8
    for (size_t offset = 0; offset < size; offset += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + offset));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + offset), bytes);
        if (const auto newlines = static_cast<unsigned>(_mm_movemask_epi8(newline::flags(bytes))))
            return offset + static_cast<unsigned>(__builtin_ctz(newlines)) + 1u;
    }
    return 0;
#else
    const void *found = std::memchr(from, '\n', size);
    if (!found)
        return 0;
    const size_t length = static_cast<size_t>(static_cast<const char *>(found) - from) + 1;
    std::memcpy(to, from, length);
    return length;
#endif
}

} // namespace varnel

#endif
