// How many GDI and USER objects the process holds, for leak checks.
#pragma once

#include <windows.h>

#include <intrin.h>

namespace paneltest {

// One entry of the process's GDI handle table, as Wine lays it out (24 bytes;
// a live object has a nonzero type).
struct GdiHandleEntry {
    unsigned long long object;
    unsigned long owner;
    unsigned short unique;
    unsigned char type;
    unsigned char flags;
    unsigned long long user;
};
static_assert(sizeof(GdiHandleEntry) == 24, "GDI handle table entry");

// GetGuiResources when the system counts; Wine 8 answers 0 there, so the
// live entries of the GDI handle table that the process environment block
// points at (+0x94 on 32 bits) are counted instead. -1: no way to count.
inline long GdiObjectCount() {
    const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (counted != 0) return static_cast<long>(counted);
    const char* peb = reinterpret_cast<const char*>(__readfsdword(0x30));
    const GdiHandleEntry* table = *reinterpret_cast<GdiHandleEntry* const*>(peb + 0x94);
    if (!table) return -1;
    long live = 0;
    for (int i = 0; i < 0x10000; ++i) live += table[i].type != 0;
    return live;
}

// GetGuiResources' USER count; 0 where the system cannot count (Wine 8).
inline long UserObjectCount() {
    return static_cast<long>(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS));
}

}  // namespace paneltest
