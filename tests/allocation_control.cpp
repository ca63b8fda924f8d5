// The wrappers behind allocation_control.hpp: the linker sends the library's
// calls here (--wrap), and __real_* reach the allocator the program uses
// (glibc's, or a sanitizer's), so leak checking goes on as usual.
#include "allocation_control.hpp"

#include <atomic>
#include <cstddef>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
char *__real_strdup(const char *text);
void __real_free(void *block);
}

namespace {

std::atomic<long> allocation_count{0};
std::atomic<long> free_count{0};
std::atomic<long> failing_allocation{0};
std::atomic<bool> injected{false};

// Counts one allocation; true when it is the one to refuse.
bool refuse_this_one()
{
    long number = ++allocation_count;
    if (number != failing_allocation.load())
        return false;
    injected = true;
    return true;
}

} // namespace

extern "C" {

void *__wrap_malloc(size_t size)
{
    return refuse_this_one() ? nullptr : __real_malloc(size);
}

void *__wrap_calloc(size_t count, size_t size)
{
    return refuse_this_one() ? nullptr : __real_calloc(count, size);
}

void *__wrap_realloc(void *block, size_t size)
{
    return refuse_this_one() ? nullptr : __real_realloc(block, size);
}

char *__wrap_strdup(const char *text)
{
    return refuse_this_one() ? nullptr : __real_strdup(text);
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
    injected = false;
    failing_allocation = n;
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
