/*
 * Scales sizes given at 96 dpi to the window's own and adds them up in whole pixels, so
 * neighbouring parts keep their gaps without rounding errors. The smallest client size is worked
 * out first, and the parts are then placed in the larger of that and the size asked for, the
 * bottom row from the lower edge up.
 */
#include "cli/panel_layout.h"

#include <algorithm>

namespace {

// Sizes at 96 dpi.
constexpr int32_t kGap = 8;
constexpr int32_t kButtonWidth = 75;
constexpr int32_t kButtonHeight = 23;
constexpr int32_t kZoomLabelWidth = 34;
constexpr int32_t kZoomLabelHeight = 13;
constexpr int32_t kZoomWidth = 64;

}  // namespace

int32_t ScaledForDpi(int32_t pixels, int32_t dpi) {
    if (dpi <= 0) dpi = 96;
    // Adding 48, half of 96, rounds to the nearest pixel: 75 at 120 dpi gives 9048 / 96 = 94. The
    // product is made in 64 bits so that it cannot overflow.
    return static_cast<int32_t>((int64_t(pixels) * dpi + 48) / 96);
}

PanelHostLayout LayOutPanelHost(int32_t panelWidth, int32_t panelHeight, int32_t dpi,
                                int32_t clientWidth, int32_t clientHeight) {
    const auto s = [dpi](int32_t pixels) { return ScaledForDpi(pixels, dpi); };
    const int32_t gap = s(kGap), buttonWidth = s(kButtonWidth), buttonHeight = s(kButtonHeight);
    const int32_t labelWidth = s(kZoomLabelWidth), labelHeight = s(kZoomLabelHeight);
    const int32_t zoomWidth = s(kZoomWidth);
    panelWidth = std::max(0, panelWidth);
    panelHeight = std::max(0, panelHeight);

    // The bottom row: label and choice from the left edge, then a gap that
    // may grow, OK and Cancel at the right edge.
    const int32_t rowWidth = gap + labelWidth + gap + zoomWidth + gap + 2 * buttonWidth + 2 * gap;
    // The preview beside the panel reaches down to the panel's bottom edge.
    const int32_t previewMinHeight = std::max(s(kPanelPreviewMinHeight), panelHeight - gap);
    const int32_t minWidth = std::max(rowWidth, panelWidth + gap + s(kPanelPreviewMinWidth) + gap);
    // At 96 dpi a panel 300 high wants a preview of 292 and a client of 8 + 292 + 8 + 23 + 8 =
    // 339; the preview then ends at 300, level with the panel.
    const int32_t minHeight = gap + previewMinHeight + gap + buttonHeight + gap;

    PanelHostLayout l;
    l.clientWidth = std::max(clientWidth, minWidth);
    l.clientHeight = std::max(clientHeight, minHeight);
    l.panel = {0, 0, panelWidth, panelHeight};
    const int32_t rowTop = l.clientHeight - gap - buttonHeight;
    l.preview = {panelWidth + gap, gap, l.clientWidth - gap, rowTop - gap};
    l.cancel = {l.clientWidth - gap - buttonWidth, rowTop, l.clientWidth - gap, rowTop + buttonHeight};
    l.ok = {l.cancel.left - gap - buttonWidth, rowTop, l.cancel.left - gap, rowTop + buttonHeight};
    const int32_t labelTop = rowTop + (buttonHeight - labelHeight) / 2;
    l.zoomLabel = {gap, labelTop, gap + labelWidth, labelTop + labelHeight};
    l.zoom = {l.zoomLabel.right + gap, rowTop, l.zoomLabel.right + gap + zoomWidth, rowTop + buttonHeight};
    return l;
}
