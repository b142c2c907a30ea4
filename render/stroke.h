// The stroke rule that all four directions share: read the pixels of a reach
// the caller has drawn, keep a running mean of their tone values that ends
// the stroke at the first pixel more than 16 away from it, and paint the whole
// stroke in one flat colour chosen against a random threshold.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    FXColor active;        // dark strokes
    FXColor alternate;     // light strokes
};

// Copies the colours and makes the sampler over the source and the rectangle,
// with the active colour as its fallback. False when no sampler could be had.
bool StrokeRunBegin(StrokeRun* run, FXEffectRec* record, PenParms* parms);
void StrokeRunEnd(StrokeRun* run);

// rand() % L. The draw is never negative, so the remainder is not either and
// a negative L draws like its absolute value (nor can the division overflow,
// even for L = -1 or INT32_MIN). Widened for reach ends near the int32 limits.
inline int64_t DrawReach(const StrokeRun& run) {
    return static_cast<int64_t>(std::rand() % run.length);
}

// One stroke from (x, y), stepping (kStepX, kStepY) from pixel to pixel, over
// at most `reach` (at least 1) pixels, the reach having been drawn and clipped
// by the caller. Reads the pixels through the sampler until one's tone lies
// more than 16 from the running mean (that pixel still belongs to the stroke),
// draws the threshold (a mean below it takes the active colour, else the
// alternate) and hands the stroke to `paint(x, y, count, colourBytes)`.
// Returns the number of pixels the stroke took.
template <class Layout, int kStepX, int kStepY, class Paint>
inline int64_t DrawStroke(StrokeRun& run, int64_t x, int64_t y, int64_t reach, Paint paint) {
    uint64_t sum = 0;
    int64_t count = 0;
    int64_t px = x, py = y;
    do {
        bool fromFrame;
        const uint8_t* pixel = SamplerPixel<Layout::kBytes>(
            run.sampler, static_cast<int32_t>(px), static_cast<int32_t>(py), &fromFrame);
        const uint32_t tone = run.tones[Layout::Level(pixel)];
        sum += tone;
        ++count;
        // |sum / count - tone| > 16, without a division per pixel: with
        // diff = sum - tone * count, the mean's distance is floor(diff / count),
        // which lies outside -16 .. 16 exactly when diff + 16 * count, taken
        // unsigned (negatives wrap above), is at least 33 * count.
        const int64_t n = count;
        const int64_t shifted = static_cast<int64_t>(sum) + (16 - static_cast<int64_t>(tone)) * n;
        if (static_cast<uint64_t>(shifted) >= static_cast<uint64_t>(33 * n)) break;
        px += kStepX;
        py += kStepY;
    } while (count < reach);

    // The mean sum / count lies below the threshold exactly when the sum lies
    // below threshold * count.
    const uint64_t threshold = static_cast<uint64_t>(std::rand() % 192 + 32);
    const bool dark = sum < threshold * static_cast<uint64_t>(count);
    const FXColor& colour = dark ? run.active : run.alternate;
    paint(x, y, count, Layout::ColourBytes(colour));
    return count;
}

// Paints `count` destination pixels from (x, y), stepping (kStepX, kStepY),
// each through its own frame-library call with a count of 1. A pixel the
// library gives no address for is skipped; the others are painted all the
// same and the walk goes on unchanged.
template <class Layout, int kStepX, int kStepY>
inline void PaintPixels(CFrame* destination, int64_t x, int64_t y, int64_t count,
                        const uint8_t* colour) {
    for (int64_t k = 0; k < count; ++k, x += kStepX, y += kStepY) {
        int pixelCount = 1;
        uint8_t* pixel = destination->BuildLine(static_cast<int32_t>(x),
                                                static_cast<int32_t>(y), kFrameWrite,
                                                &pixelCount);
        if (pixel) std::memcpy(pixel, colour, Layout::kBytes);
    }
}
