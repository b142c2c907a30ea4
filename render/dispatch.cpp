/*
 * Picks the stroke walker for a frame kind and a direction from a table holding one row for each
 * direction and one column for each pixel layout.
 */
#include "render/pixels.h"
#include "render/render.h"
#include "render/walkers.h"
#include "resources/resource.h"

namespace {

struct WalkerRow {
    int32_t direction;
    StrokeWalker gray;  // kinds 0 and 1
    StrokeWalker rgb;   // kind 3
    StrokeWalker ink;   // kind 4
};

const WalkerRow kWalkers[] = {
    {IDC_DIAG_UP, WalkRising<GrayPixels>, WalkRising<RgbPixels>, WalkRising<InkPixels>},
    {IDC_DIAG_DOWN, WalkFalling<GrayPixels>, WalkFalling<RgbPixels>, WalkFalling<InkPixels>},
    {IDC_HORZ, WalkHorizontal<GrayPixels>, WalkHorizontal<RgbPixels>, WalkHorizontal<InkPixels>},
    {IDC_VERT, WalkVertical<GrayPixels>, WalkVertical<RgbPixels>, WalkVertical<InkPixels>},
};

}  // namespace

// `direction` is a control id such as IDC_DIAG_UP, not an offset from 0. An unknown direction or
// kind gives null, so the result needs testing before it is called.
StrokeWalker FindWalker(int32_t frameKind, int32_t direction) {
    for (const WalkerRow& row : kWalkers) {
        if (row.direction != direction) continue;
        switch (frameKind) {
        case kFrameGray0:
        case kFrameGray1: return row.gray;
        case kFrameRgb: return row.rgb;
        case kFrameInk: return row.ink;
        default: return nullptr;
        }
    }
    return nullptr;
}
