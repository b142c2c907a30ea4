// The four stroke walks, each written once over a pixel layout (GrayPixels,
// RgbPixels, InkPixels); together they make the twelve walkers.
#pragma once

#include <cstdint>

#include "interface/fxrecords.h"
#include "interface/parms.h"
#include "resources/resource.h"

// Strokes run to the right along each row, rows from the top.
template <class Layout>
uint32_t WalkHorizontal(FXEffectRec* record, PenParms* parms);
// Strokes run down each column, columns from the left.
template <class Layout>
uint32_t WalkVertical(FXEffectRec* record, PenParms* parms);
// Strokes run down and to the right, over the diagonals in two passes.
template <class Layout>
uint32_t WalkFalling(FXEffectRec* record, PenParms* parms);
// Strokes rise to the right; each is walked from its top-right end down and
// to the left, over the diagonals in two passes.
template <class Layout>
uint32_t WalkRising(FXEffectRec* record, PenParms* parms);

// For hosts that run the effect in place, with a destination frame that
// shares the source's memory and lies some pixels before it on every row: the
// fewest such pixels that a walk in `direction` over every pixel of the
// rectangle allows, -1 where none does. Every walk reads a pixel before it
// paints it and meets each row's pixels from the left, so a write lands on a
// source pixel read already and never read again, with two exceptions. The
// rising walk reads the diagonal through the top-right corner twice, back to
// back, so its writes must land a pixel further left. The falling walk's
// second pass meets the rows from the right. A lag of 0 (the destination being
// the source) leaves the pixels outside the rectangle as they are, so it
// serves any rectangle; a lag of 1 or more serves a rectangle of the whole
// frame only.
constexpr int32_t InPlaceLag(int32_t direction) {
    switch (direction) {
    case IDC_HORZ:
    case IDC_VERT: return 0;
    case IDC_DIAG_UP: return 1;
    default: return -1;
    }
}
