// The three pixel layouts the walkers are written for: how many bytes a pixel
// has, its gray level, and which bytes of a colour record it is painted with.
#pragma once

#include <cstdint>
#include <cstring>

#include "hostlib/kvxfrm40.h"
#include "interface/fxrecords.h"

// Frame kinds 0 and 1: one byte, which is the gray level.
struct GrayPixels {
    static constexpr int kBytes = 1;
    static int Level(const uint8_t* p) { return p[0]; }
    static const uint8_t* ColourBytes(const FXColor& colour) { return &colour.gray; }
    // Gray lines are addressed with the destination frame's own pixel size.
    static int32_t LineBytesPerPixel(const CFrame* frame) { return FrameBytesPerPixelOf(frame); }
    // A gray stroke is `count` bytes from byte x * bytesPerPixel of the line.
    static void Fill(uint8_t* at, int64_t count, const uint8_t* colour) {
        std::memset(at, colour[0], static_cast<size_t>(count));
    }
};

// Frame kind 3: three bytes; the gray level is the HSL lightness.
struct RgbPixels {
    static constexpr int kBytes = 3;
    static int Level(const uint8_t* p) {
        int hi = p[0], lo = p[0];
        if (p[1] > hi) hi = p[1];
        if (p[1] < lo) lo = p[1];
        if (p[2] > hi) hi = p[2];
        if (p[2] < lo) lo = p[2];
        return (hi + lo) >> 1;
    }
    static const uint8_t* ColourBytes(const FXColor& colour) { return colour.rgb; }
    static int32_t LineBytesPerPixel(const CFrame*) { return kBytes; }
    static void Fill(uint8_t* at, int64_t count, const uint8_t* colour) {
        for (int64_t i = 0; i < count; ++i, at += kBytes) std::memcpy(at, colour, kBytes);
    }
};

// Frame kind 4: ink amounts in bytes 0 to 2, inverted into light, and byte 3
// darkening all three in proportion; then the HSL lightness of the three.
struct InkPixels {
    static constexpr int kBytes = 4;
    static int Level(const uint8_t* p) {
        const int dark = p[3];
        int u0 = 255 - p[0], u1 = 255 - p[1], u2 = 255 - p[2];
        u0 -= (u0 * dark) >> 8;
        u1 -= (u1 * dark) >> 8;
        u2 -= (u2 * dark) >> 8;
        int hi = u0, lo = u0;
        if (u1 > hi) hi = u1;
        if (u1 < lo) lo = u1;
        if (u2 > hi) hi = u2;
        if (u2 < lo) lo = u2;
        return (hi + lo) >> 1;
    }
    static const uint8_t* ColourBytes(const FXColor& colour) { return colour.ink; }
    static int32_t LineBytesPerPixel(const CFrame*) { return kBytes; }
    static void Fill(uint8_t* at, int64_t count, const uint8_t* colour) {
        for (int64_t i = 0; i < count; ++i, at += kBytes) std::memcpy(at, colour, kBytes);
    }
};
