/*
 * Answers the page's queries from one constant table and the shared limits and defaults, holding
 * no state of its own.
 */
#include "web/wasm/page_parms.h"

#include "host/refhost.h"
#include "interface/parms.h"
#include "resources/resource.h"

namespace {

// The buttons' order: the straight directions first, as the panel shows them.
constexpr PageDirectionInfo kDirections[] = {
    {IDC_HORZ, "horizontal", "Horizontal", "horz"},
    {IDC_VERT, "vertical", "Vertical", "vert"},
    {IDC_DIAG_DOWN, "falling", "Falling", "diag_down"},
    {IDC_DIAG_UP, "rising", "Rising", "diag_up"},
};

}  // namespace

// Derived from the table, so a new row also widens the range PageDirection accepts.
int32_t PageDirectionCount() { return static_cast<int32_t>(sizeof kDirections / sizeof kDirections[0]); }

PageDirectionInfo PageDirection(int32_t i) {
    return i >= 0 && i < PageDirectionCount() ? kDirections[i] : kDirections[0];
}

// An id, not an index for PageDirection; the matching entry sits at index 3.
int32_t PageDefaultDirection() { return IDC_DIAG_UP; }

PageRangeInfo PageRange(int32_t which) {
    // Only 0 selects the length; any other value, even -1 or 2, gets the brightness range.
    if (which == 0) return {SCRIVELLE_LENGTH_MIN, SCRIVELLE_LENGTH_MAX, kDefaultStrokeLength};
    return {SCRIVELLE_BRIGHT_MIN, SCRIVELLE_BRIGHT_MAX, kDefaultBrightness};
}

std::string PageParmsText(int32_t direction, int32_t length, int32_t brightness, int32_t seed) {
    return MakeParmsText(direction, length, brightness, seed);
}
