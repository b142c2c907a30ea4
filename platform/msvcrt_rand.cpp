// The generator behind the Microsoft C runtime's rand(), given to native
// programs in place of the C library's, so that one seed paints one picture on
// both builds: state = state * 214013 + 2531011, rand() = bits 16 to 30 of the
// state (RAND_MAX 32767). One process-wide state, as in msvcrt.
#include <cstdint>

namespace {
uint32_t g_randState = 1;
}

extern "C" void srand(unsigned int seed) noexcept { g_randState = seed; }

extern "C" int rand(void) noexcept {
    g_randState = g_randState * 214013u + 2531011u;
    return static_cast<int>((g_randState >> 16) & 0x7FFFu);
}
