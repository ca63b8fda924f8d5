// Control over the allocations the library makes, for the suites that link
// the library's objects with the linker's --wrap for malloc, calloc, realloc,
// strdup, free, fopen and fmemopen (the allocation suites in
// tests/CMakeLists.txt).
// The calls of every object linked into the test program are wrapped: the
// library's, and the test's own direct calls of these functions (which tests
// therefore avoid while counting); operator new and the calls made inside
// shared libraries are not.  fopen and fmemopen stand for the allocation of
// their FILE, which the C library makes out of reach: it may be refused, and
// is not counted.
#ifndef VARNEL_TEST_ALLOCATION_CONTROL_HPP
#define VARNEL_TEST_ALLOCATION_CONTROL_HPP

namespace varnel_test::allocations {

// Allocations (malloc, calloc, realloc, strdup) and frees the library made
// since the last reset.
long allocated();
long freed();

// Makes the n-th allocation or fopen from now fail (1 is the next one); 0
// makes none fail.  Counting starts anew.
void fail_nth(long n);

// True once the call chosen by fail_nth has been refused.
bool failure_injected();

void reset();

} // namespace varnel_test::allocations

#endif
