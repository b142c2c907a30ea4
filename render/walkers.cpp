#include "render/walkers.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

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
// Walks are written once over a coordinate type. Rectangles of up to 2^22
// pixels a side whose edges keep clear of the int32 limits are walked in
// 32-bit arithmetic, which the 32-bit DLL pays far less for; others in 64
// bits, so that they do not wrap while walking. The rectangle's sizes and the
// progress figures are formed in 64 bits either way and passed on as the
// int32 values the host's interfaces take.

namespace {

// In 32 bits every coordinate a walk reaches (one past an edge at most), the
// distance to an edge, and 271 times a stroke's length (LeavesTheMean) fit.
bool WalkableIn32Bits(const FXEffectRec& r) {
    constexpr int64_t kLongestSide = int64_t{1} << 22;
    return r.left > INT32_MIN && r.top > INT32_MIN && r.right < INT32_MAX && r.bottom < INT32_MAX &&
           int64_t{r.right} - r.left < kLongestSide && int64_t{r.bottom} - r.top < kLongestSide;
}

// The frame of every walker: the tone analysis, the stroke run with its
// sampler, `walk(run, origin)` with an origin of 0 in the coordinate type to
// walk in, answering 1 when done and 0 on a stop, and the sampler's release.
template <class Walk>
uint32_t RunWalker(FXEffectRec* record, PenParms* parms, Walk walk) {
    if (!ToneAnalysis(record, parms)) return 0;
    StrokeRun run;
    if (!StrokeRunBegin(&run, record, parms)) return 0;
    const uint32_t result = WalkableIn32Bits(*record) ? walk(run, int32_t{0}) : walk(run, int64_t{0});
    StrokeRunEnd(&run);
    return result;
}

// The strokes of one row (step (1, 0)) or column (step (0, 1)) from (x, y)
// to `last` on that axis, each read and painted before the next is drawn.
// Each stroke's reach is 1 + rand() % L pixels past its start, so up to
// L + 1 pixels, clipped at `last`.
template <class Layout, int kStepX, int kStepY, class Coord, class Paint>
void WalkStraightLine(StrokeRun& run, Coord x, Coord y, Coord last, Paint paint) {
    static_assert(kStepX + kStepY == 1 && kStepX * kStepY == 0, "a row or a column");
    Coord& at = kStepX ? x : y;
    while (at <= last) {
        const Coord draw = static_cast<Coord>(DrawReach(run));
        const Coord room = last - at;  // pixels after the first
        const Coord reach = draw < room ? draw + 2 : room + 1;
        at += DrawStroke<Layout, kStepX, kStepY, Coord>(run, x, y, reach, paint);
    }
}

// A row's tone values are read ahead into a buffer of this many, with room
// after them for the last window of a stroke end.
constexpr int32_t kRowTones = 512;

// The tone values of columns base + from to base + end - 1 of row y, read in
// that order, into tones[from] to tones[end - 1]. Gray pixels are looked up
// as they come; the others are copied into four-byte slots first, whose
// levels are then worked out in blocks (SlotLevels).
template <class Layout>
void ReadTones(const ToneReader<Layout>& read, int32_t base, int32_t from, int32_t end, int32_t y,
               uint8_t* tones) {
    if constexpr (Layout::kBytes == 1) {
        for (int32_t i = from; i < end; ++i) tones[i] = read.tones[*read.Pixel(base + i, y)];
    } else {
        uint8_t slots[kRowTones * 4];
        for (int32_t i = from; i < end; ++i)
            std::memcpy(slots + 4 * (i - from), read.Pixel(base + i, y), Layout::kBytes);
        SlotLevels<Layout>(slots, end - from, tones + from);
        LevelsToTones(read.tones, tones + from, end - from);
    }
}

// The strokes of row y, the row entered, cut from its tone values read ahead
// into `tones`. Reading ahead keeps the frame-library calls and their order:
// every pixel of the row is read once, from the left, and painting goes into
// the destination line already asked for, not through the library. Needs
// every reach (at most |L| + 1) to fit the buffer. `wide`: the line has
// Layout::kBytes a pixel, so a stroke may be filled 16 pixels a store where
// the pixels overrun have been read already (the source may be the
// destination) and are painted over by the strokes after it.
template <class Layout>
void WalkRowFromTones(StrokeRun& run, int32_t left, int32_t right, int32_t y, uint8_t* line,
                      int32_t bytesPerPixel, bool wide, const FillPattern<Layout> patterns[2],
                      uint8_t (&tones)[kRowTones + kStrokeWindow]) {
    const ToneReader<Layout> readTone(run);
    int32_t base = left, filled = 0;  // tones[i] is that of column base + i, i < filled
    for (int32_t x = left; x <= right;) {
        const int32_t draw = DrawReach(run);
        const int32_t room = right - x;
        const int32_t reach = draw < room ? draw + 2 : room + 1;
        if (x + reach > base + filled) {
            const int32_t kept = base + filled - x;
            std::memmove(tones, tones + (x - base), static_cast<size_t>(kept));
            base = x;
            filled = kept;
            const int32_t end = std::min(right - base + 1, kRowTones);
            ReadTones(readTone, base, filled, end, y, tones);
            filled = end;
        }
        const uint8_t* from = tones + (x - base);
        uint32_t sum;
        const int32_t count = reach <= kStrokeWindow ? StrokeEndWindow(from, reach, &sum)
                                                     : StrokeEndPlain(from, reach, &sum);
        const bool dark = DrawDark(sum, static_cast<uint32_t>(count));
        if (line) {
            uint8_t* to = line + static_cast<ptrdiff_t>(x) * bytesPerPixel;
            if (wide && x + ((count + 15) & ~15) <= base + filled)
                FillWide(to, count, patterns[dark ? 1 : 0]);
            else
                Layout::Fill(to, count, Layout::ColourBytes(dark ? run.active : run.alternate));
        }
        x += count;
    }
}

}  // namespace

template <class Layout>
uint32_t WalkHorizontal(FXEffectRec* record, PenParms* parms) {
    return RunWalker(record, parms, [record](StrokeRun& run, auto origin) -> uint32_t {
        using Coord = decltype(origin);
        const Coord left = record->left, top = record->top;
        const Coord right = record->right, bottom = record->bottom;
        const int64_t width = int64_t{right} - left + 1;
        const int64_t height = int64_t{bottom} - top + 1;
        const int32_t bytesPerPixel = Layout::LineBytesPerPixel(run.destination);
        FillPattern<Layout> patterns[2];  // alternate, active
        MakeFillPattern(Layout::ColourBytes(run.alternate), &patterns[0]);
        MakeFillPattern(Layout::ColourBytes(run.active), &patterns[1]);
        uint8_t tones[kRowTones + kStrokeWindow] = {};

        // One report per row: H + 3 (y - top) of 4H.
        for (Coord y = top; y <= bottom; ++y) {
            if (ReportProgress(record, Wrap32(height + 3 * (int64_t{y} - top)), Wrap32(4 * height), 1))
                return 0;
            int count = Wrap32(width);
            // The line for (0, y) reaches every pixel of the row up to the
            // right edge. Without it the row is still walked, so that the
            // draws and the other rows stay as they would be, but nothing of
            // it is painted.
            uint8_t* line = run.destination->BuildLine(0, static_cast<int32_t>(y), kFrameWrite, &count);
            SamplerEnterRow(run.sampler, static_cast<int32_t>(y));
            if constexpr (std::is_same_v<Coord, int32_t>) {
                if (run.divisor < static_cast<uint32_t>(kRowTones)) {
                    WalkRowFromTones<Layout>(run, left, right, y, line, bytesPerPixel,
                                             bytesPerPixel == Layout::kBytes, patterns, tones);
                    continue;
                }
            }
            auto paint = [line, bytesPerPixel](Coord x, Coord, Coord c, const uint8_t* colour) {
                if (line)
                    Layout::Fill(line + static_cast<ptrdiff_t>(x) * bytesPerPixel, static_cast<int64_t>(c),
                                 colour);
            };
            WalkStraightLine<Layout, 1, 0>(run, left, y, right, paint);
        }
        return 1;
    });
}

template <class Layout>
uint32_t WalkVertical(FXEffectRec* record, PenParms* parms) {
    return RunWalker(record, parms, [record](StrokeRun& run, auto origin) -> uint32_t {
        using Coord = decltype(origin);
        const Coord left = record->left, top = record->top;
        const Coord right = record->right, bottom = record->bottom;
        const int64_t width = int64_t{right} - left + 1;
        CFrame* destination = run.destination;
        auto paint = [destination](Coord x, Coord y, Coord c, const uint8_t* colour) {
            PaintPixels<Layout, 0, 1>(destination, x, y, c, colour);
        };

        // One report per column: W + 3 (x - left) of 4W.
        for (Coord x = left; x <= right; ++x) {
            if (ReportProgress(record, Wrap32(width + 3 * (int64_t{x} - left)), Wrap32(4 * width), 1))
                return 0;
            WalkStraightLine<Layout, 0, 1>(run, x, top, bottom, paint);
        }
        return 1;
    });
}

namespace {

// The two passes that both diagonal directions make over a rectangle: first
// one diagonal per column, from (x0, top) for x0 = left to right; then one
// per row, from (rowStartX, y0) for y0 = top to bottom, rowStartX being the
// side edge the strokes start from. Before each walk, also where the walk is
// skipped because the rectangle has no rows or no columns, the progress
// report D + 3n of 4D, n counting the walks of both passes and D = W + H.
// 0 when a report asked to stop.
template <class Coord, class WalkDiagonal>
uint32_t WalkTwoPasses(const FXEffectRec* record, Coord rowStartX, WalkDiagonal walk) {
    const Coord left = record->left, top = record->top;
    const Coord right = record->right, bottom = record->bottom;
    const int64_t diagonals = (int64_t{right} - left + 1) + (int64_t{bottom} - top + 1);
    int64_t reports = 0;
    auto stop = [&] {
        const int64_t done = diagonals + 3 * reports++;
        return ReportProgress(record, Wrap32(done), Wrap32(4 * diagonals), 1) != 0;
    };

    if (left <= right) {
        for (Coord x0 = left; x0 <= right; ++x0) {
            if (stop()) return 0;
            if (top <= bottom) walk(x0, top);
        }
    }
    if (top <= bottom) {
        for (Coord y0 = top; y0 <= bottom; ++y0) {
            if (stop()) return 0;
            if (left <= right) walk(rowStartX, y0);
        }
    }
    return 1;
}

// Both diagonal directions: strokes walked down and kStepX across, 1 for the
// falling strokes (down and to the right, from the top and left edges) and
// -1 for the rising ones (each walked from its top-right end down and to the
// left, from the top and right edges).
template <class Layout, int kStepX>
uint32_t WalkDiagonals(FXEffectRec* record, PenParms* parms) {
    return RunWalker(record, parms, [record](StrokeRun& run, auto origin) -> uint32_t {
        using Coord = decltype(origin);
        const Coord left = record->left;
        const Coord right = record->right, bottom = record->bottom;
        CFrame* destination = run.destination;
        auto paint = [destination](Coord x, Coord y, Coord c, const uint8_t* colour) {
            PaintPixels<Layout, kStepX, 1>(destination, x, y, c, colour);
        };
        // One diagonal from (x, y) until it passes the bottom edge or the side
        // edge it runs towards.
        auto walk = [&](Coord x, Coord y) {
            while ((kStepX > 0 ? x <= right : x >= left) && y <= bottom) {
                // Length: rand() % L + 1, so at most L pixels, clipped at the
                // side and bottom edges.
                const Coord draw = static_cast<Coord>(DrawReach(run));
                const Coord side = kStepX > 0 ? right - x : x - left;
                const Coord n = std::min(draw, std::min(side, bottom - y)) + 1;
                const Coord c = DrawStroke<Layout, kStepX, 1, Coord>(run, x, y, n, paint);
                x += kStepX * c;
                y += c;
            }
        };
        // The first pass runs left to right in both directions (the rising
        // one is not mirrored). The second starts on the left edge for the
        // falling strokes, beginning again with the diagonal through
        // (left, top), the first pass's first walk; on the right edge for the
        // rising ones, beginning again with the diagonal through (right, top),
        // the first pass's last walk, back to back. Either is painted anew
        // with fresh draws.
        return WalkTwoPasses(record, kStepX > 0 ? left : right, walk);
    });
}

}  // namespace

template <class Layout>
uint32_t WalkFalling(FXEffectRec* record, PenParms* parms) {
    return WalkDiagonals<Layout, 1>(record, parms);
}

template <class Layout>
uint32_t WalkRising(FXEffectRec* record, PenParms* parms) {
    return WalkDiagonals<Layout, -1>(record, parms);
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
