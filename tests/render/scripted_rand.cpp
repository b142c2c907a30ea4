// Defining rand and srand here, in the program itself, takes the place of
// the generator the module would otherwise draw from: the platform library's
// on the native build, msvcrt's import on the win32 build. The product code
// is linked unchanged.
#include "scripted_rand.h"

#include <cstddef>
#include <vector>

#if defined(_WIN32)
#define SCRIPTED_NOEXCEPT
#else
#define SCRIPTED_NOEXCEPT noexcept
#endif

namespace {
std::vector<int> g_script;
size_t g_next = 0;
int g_after = -1;
uint64_t g_draws = 0;
uint32_t g_state = 1;
void (*g_onDraw)(int) = nullptr;

int Drawn(int value) {
    if (g_onDraw) g_onDraw(value);
    return value;
}
}  // namespace

namespace scripted {

void Script(std::initializer_list<int> values) {
    g_script.assign(values);
    g_next = 0;
    g_draws = 0;
}

void Script(const std::vector<int>& values) {
    g_script = values;
    g_next = 0;
    g_draws = 0;
}

void AfterScript(int value) { g_after = value; }

uint64_t Draws() { return g_draws; }

void OnDraw(void (*hook)(int value)) { g_onDraw = hook; }

}  // namespace scripted

extern "C" void srand(unsigned int seed) SCRIPTED_NOEXCEPT { g_state = seed; }

extern "C" int rand(void) SCRIPTED_NOEXCEPT {
    ++g_draws;
    if (g_next < g_script.size()) return Drawn(g_script[g_next++]);
    if (g_after >= 0) return Drawn(g_after);
    g_state = g_state * 214013u + 2531011u;
    return Drawn(static_cast<int>((g_state >> 16) & 0x7FFFu));
}
