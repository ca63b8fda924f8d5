// The line reader's one reach into the C library's FILE: bytes taken
// straight from glibc's read buffer, and a byte read put back there.  Every
// other libc, and a build configured with -DVARNEL_PORTABLE_READ=ON (which CI
// builds and tests), reads every byte through getc and puts it back with
// ungetc, with the same results.
#ifndef VARNEL_STREAM_BUFFER_HPP
#define VARNEL_STREAM_BUFFER_HPP

#include "internal.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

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
// newline; the stream then stands where fgets would leave it.  Reading
// glibc's read area directly, a buffered line costs a memchr and a memcpy,
// not a getc a byte; elsewhere nothing is taken, and every byte comes through
// getc.
inline buffered_piece take_buffered(FILE *file, char *to, size_t most)
{
#if defined(VARNEL_READS_STREAM_BUFFER)
    const char *begin = file->_IO_read_ptr;
    const ptrdiff_t available = file->_IO_read_end - begin;
    if (available <= 0)
        return {0, false};
    const size_t limit = std::min(static_cast<size_t>(available), most);
    const void *newline = std::memchr(begin, '\n', limit);
    size_t length = limit;
    if (newline)
        length = static_cast<size_t>(static_cast<const char *>(newline) - begin) + 1;
    std::memcpy(to, begin, length);
    file->_IO_read_ptr += length;
    return {length, newline != nullptr};
#else
    (void)file;
    (void)to;
    (void)most;
    return {0, false};
#endif
}

// The bytes a short line may have for take_short_line.
constexpr size_t short_line_size = 128;

// take_buffered for the common line: a whole line among the next
// short_line_size bytes the stream buffers, moved to `to` (which has room for
// them); its length, or 0 when there is none or fewer bytes are buffered.
// Copied and searched by copy_line, with SSE2 without the calls of memchr
// and memcpy, so that the caller's path needs no frame.
inline size_t take_short_line(FILE *file, char *to)
{
#if defined(VARNEL_READS_STREAM_BUFFER)
    char *const begin = file->_IO_read_ptr;
    if (file->_IO_read_end - begin < static_cast<ptrdiff_t>(short_line_size))
        return 0;
    const size_t length = copy_line(begin, to, short_line_size);
    file->_IO_read_ptr = begin + length;
    return length;
#else
    (void)file;
    (void)to;
    return 0;
#endif
}

// ungetc of the byte that the last read of the stream gave.  glibc's read
// area still holds it: the stream steps back over it (and no longer stands
// at the end of the input), as ungetc would, without its call.  Elsewhere
// ungetc puts the byte back.
inline void put_back_byte(FILE *file, int byte)
{
#if defined(VARNEL_READS_STREAM_BUFFER)
    char *const at = file->_IO_read_ptr;
    if (at > file->_IO_read_base && static_cast<unsigned char>(at[-1]) == byte) {
        file->_IO_read_ptr = at - 1;
        file->_flags &= ~_IO_EOF_SEEN;
        return;
    }
#endif
    std::ungetc(byte, file);
}

} // namespace varnel

#endif
