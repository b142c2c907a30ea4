// The three pixel layouts the walkers are written for: how many bytes a pixel
// has, its gray level, and which bytes of a colour record it is painted with.
#pragma once

#include <cstdint>
#include <cstring>

#include "hostlib/kvxfrm40.h"
#include "interface/fxrecords.h"

// The largest and smallest of a pixel's first three bytes, written so that
// loops over a line of pixels can be vectorised.
inline int Highest(const uint8_t* p) {
    const uint8_t ab = p[0] > p[1] ? p[0] : p[1];
    return ab > p[2] ? ab : p[2];
}
inline int Lowest(const uint8_t* p) {
    const uint8_t ab = p[0] < p[1] ? p[0] : p[1];
    return ab < p[2] ? ab : p[2];
}

// Frame kinds 0 and 1: one byte, which is the gray level.
struct GrayPixels {
    static constexpr int kBytes = 1;
    static int Level(const uint8_t* p) { return p[0]; }
    static const uint8_t* ColourBytes(const FXColor& colour) { return &colour.gray; }
    // Gray lines are addressed with the destination frame's own pixel size.
    static int32_t LineBytesPerPixel(const CFrame* frame) { return FrameBytesPerPixelOf(frame); }
    // A gray stroke is `count` bytes from byte x * bytesPerPixel of the line.
    // Strokes are short, so a plain loop beats a call of memset.
    static void Fill(uint8_t* at, int64_t count, const uint8_t* colour) {
        const uint8_t value = colour[0];
        for (int64_t i = 0; i < count; ++i) at[i] = value;
    }
};

// Frame kind 3: three bytes; the gray level is the HSL lightness.
struct RgbPixels {
    static constexpr int kBytes = 3;
    static int Level(const uint8_t* p) { return (Highest(p) + Lowest(p)) >> 1; }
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
    // Darkening u - (u * dark) / 256 never lowers a larger u below a smaller
    // one (each step of u adds at most one to the part taken away), so the
    // lightest and darkest of the three darkened values are those of the
    // lightest and darkest inks: two darkenings instead of three.
    static int Level(const uint8_t* p) {
        const int dark = p[3];
        const int light = 255 - Lowest(p), deep = 255 - Highest(p);
        return (light - ((light * dark) >> 8) + deep - ((deep * dark) >> 8)) >> 1;
    }
    static const uint8_t* ColourBytes(const FXColor& colour) { return colour.ink; }
    static int32_t LineBytesPerPixel(const CFrame*) { return kBytes; }
    static void Fill(uint8_t* at, int64_t count, const uint8_t* colour) {
        for (int64_t i = 0; i < count; ++i, at += kBytes) std::memcpy(at, colour, kBytes);
    }
};

// Strokes along a line are filled with whole 16-byte stores from a pattern,
// the colour repeated over 16 pixels (16, 48 or 64 bytes), which starts over
// at every pixel boundary that is a multiple of 16 bytes from the stroke's
// start.
template <class Layout>
struct FillPattern {
    static constexpr int32_t kBytes = 16 * Layout::kBytes;
    uint8_t bytes[kBytes];
};

template <class Layout>
inline void MakeFillPattern(const uint8_t* colour, FillPattern<Layout>* pattern) {
    for (int32_t at = 0; at < FillPattern<Layout>::kBytes; at += Layout::kBytes)
        std::memcpy(pattern->bytes + at, colour, Layout::kBytes);
}

// Fills `count` pixels from `at` with the pattern, in 16-byte stores that
// write up to 15 bytes past the stroke: only for a line of kBytes a pixel
// whose row has that many bytes left after the stroke, which the strokes
// after it paint over.
template <class Layout>
inline void FillWide(uint8_t* at, int32_t count, const FillPattern<Layout>& pattern) {
    const int32_t bytes = count * Layout::kBytes;
    int32_t from = 0;
    for (int32_t done = 0; done < bytes; done += 16) {
        std::memcpy(at + done, pattern.bytes + from, 16);
        from = from + 16 == FillPattern<Layout>::kBytes ? 0 : from + 16;
    }
}
