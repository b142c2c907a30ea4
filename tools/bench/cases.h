// The directions and frame layouts every benchmark measures, in one table:
// render_bench, walker_bench and `scrivelle bench` run the same cases.
#pragma once

#include <cstdint>

#include "host/refhost.h"
#include "interface/fxrecords.h"

namespace bench {

struct DirectionCase {
    int32_t id;
    const char* name;   // as the command line names it
    const char* title;  // in benchmark names
};
constexpr DirectionCase kDirectionCases[] = {
    {kDirectionRising, "rising", "Rising"},
    {kDirectionFalling, "falling", "Falling"},
    {kDirectionHorizontal, "horizontal", "Horizontal"},
    {kDirectionVertical, "vertical", "Vertical"},
};

struct LayoutCase {
    int32_t kind;
    const char* name;
    const char* title;
};
constexpr LayoutCase kLayoutCases[] = {
    {kFrameGray0, "gray", "Gray"},
    {kFrameRgb, "rgb", "Rgb"},
    {kFrameInk, "ink", "Ink"},
};

}  // namespace bench
