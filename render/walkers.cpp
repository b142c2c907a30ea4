#include "render/walkers.h"

#include "render/pixels.h"
#include "render/sampler.h"
#include "render/stroke.h"
#include "render/tone.h"

// Every walker runs the tone analysis, makes one sampler, walks its lines with
// a progress report before each, and releases the sampler on every return.
//
// When no sampler can be had the walker returns 0, as on a stop, without
// reading a source pixel or painting: FXApplyEffect then reports failure.
//
// Coordinates are carried in 64 bits so that rectangles reaching the int32
// limits do not wrap while walking; the rectangle's sizes and the progress
// figures are passed on as the int32 values the host's interfaces take.

namespace {

// The strokes of one row (step (1, 0)) or column (step (0, 1)) from (x, y)
// to `last` on that axis. Each stroke's reach is 1 + rand() % L pixels past
// its start, so up to L + 1 pixels, clipped at `last`.
template <class Layout, int kStepX, int kStepY, class Paint>
void WalkStraightLine(StrokeRun& run, int64_t x, int64_t y, int64_t last, Paint paint) {
    static_assert(kStepX + kStepY == 1 && kStepX * kStepY == 0, "a row or a column");
    int64_t& at = kStepX ? x : y;
    while (at <= last) {
        int64_t end = at + 1 + DrawReach(run);
        if (end > last) end = last;
        at += DrawStroke<Layout, kStepX, kStepY>(run, x, y, end - at + 1, paint);
    }
}

}  // namespace

template <class Layout>
uint32_t WalkHorizontal(FXEffectRec* record, PenParms* parms) {
    if (!ToneAnalysis(record, parms)) return 0;
    StrokeRun run;
    if (!StrokeRunBegin(&run, record, parms)) return 0;

    const int64_t left = record->left, top = record->top;
    const int64_t right = record->right, bottom = record->bottom;
    const int64_t width = right - left + 1;
    const int64_t height = bottom - top + 1;
    const int64_t bytesPerPixel = Layout::LineBytesPerPixel(record->destination);

    // One report per row: H + 3 (y - top) of 4H.
    for (int64_t y = top; y <= bottom; ++y) {
        if (ReportProgress(record, Wrap32(height + 3 * (y - top)), Wrap32(4 * height), 1)) {
            StrokeRunEnd(&run);
            return 0;
        }
        int count = Wrap32(width);
        // The line for (0, y) reaches every pixel of the row up to the right
        // edge. Without it the row is still walked, so that the draws and the
        // other rows stay as they would be, but nothing of it is painted.
        uint8_t* line = record->destination->BuildLine(0, static_cast<int32_t>(y),
                                                       kFrameWrite, &count);
        auto paint = [line, bytesPerPixel](int64_t x, int64_t, int64_t c, const uint8_t* colour) {
            if (line) Layout::Fill(line + x * bytesPerPixel, c, colour);
        };
        WalkStraightLine<Layout, 1, 0>(run, left, y, right, paint);
    }
    StrokeRunEnd(&run);
    return 1;
}

template <class Layout>
uint32_t WalkVertical(FXEffectRec* record, PenParms* parms) {
    if (!ToneAnalysis(record, parms)) return 0;
    StrokeRun run;
    if (!StrokeRunBegin(&run, record, parms)) return 0;

    const int64_t left = record->left, top = record->top;
    const int64_t right = record->right, bottom = record->bottom;
    const int64_t width = right - left + 1;
    CFrame* destination = record->destination;
    auto paint = [destination](int64_t x, int64_t y, int64_t c, const uint8_t* colour) {
        PaintPixels<Layout, 0, 1>(destination, x, y, c, colour);
    };

    // One report per column: W + 3 (x - left) of 4W.
    for (int64_t x = left; x <= right; ++x) {
        if (ReportProgress(record, Wrap32(width + 3 * (x - left)), Wrap32(4 * width), 1)) {
            StrokeRunEnd(&run);
            return 0;
        }
        WalkStraightLine<Layout, 0, 1>(run, x, top, bottom, paint);
    }
    StrokeRunEnd(&run);
    return 1;
}

namespace {

// The two passes that both diagonal directions make over a rectangle: first
// one diagonal per column, from (x0, top) for x0 = left to right; then one
// per row, from (rowStartX, y0) for y0 = top to bottom, rowStartX being the
// side edge the strokes start from. Before each walk, also where the walk is
// skipped because the rectangle has no rows or no columns, the progress
// report D + 3n of 4D, n counting the walks of both passes and D = W + H.
// Ends with the sampler released; 0 when a report asked to stop.
template <class WalkDiagonal>
uint32_t WalkTwoPasses(FXEffectRec* record, StrokeRun& run, int64_t rowStartX, WalkDiagonal walk) {
    const int64_t left = record->left, top = record->top;
    const int64_t right = record->right, bottom = record->bottom;
    const int64_t diagonals = (right - left + 1) + (bottom - top + 1);
    int64_t reports = 0;
    auto stop = [&] {
        const int64_t done = diagonals + 3 * reports++;
        if (ReportProgress(record, Wrap32(done), Wrap32(4 * diagonals), 1) == 0) return false;
        StrokeRunEnd(&run);
        return true;
    };

    if (left <= right) {
        for (int64_t x0 = left; x0 <= right; ++x0) {
            if (stop()) return 0;
            if (top <= bottom) walk(x0, top);
        }
    }
    if (top <= bottom) {
        for (int64_t y0 = top; y0 <= bottom; ++y0) {
            if (stop()) return 0;
            if (left <= right) walk(rowStartX, y0);
        }
    }
    StrokeRunEnd(&run);
    return 1;
}

}  // namespace

template <class Layout>
uint32_t WalkFalling(FXEffectRec* record, PenParms* parms) {
    if (!ToneAnalysis(record, parms)) return 0;
    StrokeRun run;
    if (!StrokeRunBegin(&run, record, parms)) return 0;

    const int64_t left = record->left;
    const int64_t right = record->right, bottom = record->bottom;
    CFrame* destination = record->destination;
    auto paint = [destination](int64_t x, int64_t y, int64_t c, const uint8_t* colour) {
        PaintPixels<Layout, 1, 1>(destination, x, y, c, colour);
    };
    // One diagonal from (x, y) on the top or left edge, down and to the right.
    auto walk = [&](int64_t x, int64_t y) {
        while (x <= right && y <= bottom) {
            // Length: rand() % L + 1, so at most L pixels, clipped at the
            // right and bottom edges.
            int64_t n = DrawReach(run) + 1;
            if (x + n > right) n = right - x + 1;
            if (y + n > bottom) n = bottom - y + 1;
            const int64_t c = DrawStroke<Layout, 1, 1>(run, x, y, n, paint);
            x += c;
            y += c;
        }
    };
    // The second pass starts on the left edge. It begins with the diagonal
    // through (left, top), the first pass's first walk, and paints it anew
    // with fresh draws.
    return WalkTwoPasses(record, run, left, walk);
}

template <class Layout>
uint32_t WalkRising(FXEffectRec* record, PenParms* parms) {
    if (!ToneAnalysis(record, parms)) return 0;
    StrokeRun run;
    if (!StrokeRunBegin(&run, record, parms)) return 0;

    const int64_t left = record->left;
    const int64_t right = record->right, bottom = record->bottom;
    CFrame* destination = record->destination;
    auto paint = [destination](int64_t x, int64_t y, int64_t c, const uint8_t* colour) {
        PaintPixels<Layout, -1, 1>(destination, x, y, c, colour);
    };
    // One diagonal from (x, y) on the top or right edge, down and to the left.
    auto walk = [&](int64_t x, int64_t y) {
        while (x >= left && y <= bottom) {
            // Length: rand() % L + 1, so at most L pixels, clipped at the
            // bottom and left edges.
            int64_t n = DrawReach(run) + 1;
            if (y + n > bottom) n = bottom - y + 1;
            if (x - n < left) n = x - left + 1;
            const int64_t c = DrawStroke<Layout, -1, 1>(run, x, y, n, paint);
            x -= c;
            y += c;
        }
    };
    // The first pass runs left to right as for the falling strokes (it is
    // not mirrored) and ends with the diagonal through (right, top). The
    // second pass starts on the right edge and begins with that diagonal
    // again, back to back, painting it anew with fresh draws.
    return WalkTwoPasses(record, run, right, walk);
}

template uint32_t WalkHorizontal<GrayPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkHorizontal<RgbPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkHorizontal<InkPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkVertical<GrayPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkVertical<RgbPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkVertical<InkPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkFalling<GrayPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkFalling<RgbPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkFalling<InkPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkRising<GrayPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkRising<RgbPixels>(FXEffectRec*, PenParms*);
template uint32_t WalkRising<InkPixels>(FXEffectRec*, PenParms*);
