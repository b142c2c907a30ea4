/*
 * Reports a failed FUZZ_CHECK on stderr, then aborts, so control never returns.
 */
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_input.h"

void FuzzCheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}
