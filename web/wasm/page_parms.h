// The parameters' vocabulary as the page shows it: the directions in the
// order of the page's buttons, the sliders' ranges and defaults, and the
// parameter text.
#pragma once

#include <cstdint>
#include <string>

struct PageDirectionInfo {
    int32_t id;          // the direction id of the parameter block
    const char* name;    // as the command line's --direction takes it
    const char* label;   // the button's accessible name
    const char* bitmap;  // the button's bitmap, built from resources/bitmaps/
};

struct PageRangeInfo {
    int32_t min, max, fallback;
};

int32_t PageDirectionCount();
// Direction i (0 to count - 1) in the page's order; the first for i out of range.
PageDirectionInfo PageDirection(int32_t i);
int32_t PageDefaultDirection();
// 0: the stroke length in pixels, 1: the brightness.
PageRangeInfo PageRange(int32_t which);
// The parameter text of the four parameters at units scale 1.
std::string PageParmsText(int32_t direction, int32_t length, int32_t brightness, int32_t seed);
