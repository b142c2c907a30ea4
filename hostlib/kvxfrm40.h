// The host frame library, KVXFRM40.dll, as the module sees it: three imports
// and the one value of a frame object that the module reads. Nothing else of
// the library is known here.
#pragma once

#include <cstdint>
#include <cstring>

// The module reaches these through the import library made from
// kvxfrm40.def, which names them as the editor's library exports them. A
// library that defines them exports them under those names itself.
#if defined(_WIN32) && !defined(KVXFRM_BUILDING)
#define KVXFRM_API __declspec(dllimport)
#else
#define KVXFRM_API
#endif

// Access modes of CFrame::BuildLine.
enum : unsigned int { kFrameRead = 0, kFrameWrite = 1 };

// A host image buffer. The module only ever holds pointers to frames.
class CFrame {
public:
    // Address of pixel (x, y), with the pixels of that line next to each other.
    // Mode 0 reads, mode 1 writes; bytes stored through a mode-1 address
    // become the frame's pixels. May answer null.
    KVXFRM_API unsigned char* BuildLine(int x, int y, unsigned int mode, int* count);

    CFrame() = delete;
};

// Writes `value` with `places` decimals into `buffer` (20 bytes) and returns it.
KVXFRM_API char* FixedAscii(double value, char* buffer, int places);
// Reads a decimal text back.
KVXFRM_API double AsciiFixed(const char* text);

// The 32-bit value at byte 20 of a frame object: its bytes per pixel.
inline int32_t FrameBytesPerPixelOf(const CFrame* frame) {
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(frame) + 20, sizeof value);
    return value;
}
