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

#if defined(VARNEL_READS_STREAM_BUFFER) && defined(VARNEL_VECTORS)
// 16 bytes copied from `from` to `to`; the bit of each newline among them.
inline unsigned copy_16_finding_newlines(const char *from, char *to)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), bytes);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
}
#endif

// The first part of take_buffered, for short lines: a whole line within the
// first 128 bytes the stream buffers is moved to `to` (at most `most`), as
// take_buffered does, and its length returned.  Otherwise 0, and *copied
// tells how many bytes went to `to`, without a newline, and stay in the
// stream.  Copied and searched 16 a step, without the calls of memchr and
// memcpy and the branches on the length inside them; while the stream holds
// 128 bytes and the room takes them, the steps, unrolled, test nothing else
// (bench/run.sh's line: 23 instructions fewer than bounded steps, 12 of them
// by the unrolling; here-documents: 0.39 a byte).  Near the buffer's end the
// steps stop short of its last bytes, which go to take_buffered_rest.
inline size_t take_buffered_start(FILE *file, char *to, size_t most, size_t *copied)
{
    size_t length = 0;
#if defined(VARNEL_READS_STREAM_BUFFER) && defined(VARNEL_VECTORS)
    constexpr size_t vector_part = 128;
    char *const begin = file->_IO_read_ptr;
    const ptrdiff_t available = file->_IO_read_end - begin;
    // The line ends at the first newline of the 16 bytes at offset.
    const auto line_through = [file, begin](size_t offset, unsigned newlines) {
        offset += static_cast<unsigned>(__builtin_ctz(newlines)) + 1u;
        file->_IO_read_ptr = begin + offset;
        return offset;
    };
    if (available >= static_cast<ptrdiff_t>(vector_part) && most >= vector_part) [[likely]] {
#pragma GCC unroll 8
        for (; length < vector_part; length += 16)
            if (const unsigned newlines = copy_16_finding_newlines(begin + length, to + length))
                return line_through(length, newlines);
    } else if (available > 0) {
        for (const size_t end = std::min(static_cast<size_t>(available), most); length + 16 <= end;
             length += 16)
            if (const unsigned newlines = copy_16_finding_newlines(begin + length, to + length))
                return line_through(length, newlines);
    }
#else
    (void)file;
    (void)to;
    (void)most;
#endif
    *copied = length;
    return 0;
}

// The rest of take_buffered, past the `copied` bytes take_buffered_start
// copied: by memchr and memcpy, which take many bytes a step.
inline buffered_piece take_buffered_rest(FILE *file, char *to, size_t most, size_t copied,
                                         bool whole_line_only)
{
#if defined(VARNEL_READS_STREAM_BUFFER)
    const char *begin = file->_IO_read_ptr;
    const ptrdiff_t available = file->_IO_read_end - begin;
    if (available <= 0)
        return {0, false};
    const size_t limit = std::min(static_cast<size_t>(available), most);
    const void *newline = std::memchr(begin + copied, '\n', limit - copied);
    size_t length = limit;
    if (newline)
        length = static_cast<size_t>(static_cast<const char *>(newline) - begin) + 1;
    else if (whole_line_only)
        return {0, false};
    std::memcpy(to + copied, begin + copied, length - copied);
    file->_IO_read_ptr += length;
    return {length, newline != nullptr};
#else
    (void)file;
    (void)to;
    (void)most;
    (void)copied;
    (void)whole_line_only;
    return {0, false};
#endif
}

// True when the stream's buffer is known to hold no byte: the next read
// refills it.
inline bool buffer_is_empty(FILE *file)
{
#if defined(VARNEL_READS_STREAM_BUFFER)
    return file->_IO_read_ptr >= file->_IO_read_end;
#else
    (void)file;
    return false;
#endif
}

// Returns the byte a getc just took from the stream to it, as ungetc does.
// glibc's getc leaves every byte it takes right behind the read pointer, so
// stepping back is enough, without ungetc's lock (saves 42 instructions an
// included file).
inline void put_back(FILE *file, int byte)
{
#if defined(VARNEL_READS_STREAM_BUFFER)
    (void)byte;
    --file->_IO_read_ptr;
#else
    std::ungetc(byte, file);
#endif
}

// Moves the bytes the stream buffers to `to`, at most `most`, ending after a
// newline (only a whole line when whole_line_only); the stream then stands
// where fgets would leave it.  Reading glibc's read area directly, a buffered
// line costs a memchr and a memcpy, not a getc a byte (saves 881 instructions
// a line of bench/run.sh's workload); elsewhere every byte comes through getc.
inline buffered_piece take_buffered(FILE *file, char *to, size_t most, bool whole_line_only)
{
    size_t copied = 0;
    if (const size_t length = take_buffered_start(file, to, most, &copied))
        return {length, true};
    return take_buffered_rest(file, to, most, copied, whole_line_only);
}

} // namespace varnel

#endif
