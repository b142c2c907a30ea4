// Module blocks: memory from the system's global heap, movable and locked.
#pragma once

#include <cstdint>

// A locked movable block of at least `bytes` bytes (rounded up to the next
// multiple of 16 above it), not cleared; null when none could be had.
void* BlockAlloc(uint32_t bytes);
// Unlocks and frees a block from BlockAlloc; a null pointer does nothing.
void BlockFree(void* block);
