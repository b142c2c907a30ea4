// The three pixel layouts the walkers are written for: how many bytes a pixel
// has, its gray level, and which bytes of a colour record it is painted with.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The levels of 16 pixels in a row, for the tone analysis: the address
    // of the first, the others following it at every kLevelStride-th byte,
    // in `block` (48 bytes) or in the line itself. Here the bytes themselves.
    static constexpr int kLevelStride = 1;
    static const uint8_t* LevelBlock(const uint8_t* p, uint8_t*) { return p; }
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
    // Levels of 16 pixels in a row (LevelBlock), every third byte of the
    // block: with SSE2 the largest and smallest of the bytes at every
    // position and the two after it, and their halved sum at every position,
    // of which every third is a pixel's level.
    static constexpr int kLevelStride = 3;
    static const uint8_t* LevelBlock(const uint8_t* p, uint8_t* block) {
#if defined(__SSE2__)
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        // The same register one and two bytes on, the next one's first
        // bytes shifted in (c's last pixel lies within it).
        const __m128i a1 = _mm_or_si128(_mm_srli_si128(a, 1), _mm_slli_si128(b, 15));
        const __m128i a2 = _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14));
        const __m128i b1 = _mm_or_si128(_mm_srli_si128(b, 1), _mm_slli_si128(c, 15));
        const __m128i b2 = _mm_or_si128(_mm_srli_si128(b, 2), _mm_slli_si128(c, 14));
        const __m128i c1 = _mm_srli_si128(c, 1), c2 = _mm_srli_si128(c, 2);
        auto halved = [](__m128i x, __m128i x1, __m128i x2) {
            const __m128i high = _mm_max_epu8(_mm_max_epu8(x, x1), x2);
            const __m128i low = _mm_min_epu8(_mm_min_epu8(x, x1), x2);
            // (high + low) >> 1: the rounded-up average less the odd bit.
            return _mm_sub_epi8(_mm_avg_epu8(high, low),
                                _mm_and_si128(_mm_xor_si128(high, low), _mm_set1_epi8(1)));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block), halved(a, a1, a2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16), halved(b, b1, b2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 32), halved(c, c1, c2));
#else
        for (int32_t k = 0; k < 16; ++k) block[3 * k] = static_cast<uint8_t>(Level(p + 3 * k));
#endif
        return block;
    }
#if defined(__SSE2__)
    // Levels of eight pixels held four bytes apart, from their bytes 0 and 1
    // (`low`) and 2 and 3 (`high`) in 16-bit lanes (SlotLevels): the largest
    // and smallest of bytes 0 to 2, taken in the low byte of each lane.
    static __m128i WordLevels(__m128i low, __m128i high) {
        const __m128i byte1 = _mm_srli_epi16(low, 8), lowByte = _mm_set1_epi16(0xFF);
        const __m128i most = _mm_max_epu8(_mm_max_epu8(low, byte1), high);
        const __m128i least = _mm_min_epu8(_mm_min_epu8(low, byte1), high);
        return _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(most, lowByte), _mm_and_si128(least, lowByte)), 1);
    }
#endif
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
    // Levels of 16 pixels in a row (LevelBlock), as SlotLevels works them out.
    static constexpr int kLevelStride = 1;
    static const uint8_t* LevelBlock(const uint8_t* p, uint8_t* block);
#if defined(__SSE2__)
    // As RgbPixels::WordLevels. The lightest and darkest inks inverted are
    // 255 less the smallest and largest of bytes 0 to 2. (u * dark) >> 8 is
    // the high half of u times dark * 256, which is `high` with byte 2
    // cleared.
    static __m128i WordLevels(__m128i low, __m128i high) {
        const __m128i byte1 = _mm_srli_epi16(low, 8), lowByte = _mm_set1_epi16(0xFF);
        const __m128i light = _mm_andnot_si128(_mm_min_epu8(_mm_min_epu8(low, byte1), high), lowByte);
        const __m128i deep = _mm_andnot_si128(_mm_max_epu8(_mm_max_epu8(low, byte1), high), lowByte);
        const __m128i dark = _mm_andnot_si128(lowByte, high);
        auto darken = [dark](__m128i u) { return _mm_sub_epi16(u, _mm_mulhi_epu16(u, dark)); };
        return _mm_srli_epi16(_mm_add_epi16(darken(light), darken(deep)), 1);
    }
#endif
    static const uint8_t* ColourBytes(const FXColor& colour) { return colour.ink; }
    static int32_t LineBytesPerPixel(const CFrame*) { return kBytes; }
    static void Fill(uint8_t* at, int64_t count, const uint8_t* colour) {
        for (int64_t i = 0; i < count; ++i, at += kBytes) std::memcpy(at, colour, kBytes);
    }
};

// The levels of `count` pixels held four bytes apart: RGB pixels copied into
// four-byte slots, or four-channel pixels as they are. 16 at a time where SSE2
// is at hand: each eight pixels' first and second halves gathered into 16-bit
// lanes of their own, from which each layout's WordLevels gives eight.
template <class Layout>
inline void SlotLevels(const uint8_t* slots, int32_t count, uint8_t* levels) {
    static_assert(Layout::kBytes >= 3, "three or four bytes a pixel");
    int32_t i = 0;
#if defined(__SSE2__)
    auto eight = [](const uint8_t* at) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
        // Halves of pixels 0, 4, 1, 5 and 2, 6, 3, 7; then 0, 2, 4, 6 and
        // 1, 3, 5, 7; then all eight in order, first halves and second.
        const __m128i u = _mm_unpacklo_epi16(a, b), v = _mm_unpackhi_epi16(a, b);
        const __m128i even = _mm_unpacklo_epi16(u, v), odd = _mm_unpackhi_epi16(u, v);
        return Layout::WordLevels(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd));
    };
    for (; i + 16 <= count; i += 16, slots += 64)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), _mm_packus_epi16(eight(slots), eight(slots + 32)));
#endif
    for (; i < count; ++i, slots += 4) levels[i] = static_cast<uint8_t>(Layout::Level(slots));
}

inline const uint8_t* InkPixels::LevelBlock(const uint8_t* p, uint8_t* block) {
    SlotLevels<InkPixels>(p, 16, block);
    return block;
}

// Tone values in place of the `count` levels at `values`, by `table`. Written
// to stay scalar: the compiler's vector form of the lookups, which SSE2
// cannot gather, is slower.
inline void LevelsToTones(const uint8_t* table, uint8_t* values, int32_t count) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t four;
        std::memcpy(&four, values + i, sizeof four);
        values[i] = table[four & 0xFF];
        values[i + 1] = table[(four >> 8) & 0xFF];
        values[i + 2] = table[(four >> 16) & 0xFF];
        values[i + 3] = table[four >> 24];
    }
    for (; i < count; ++i) values[i] = table[values[i]];
}

// Strokes along a line are filled with whole stores of a pattern, the
// colour repeated over 16 pixels (16, 48 or 64 bytes).
template <class Layout>
struct FillPattern {
    uint8_t bytes[16 * Layout::kBytes];
};

template <class Layout>
inline void MakeFillPattern(const uint8_t* colour, FillPattern<Layout>* pattern) {
    for (int32_t at = 0; at < 16; ++at)
        std::memcpy(pattern->bytes + at * Layout::kBytes, colour, Layout::kBytes);
}

// Fills `count` pixels from `at` with the pattern, 16 pixels a store, so up
// to 15 pixels past the stroke are written too: only where the line has them
// to spare and the strokes after this one paint them over.
template <class Layout>
inline void FillWide(uint8_t* at, int32_t count, const FillPattern<Layout>& pattern) {
    for (int32_t done = 0; done < count; done += 16)
        std::memcpy(at + done * Layout::kBytes, pattern.bytes, sizeof pattern.bytes);
}
