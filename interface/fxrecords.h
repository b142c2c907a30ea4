// The host's records that cross the module boundary. Their byte positions are
// part of the interface with the host; the hostReserved bytes are the host's
// and are never read or written by the module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostlib/kvxfrm40.h"
#include "platform/win32.h"

struct PenParms;

// Pixel layout of both frames of a run.
enum FrameKind : int32_t {
    kFrameGray0 = 0,
    kFrameGray1 = 1,
    kFrameRgb = 3,
    kFrameInk = 4,  // ink amounts in bytes 0 to 2, a darkening amount in byte 3
};

// The host's 44-byte description of one colour in every frame layout.
struct FXColor {
    uint8_t hostReserved0[4];
    uint8_t gray;            // byte 4: gray frames
    uint8_t hostReserved5[3];
    uint8_t rgb[3];          // bytes 8-10: RGB pixel bytes 0-2
    uint8_t hostReserved11[3];
    uint8_t ink[4];          // bytes 14-17: four-channel pixel bytes 0-3
    uint8_t hostReserved18[26];
};
static_assert(sizeof(FXColor) == 44, "FXColor is 44 bytes");
static_assert(offsetof(FXColor, gray) == 4 && offsetof(FXColor, rgb) == 8 &&
                  offsetof(FXColor, ink) == 14,
              "FXColor byte positions");

// Host progress callback: nonzero asks the module to stop.
typedef int32_t(__cdecl* FXProgressProc)(int32_t done, int32_t total, int32_t flag);

// Optional sub-range of the host's progress bar.
struct FXProgressRange {
    int32_t start;
    int32_t end;
    int32_t total;  // the total reported to the callback
};

struct FXEffectRec {
    uint8_t hostReserved0[4];
    FXProgressProc progress;          // +4
    FXProgressRange* progressRange;   // +8, may be null
    uint8_t hostReserved12[20];
    FXColor activeColor;              // +32: dark strokes, sampler fallback
    FXColor alternateColor;           // +76: light strokes
    CFrame* source;                   // +120
    CFrame* destination;              // +124
    uint8_t hostReserved128[8];
    int32_t unitsScale;               // +136: pixels per unit of the length word
    int32_t frameKind;                // +140: a FrameKind
    uint8_t hostReserved144[24];
    int32_t left;                     // +168, destination rectangle, inclusive
    int32_t top;                      // +172
    int32_t right;                    // +176
    int32_t bottom;                   // +180
    PenParms* parms;                  // +184: the run's block, owned by the module
};

struct FXParmsRec {
    uint8_t hostReserved0[4];
    HWND hostWindow;                  // +4: parent of the panel
    uint8_t hostReserved8[96];
    int32_t unitsScale;               // +104
    uint8_t hostReserved108[8];
    PenParms* parms;                  // +116: the phase's block, owned by the module
    HFONT hostFont;                   // +120
    char fontFace[32];                // +124: ANSI, NUL-terminated
    uint16_t fontPointSize;           // +156
    uint8_t hostReserved158[2];
};

// What FXQuery code 2 points at.
struct FXParmsQuery {
    int32_t unitsScale;
    const char* text;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(FXEffectRec, progress) == 4, "FXEffectRec +4");
static_assert(offsetof(FXEffectRec, progressRange) == 8, "FXEffectRec +8");
static_assert(offsetof(FXEffectRec, activeColor) == 32, "FXEffectRec +32");
static_assert(offsetof(FXEffectRec, alternateColor) == 76, "FXEffectRec +76");
static_assert(offsetof(FXEffectRec, source) == 120, "FXEffectRec +120");
static_assert(offsetof(FXEffectRec, destination) == 124, "FXEffectRec +124");
static_assert(offsetof(FXEffectRec, unitsScale) == 136, "FXEffectRec +136");
static_assert(offsetof(FXEffectRec, frameKind) == 140, "FXEffectRec +140");
static_assert(offsetof(FXEffectRec, left) == 168, "FXEffectRec +168");
static_assert(offsetof(FXEffectRec, top) == 172, "FXEffectRec +172");
static_assert(offsetof(FXEffectRec, right) == 176, "FXEffectRec +176");
static_assert(offsetof(FXEffectRec, bottom) == 180, "FXEffectRec +180");
static_assert(offsetof(FXEffectRec, parms) == 184, "FXEffectRec +184");
static_assert(sizeof(FXEffectRec) == 188, "FXEffectRec size");

static_assert(offsetof(FXParmsRec, hostWindow) == 4, "FXParmsRec +4");
static_assert(offsetof(FXParmsRec, unitsScale) == 104, "FXParmsRec +104");
static_assert(offsetof(FXParmsRec, parms) == 116, "FXParmsRec +116");
static_assert(offsetof(FXParmsRec, hostFont) == 120, "FXParmsRec +120");
static_assert(offsetof(FXParmsRec, fontFace) == 124, "FXParmsRec +124");
static_assert(offsetof(FXParmsRec, fontPointSize) == 156, "FXParmsRec +156");
static_assert(sizeof(FXParmsRec) == 160, "FXParmsRec size");

static_assert(offsetof(FXProgressRange, end) == 4 && offsetof(FXProgressRange, total) == 8 &&
                  sizeof(FXProgressRange) == 12,
              "FXProgressRange layout");
static_assert(offsetof(FXParmsQuery, text) == 4 && sizeof(FXParmsQuery) == 8,
              "FXParmsQuery layout");
#endif
