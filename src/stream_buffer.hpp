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
    size_t length = std::min(static_cast<size_t>(available), most);
    const void *newline = std::memchr(begin, '\n', length);
    if (newline)
        length = static_cast<size_t>(static_cast<const char *>(newline) - begin) + 1;
    else if (whole_line_only)
        return {0, false};
    std::memcpy(to, begin, length);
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
