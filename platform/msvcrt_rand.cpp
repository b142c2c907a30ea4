// The generator behind the Microsoft C runtime's rand(), given to native
// programs in place of the C library's, so that one seed paints one picture on
// both builds: state = state * 214013 + 2531011, rand() = bits 16 to 30 of the
// state (RAND_MAX 32767). One state a thread, starting at 1, as msvcrt keeps
// it: a run seeded on one thread draws the same numbers whatever other
// threads draw at the same time.
#include <cstdint>

namespace {
thread_local uint32_t t_randState = 1;
}

extern "C" void srand(unsigned int seed) noexcept { t_randState = seed; }

extern "C" int rand(void) noexcept {
    t_randState = t_randState * 214013u + 2531011u;
    return static_cast<int>((t_randState >> 16) & 0x7FFFu);
}
