// The line reader's one reach into the C library's FILE: bytes taken
// straight from glibc's read buffer.  Every other libc, and a build
// configured with -DVARNEL_PORTABLE_READ=ON (which CI builds and tests),
// reads every byte through getc, with the same results.
#ifndef VARNEL_STREAM_BUFFER_HPP
#define VARNEL_STREAM_BUFFER_HPP

#include "internal.hpp"

#include <algorithm>
#include <cstdio>

#if defined(__GLIBC__) && !defined(VARNEL_PORTABLE_READ)
#define VARNEL_READS_STREAM_BUFFER 1
#endif

namespace varnel {

// Bytes moved straight from the stream's buffer.
struct buffered_piece {
    size_t length;
    bool ends_line; // the last of them is a newline
};

// Moves the bytes the stream buffers to `to`, at most `most`, ending after a
// newline (only a whole line when whole_line_only); the stream then stands
// where fgets would leave it.  Reading glibc's read area directly, a buffered
// line costs a memchr and a memcpy, not a getc a byte (saves 881 instructions
// a line of bench/run.sh's workload); elsewhere every byte comes through getc.
inline buffered_piece take_buffered(FILE *file, char *to, size_t most, bool whole_line_only)
{
#if defined(VARNEL_READS_STREAM_BUFFER)
    const char *begin = file->_IO_read_ptr;
    const ptrdiff_t available = file->_IO_read_end - begin;
    if (available <= 0)
        return {0, false};
    const size_t limit = std::min(static_cast<size_t>(available), most);
    size_t length = 0;
#if defined(VARNEL_VECTORS)
    // Most lines are short: their first 128 bytes are copied and searched 16
    // a step while the stream holds them and the room takes them, without
    // the calls of memchr and memcpy and the branches on the length inside
    // them (bench/run.sh's line: 12 instructions and 7 ns fewer).  The rest
    // of a longer line goes to memchr and memcpy, which take many bytes a
    // step (1 KB values: 1.92 instructions a byte, 1.81 by them alone).
    constexpr size_t vector_part = 128;
    for (const size_t end = std::min(limit, vector_part); length + 16 <= end; length += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(begin + length));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + length), bytes);
        if (const unsigned newlines = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))))) {
            length += static_cast<size_t>(__builtin_ctz(newlines)) + 1;
            file->_IO_read_ptr += length;
            return {length, true};
        }
    }
#endif
    const size_t copied = length;
    const void *newline = std::memchr(begin + copied, '\n', limit - copied);
    if (newline)
        length = static_cast<size_t>(static_cast<const char *>(newline) - begin) + 1;
    else if (whole_line_only)
        return {0, false};
    else
        length = limit;
    std::memcpy(to + copied, begin + copied, length - copied);
    file->_IO_read_ptr += length;
    return {length, newline != nullptr};
#else
    (void)file;
    (void)to;
    (void)most;
    (void)whole_line_only;
    return {0, false};
#endif
}

} // namespace varnel

#endif
