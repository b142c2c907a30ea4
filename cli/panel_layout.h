// Where the panel command's host window puts its parts: the module's panel
// at the client origin, the preview area beside it and as tall as it, and
// along the bottom the zoom choice under the panel and OK and Cancel under
// the preview. The preview area never shrinks below its smallest size and
// takes whatever room the window gives beyond that, so no part ever covers
// another, whatever the picture.
#pragma once

#include <cstdint>

struct PanelBox {
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // client pixels, right and bottom excluded

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

struct PanelHostLayout {
    PanelBox panel, preview, zoomLabel, zoom, ok, cancel;
    // The client size the parts fill: the one asked for, or the smallest
    // that holds them when that is larger.
    int32_t clientWidth = 0, clientHeight = 0;
};

// The preview area's smallest size at 96 dpi; taller where the panel is.
constexpr int32_t kPanelPreviewMinWidth = 320;
constexpr int32_t kPanelPreviewMinHeight = 180;

// The layout for a panel of `panelWidth` x `panelHeight` pixels at `dpi`
// (96 is 100 %) in a client area of `clientWidth` x `clientHeight`; a client
// smaller than the smallest layout (0 x 0 asks for it) gets the smallest,
// cut off at the client's edges rather than squeezed.
PanelHostLayout LayOutPanelHost(int32_t panelWidth, int32_t panelHeight, int32_t dpi,
                                int32_t clientWidth = 0, int32_t clientHeight = 0);

// `pixels` at 96 dpi, at `dpi`.
int32_t ScaledForDpi(int32_t pixels, int32_t dpi);
