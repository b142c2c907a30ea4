// The stroke rule that all four directions share: read the pixels of a reach
// the caller has drawn, keep a running mean of their tone values that ends
// the stroke at the first pixel more than 16 away from it, and paint the whole
// stroke in one flat colour chosen against a random threshold.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hostlib/kvxfrm40.h"
#include "interface/fxrecords.h"
#include "interface/parms.h"
#include "render/sampler.h"

// What one walker call works with, from the sampler's creation to its release.
struct StrokeRun {
    FrameSampler* sampler;
    CFrame* destination;
    const uint8_t* tones;  // 256 tone values by gray level
    int32_t length;        // the stroke length, 0 taken as 1
    // rand() % length without a division (ReachOf): |length|, and
    // ceil(2^31 / |length|) for draws below `quickDraws`, which is 2^15 (all
    // of msvcrt's draws) when |length| is below 2^16 and 0 otherwise.
    uint32_t divisor;
    uint32_t reciprocal;
    uint32_t quickDraws;
    FXColor active;     // dark strokes
    FXColor alternate;  // light strokes
};

// Copies the colours and makes the sampler over the source and the rectangle,
// with the active colour as its fallback. False when no sampler could be had.
bool StrokeRunBegin(StrokeRun* run, FXEffectRec* record, PenParms* parms);
void StrokeRunEnd(StrokeRun* run);

// draw % L for a draw of rand (never negative), so the remainder is not
// either and a negative L draws like its absolute value (nor can the division
// overflow, even for L = -1 or INT32_MIN). For d < 2^15 and |L| < 2^16,
// floor(d / |L|) = floor(d * ceil(2^31 / |L|) / 2^31) exactly: the multiplier
// exceeds 2^31 / |L| by e / |L| with e < |L|, which adds d * e / 2^31 < 1 to
// a quotient whose remainder is at most |L| - 1 before the floor.
inline int32_t ReachOf(const StrokeRun& run, int draw) {
    if (static_cast<uint32_t>(draw) < run.quickDraws) {
        const uint32_t quotient = static_cast<uint32_t>(
            (static_cast<uint64_t>(static_cast<uint32_t>(draw)) * run.reciprocal) >> 31);
        return static_cast<int32_t>(static_cast<uint32_t>(draw) - quotient * run.divisor);
    }
    return draw % run.length;
}

// rand() % L: the reach draw of a stroke.
inline int32_t DrawReach(const StrokeRun& run) { return ReachOf(run, std::rand()); }

// |sum / count - tone| > 16 for the last pixel's tone value, without a
// division: with diff = sum - tone * count, the mean's distance is
// floor(diff / count), which lies outside -16 .. 16 exactly when
// diff + 16 * count, taken unsigned (negatives wrap above), is at least
// 33 * count. Sum is an unsigned type wide enough for 271 times the count.
template <class Sum>
inline bool LeavesTheMean(Sum sum, Sum count, uint32_t tone) {
    return sum + (16 - static_cast<Sum>(tone)) * count >= 33 * count;
}

// The threshold draw, rand() % 192 + 32, and the choice it makes: true (the
// active colour) when the mean sum / count lies below it, which is when the
// sum lies below threshold * count.
template <class Sum>
inline bool DrawDark(Sum sum, Sum count) {
    const Sum threshold = static_cast<Sum>(std::rand() % 192 + 32);
    return sum < threshold * count;
}

// The walkers read only pixels inside the rectangle, which pass both of a
// read's tests: the row is noted as the sampler's current row (SamplerEnterRow)
// and each pixel asked of the library straight away (ToneReader); a pixel the
// library cannot give still reads as the fallback colour.
inline void SamplerEnterRow(FrameSampler* sampler, int32_t y) { sampler->currentRow = y; }

// The tone values of source pixels on the sampler's current row, with what it
// needs at hand rather than behind the sampler, which every call into the
// library would make the compiler fetch again.
template <class Layout>
struct ToneReader {
    CFrame* frame;
    const uint8_t* fallback;
    const uint8_t* tones;

    explicit ToneReader(const StrokeRun& run)
        : frame(run.sampler->frame),
          fallback(FallbackBytes<Layout::kBytes>(run.sampler->fallback)),
          tones(run.tones) {}

    // The bytes of pixel (x, y).
    const uint8_t* Pixel(int32_t x, int32_t y) const {
        int count = 1;
        const uint8_t* pixel = frame->BuildLine(x, y, kFrameRead, &count);
        return pixel ? pixel : fallback;
    }
    uint32_t operator()(int32_t x, int32_t y) const { return tones[Layout::Level(Pixel(x, y))]; }
};

// Lets a walk name its coordinate type once: the stroke functions take it as
// given rather than deduce it from their arguments.
template <class T>
struct Given {
    using type = T;
};

// One stroke from (x, y), stepping (kStepX, kStepY) from pixel to pixel, over
// at most `reach` (at least 1) pixels, the reach having been drawn and clipped
// by the caller. Reads the pixels through the sampler until one's tone lies
// more than 16 from the running mean (that pixel still belongs to the stroke),
// draws the threshold (a mean below it takes the active colour, else the
// alternate) and hands the stroke to `paint(x, y, count, colourBytes)`.
// Returns the number of pixels the stroke took.
//
// Coord is int64_t, or int32_t where the walk has checked that every
// coordinate it reaches and 271 times the longest stroke fit. A stroke along
// a row (kStepY 0) reads on the sampler's current row: its walk enters the
// row first.
template <class Layout, int kStepX, int kStepY, class Coord = int64_t, class Paint>
inline Coord DrawStroke(StrokeRun& run, typename Given<Coord>::type x,
                        typename Given<Coord>::type y, typename Given<Coord>::type reach,
                        Paint paint) {
    using Sum = std::make_unsigned_t<Coord>;
    Sum sum = 0, count = 0;
    Coord px = x, py = y;
    const ToneReader<Layout> readTone(run);
    do {
        if (kStepY) SamplerEnterRow(run.sampler, static_cast<int32_t>(py));
        const uint32_t tone = readTone(static_cast<int32_t>(px), static_cast<int32_t>(py));
        sum += tone;
        ++count;
        if (LeavesTheMean(sum, count, tone)) break;
        px += kStepX;
        py += kStepY;
    } while (count < static_cast<Sum>(reach));

    const bool dark = DrawDark(sum, count);
    paint(x, y, static_cast<Coord>(count), Layout::ColourBytes(dark ? run.active : run.alternate));
    return static_cast<Coord>(count);
}

// The stroke rule over tone values already read, `reach` (1 or more) of them
// from `tones`: the number of values the stroke takes, and their sum.
inline int32_t StrokeEndPlain(const uint8_t* tones, int32_t reach, uint32_t* sum) {
    uint32_t s = 0, count = 0;
    do {
        const uint32_t tone = tones[count];
        s += tone;
        ++count;
        if (LeavesTheMean(s, count, tone)) break;
    } while (count < static_cast<uint32_t>(reach));
    *sum = s;
    return static_cast<int32_t>(count);
}

// Reaches up to this many tone values have a branch-free stroke end.
constexpr int32_t kStrokeWindow = 16;

// The 16 bytes from kFirstBytes + 16 - n are n bytes of 0xFF, then zeros: a
// mask that keeps the first n of 16 (n from 0 to 16).
inline constexpr uint8_t kFirstBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// StrokeEndPlain for a reach of 1 to kStrokeWindow, 16 bytes being readable
// from `tones`, without a branch that depends on the tones: the running sums
// of all 16 values in 16-bit lanes, the deviation test on every lane at once
// as a mask, the reach as a stop bit after it, and the lowest set bit giving
// the stroke's length.
inline int32_t StrokeEndWindow(const uint8_t* tones, int32_t reach, uint32_t* sum) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tones));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);  // tones 0 to 7
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);  // tones 8 to 15
    auto runningSums = [](__m128i v) {
        v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
        return _mm_add_epi16(v, _mm_slli_si128(v, 8));
    };
    const __m128i sumsLow = runningSums(low);
    const __m128i lowTotal = _mm_unpackhi_epi64(_mm_shufflehi_epi16(sumsLow, 0xFF),
                                                _mm_shufflehi_epi16(sumsLow, 0xFF));
    const __m128i sumsHigh = _mm_add_epi16(runningSums(high), lowTotal);
    // Per lane with count c: sum - (tone - 16) * c, from -239c to 271c, and
    // 33c; as unsigned 16-bit values the test of LeavesTheMean holds as is.
    const __m128i countsLow = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    const __m128i countsHigh = _mm_setr_epi16(9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i sixteen = _mm_set1_epi16(16), thirtyThree = _mm_set1_epi16(33);
    auto leaves = [&](__m128i sums, __m128i values, __m128i counts) {
        const __m128i diff = _mm_sub_epi16(sums, _mm_mullo_epi16(_mm_sub_epi16(values, sixteen), counts));
        // 33c <= diff, unsigned: the saturating difference 33c - diff is 0.
        return _mm_cmpeq_epi16(_mm_subs_epu16(_mm_mullo_epi16(counts, thirtyThree), diff), zero);
    };
    const uint32_t stops =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(
            leaves(sumsLow, low, countsLow), leaves(sumsHigh, high, countsHigh)))) |
        (1u << (reach - 1));
    const int32_t count = __builtin_ctz(stops) + 1;
    // The sum of the first `count` tones, taken in the registers (a store of
    // the running sums and a load of one of them would wait on the store):
    // the bytes before the count kept, their sum by psadbw in two halves.
    const __m128i taken = _mm_and_si128(
        bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstBytes + 16 - count)));
    const __m128i halves = _mm_sad_epu8(taken, zero);
    *sum = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_unpackhi_epi64(halves, halves))));
    return count;
#else
    return StrokeEndPlain(tones, reach, sum);
#endif
}

// Paints `count` destination pixels from (x, y), stepping (kStepX, kStepY),
// each through its own frame-library call with a count of 1. A pixel the
// library gives no address for is skipped; the others are painted all the
// same and the walk goes on unchanged.
template <class Layout, int kStepX, int kStepY, class Coord>
inline void PaintPixels(CFrame* destination, Coord x, Coord y, Coord count, const uint8_t* colour) {
    for (Coord k = 0; k < count; ++k, x += kStepX, y += kStepY) {
        int pixelCount = 1;
        uint8_t* pixel = destination->BuildLine(static_cast<int32_t>(x),
                                                static_cast<int32_t>(y), kFrameWrite,
                                                &pixelCount);
        if (pixel) std::memcpy(pixel, colour, Layout::kBytes);
    }
}
