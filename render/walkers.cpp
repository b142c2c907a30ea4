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
        for (int64_t x = left; x <= right;) {
            // Reach: columns x to x + 1 + rand() % L, so up to L + 1 pixels,
            // clipped at the right edge.
            int64_t e = x + 1 + DrawReach(run);
            if (e > right) e = right;
            x += DrawStroke<Layout, 1, 0>(run, x, y, e - x + 1, paint);
        }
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
        for (int64_t y = top; y <= bottom;) {
            // Reach: rows y to y + 1 + rand() % L, so up to L + 1 pixels,
            // clipped at the bottom edge.
            int64_t e = y + 1 + DrawReach(run);
            if (e > bottom) e = bottom;
            y += DrawStroke<Layout, 0, 1>(run, x, y, e - y + 1, paint);
        }
    }
    StrokeRunEnd(&run);
    return 1;
}

namespace {

// Progress of the diagonal walkers: D + 3n of 4D before the n-th walk
// (counting from 0 over both passes), D = W + H.
struct DiagonalProgress {
    FXEffectRec* record;
    int64_t diagonals;
    int64_t reports;
};

bool DiagonalStop(DiagonalProgress* progress) {
    const int64_t d = progress->diagonals;
    const int64_t done = d + 3 * progress->reports++;
    return ReportProgress(progress->record, Wrap32(done), Wrap32(4 * d), 1) != 0;
}

}  // namespace

template <class Layout>
uint32_t WalkFalling(FXEffectRec* record, PenParms* parms) {
    if (!ToneAnalysis(record, parms)) return 0;
    StrokeRun run;
    if (!StrokeRunBegin(&run, record, parms)) return 0;

    const int64_t left = record->left, top = record->top;
    const int64_t right = record->right, bottom = record->bottom;
    DiagonalProgress progress{record, (right - left + 1) + (bottom - top + 1), 0};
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

    // First pass: one diagonal per column, from the top edge. The last
    // report is made even where the rectangle has no rows to walk.
    if (left <= right) {
        for (int64_t x0 = left; x0 <= right; ++x0) {
            if (DiagonalStop(&progress)) {
                StrokeRunEnd(&run);
                return 0;
            }
            if (top <= bottom) walk(x0, top);
        }
    }
    // Second pass: one diagonal per row, from the left edge. It begins with
    // the diagonal through (left, top) again, which the first pass began
    // with, and paints it anew with fresh draws.
    if (top <= bottom) {
        for (int64_t y0 = top; y0 <= bottom; ++y0) {
            if (DiagonalStop(&progress)) {
                StrokeRunEnd(&run);
                return 0;
            }
            if (left <= right) walk(left, y0);
        }
    }
    StrokeRunEnd(&run);
    return 1;
}

template <class Layout>
uint32_t WalkRising(FXEffectRec* record, PenParms* parms) {
    if (!ToneAnalysis(record, parms)) return 0;
    StrokeRun run;
    if (!StrokeRunBegin(&run, record, parms)) return 0;

    const int64_t left = record->left, top = record->top;
    const int64_t right = record->right, bottom = record->bottom;
    DiagonalProgress progress{record, (right - left + 1) + (bottom - top + 1), 0};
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

    // First pass: one diagonal per column, from the top edge, left to right
    // as for the falling strokes (not mirrored). It ends with the diagonal
    // through (right, top).
    if (left <= right) {
        for (int64_t x0 = left; x0 <= right; ++x0) {
            if (DiagonalStop(&progress)) {
                StrokeRunEnd(&run);
                return 0;
            }
            if (top <= bottom) walk(x0, top);
        }
    }
    // Second pass: one diagonal per row, from the right edge. It begins with
    // the diagonal through (right, top) again, right after the first pass
    // walked it, and paints it anew with fresh draws.
    if (top <= bottom) {
        for (int64_t y0 = top; y0 <= bottom; ++y0) {
            if (DiagonalStop(&progress)) {
                StrokeRunEnd(&run);
                return 0;
            }
            if (left <= right) walk(right, y0);
        }
    }
    StrokeRunEnd(&run);
    return 1;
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
