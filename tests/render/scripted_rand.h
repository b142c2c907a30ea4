// A stand-in for the C library's rand and srand, linked into the scripted
// test program in place of the generator the module normally draws from.
// It answers a script of values first, then a constant (or, with no constant,
// the msvcrt generator), and counts every draw.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace scripted {

// Values answered first, in order; clears the draw count.
void Script(std::initializer_list<int> values);
void Script(const std::vector<int>& values);
// After the script, every draw answers `value`; -1 goes back to the
// generator seeded by srand.
void AfterScript(int value);
// Draws made since the last Script.
uint64_t Draws();
// Called with every value drawn; null stops it.
void OnDraw(void (*hook)(int value));

}  // namespace scripted
