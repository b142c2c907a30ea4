/*
 * Gives out global-heap memory as a plain address; the handle is never kept, so BlockFree recovers
 * it from that address and needs the exact pointer BlockAlloc returned.
 */
#include "interface/blocks.h"

#include "platform/win32.h"

void* BlockAlloc(uint32_t bytes) {
    // The smallest multiple of 16 above the request: 1 to 16 bytes more.
    const size_t size = (static_cast<size_t>(bytes) + 16) / 16 * 16;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!handle) return nullptr;
    void* block = GlobalLock(handle);
    if (!block) GlobalFree(handle);
    return block;
}

void BlockFree(void* block) {
    if (!block) return;
    HGLOBAL handle = GlobalHandle(block);
    if (!handle) return;
    GlobalUnlock(handle);
    GlobalFree(handle);
}
