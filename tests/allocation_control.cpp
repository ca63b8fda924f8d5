// The wrappers behind allocation_control.hpp: the linker sends the library's
// calls here (--wrap), and __real_* reach the allocator the program uses
// (glibc's, or a sanitizer's), so leak checking goes on as usual.
#include "allocation_control.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
char *__real_strdup(const char *text);
void __real_free(void *block);
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fmemopen(void *buffer, size_t size, const char *mode);
}

namespace {

std::atomic<long> allocation_count{0};
std::atomic<long> free_count{0};
std::atomic<long> point_count{0};
std::atomic<long> failing_point{0};
std::atomic<bool> injected{false};

// Counts one call that may be refused; true when it is the one to refuse.
bool refuse_this_one()
{
    long number = ++point_count;
    if (number != failing_point.load())
        return false;
    injected = true;
    return true;
}

// refuse_this_one for an allocation, which is counted as one.
bool refuse_this_allocation()
{
    ++allocation_count;
    return refuse_this_one();
}

} // namespace

extern "C" {

void *__wrap_malloc(size_t size)
{
    return refuse_this_allocation() ? nullptr : __real_malloc(size);
}

void *__wrap_calloc(size_t count, size_t size)
{
    return refuse_this_allocation() ? nullptr : __real_calloc(count, size);
}

void *__wrap_realloc(void *block, size_t size)
{
    return refuse_this_allocation() ? nullptr : __real_realloc(block, size);
}

char *__wrap_strdup(const char *text)
{
    return refuse_this_allocation() ? nullptr : __real_strdup(text);
}

// The C library allocates the FILE of every stream fopen opens, out of the
// wrappers' reach: refused as that allocation would be, with ENOMEM.  Not
// counted as an allocation (fclose is no free of the count).
FILE *__wrap_fopen(const char *path, const char *mode)
{
    if (refuse_this_one()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_fopen(path, mode);
}

// The same for a memory stream's FILE.
FILE *__wrap_fmemopen(void *buffer, size_t size, const char *mode)
{
    if (refuse_this_one()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_fmemopen(buffer, size, mode);
}

void __wrap_free(void *block)
{
    if (block)
        ++free_count;
    __real_free(block);
}

} // extern "C"

namespace varnel_test::allocations {

long allocated()
{
    return allocation_count;
}

long freed()
{
    return free_count;
}

void fail_nth(long n)
{
    allocation_count = 0;
    free_count = 0;
    point_count = 0;
    injected = false;
    failing_point = n;
}

bool failure_injected()
{
    return injected;
}

void reset()
{
    fail_nth(0);
}

} // namespace varnel_test::allocations
