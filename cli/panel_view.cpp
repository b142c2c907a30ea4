// The panel command's preview area: the newest render at 1:1 or 2:1 around
// a middle that the mouse drags, or its reduction to the area for Fit, with
// a note while the render shown is not yet the one asked for.
#include "cli/panel_host.h"

#ifdef _WIN32

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/frame_pictures.h"
#include "cli/panel_layout.h"

namespace {

// A client rectangle starts at 0, 0, so its right and bottom are the size; before the preview
// window exists the size is 0 x 0.
SIZE PreviewSize(const Host* h) {
    RECT r{};
    if (h->preview) GetClientRect(h->preview, &r);
    return {r.right, r.bottom};
}

}  // namespace

// Does nothing until the panel's parameters have been read once. At 1:1 and 2:1 it passes a 0 x 0
// area, which asks for the full render without a reduction.
void RequestForView(Host* h) {
    if (h->wantedText.empty()) return;
    const SIZE area = PreviewSize(h);
    const bool fit = h->zoomChoice == kZoomFit;
    RequestPreview(&h->renderer, h->wantedText, fit ? area.cx : 0, fit ? area.cy : 0);
}

namespace {

// Fit counts as 1 here, so the middle is kept in range as for 1:1 while Fit is chosen.
int32_t ZoomFactor(const Host* h) { return h->zoomChoice == kZoomDouble ? 2 : 1; }

// The picture pixels the area shows across one dimension at `zoom`.
int32_t ShownPixels(int32_t picture, int32_t area, int32_t zoom) {
    // Rounds up, so that a pixel cut by the edge counts: an area of 301 at zoom 2 shows 151
    // picture pixels.
    return std::min(picture, (area + zoom - 1) / zoom);
}

// Needs shown <= picture, as ShownPixels gives it, or the bounds would cross. With 400 of 1000
// pixels shown the middle stays within 200 to 800; with all shown it can only be 500.
double ClampedCenter(double center, int32_t picture, int32_t shown) {
    return std::clamp(center, shown / 2.0, picture - shown / 2.0);
}

int32_t ViewOrigin(double center, int32_t picture, int32_t shown) {
    // Rounding down gives a whole first pixel, and the clamp keeps origin + shown within the
    // picture, which DrawView's reads rely on.
    return std::clamp(int32_t(std::floor(center - shown / 2.0)), 0, picture - shown);
}

}  // namespace

// To be called after each change of zoom, area or middle, since all three decide the range
// allowed.
void ClampCenter(Host* h) {
    const SIZE area = PreviewSize(h);
    const int32_t z = ZoomFactor(h);
    const int32_t pw = h->pictureWidth, ph = h->pictureHeight;
    h->centerX = ClampedCenter(h->centerX, pw, ShownPixels(pw, area.cx, z));
    h->centerY = ClampedCenter(h->centerY, ph, ShownPixels(ph, area.cy, z));
}

namespace {

uint32_t Bgrx(const uint8_t* pixel, int32_t bpp) {
    uint8_t rgb[3];
    switch (bpp) {
    case 1: rgb[0] = rgb[1] = rgb[2] = pixel[0]; break;
    case 3: std::copy(pixel, pixel + 3, rgb); break;
    default: RgbFromInk(pixel, rgb); break;
    }
    // The first byte lands in bits 16 to 23, the red of a 32-bit DIB: 255, 128, 0 becomes
    // 0xFF8000.
    return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// Draws the preview of `result` into `image` (width x height, BGRX);
// false when there is nothing to show yet.
bool DrawView(const Host* h, const PreviewResult& result, int32_t width, int32_t height,
              std::vector<uint32_t>* image) {
    CFrame* frame = result.frame.get();
    if (!frame) return false;
    const int32_t bpp = FrameBytesPerPixel(frame);
    if (h->zoomChoice == kZoomFit) {
        // A result requested at 1:1 or 2:1 carries no reduction, so Fit has nothing to draw until
        // its own request is served.
        if (result.fit.empty()) return false;
        // The reduction may have been made for an earlier, larger area; what no longer fits is cut
        // off at the right and bottom.
        const int32_t fw = std::min(result.fitWidth, width), fh = std::min(result.fitHeight, height);
        const int32_t left = (width - fw) / 2, top = (height - fh) / 2;
        for (int32_t y = 0; y < fh; ++y) {
            // Rows are packed at the reduction's full width, so the step uses fitWidth even when
            // fewer pixels are drawn.
            const uint8_t* row = &result.fit[size_t(y) * result.fitWidth * bpp];
            uint32_t* to = &(*image)[size_t(top + y) * width + left];
            for (int32_t x = 0; x < fw; ++x) to[x] = Bgrx(row + size_t(x) * bpp, bpp);
        }
        return true;
    }
    const int32_t z = ZoomFactor(h);
    const int32_t pw = FrameWidth(frame), ph = FrameHeight(frame);
    const int32_t sw = ShownPixels(pw, width, z), sh = ShownPixels(ph, height, z);
    const int32_t ox = ViewOrigin(h->centerX, pw, sw), oy = ViewOrigin(h->centerY, ph, sh);
    // A picture smaller than the area sits in its middle.
    const int32_t left = std::max(0, (width - sw * z) / 2), top = std::max(0, (height - sh * z) / 2);
    // The rounding up in ShownPixels can pass the area by one: 151 pixels at zoom 2 make 302
    // columns, cut here to an area of 301.
    const int32_t drawnWidth = std::min(width - left, sw * z), drawnHeight = std::min(height - top, sh * z);
    const uint8_t* pixels = FramePixels(frame);
    const size_t stride = size_t(FrameStride(frame));
    for (int32_t y = 0; y < drawnHeight; ++y) {
        // The whole-number division repeats each picture row, and below each pixel, z times.
        const uint8_t* row = pixels + size_t(oy + y / z) * stride + size_t(ox) * bpp;
        uint32_t* to = &(*image)[size_t(top + y) * width + left];
        for (int32_t x = 0; x < drawnWidth; ++x) to[x] = Bgrx(row + size_t(x / z) * bpp, bpp);
    }
    return true;
}

void PaintPreview(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    const int32_t width = client.right, height = client.bottom;
    const Host* h = g_host;
    if (h && width > 0 && height > 0) {
        const COLORREF back = GetSysColor(COLOR_APPWORKSPACE);
        // A COLORREF holds red in its low byte, the reverse of the image's order, so the channels
        // are taken apart and put back.
        std::vector<uint32_t> image(size_t(width) * height,
                                    uint32_t(GetRValue(back)) << 16 | GetGValue(back) << 8 | GetBValue(back));
        const bool drawn = h->shown && DrawView(h, *h->shown, width, height, &image);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), image.data(),
                          &info, DIB_RGB_COLORS);
        // Says so while the picture shown is not yet the one asked for.
        const wchar_t* note = nullptr;
        // A failure counts only for the text now wanted; one for an older text still reads as
        // rendering. The last branch also covers a matching render whose reduction for Fit has not
        // arrived, and an older picture stays visible under its note.
        if (h->shown && h->shown->text == h->wantedText && !h->shown->frame)
            note = h->shown->noMemory ? L"There is not memory enough to render the picture."
                                      : L"The module did not render these parameters.";
        else if (!drawn || !h->shown || h->shown->text != h->wantedText)
            note = L"Rendering\x2026";
        if (note) {
            HGDIOBJ oldFont = SelectObject(dc, h->font);
            SetBkColor(dc, GetSysColor(COLOR_INFOBK));
            SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
            const int32_t margin = ScaledForDpi(4, h->dpi);
            RECT box{margin, margin, width - margin, height - margin};
            DrawTextW(dc, note, -1, &box, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
            // The font belongs to the host, which deletes it later, so it must not stay selected
            // in the device context.
            SelectObject(dc, oldFont);
        }
    }
    // Reached with no host or an empty area too: without it the window would stay marked for
    // painting and WM_PAINT would keep coming.
    EndPaint(window, &paint);
}

void Drag(Host* h, POINT to) {
    const double z = ZoomFactor(h);
    // Subtracted, so that the picture follows the mouse. At 2:1 a move of 1 screen pixel shifts
    // the middle by 0.5, which the double keeps for the next move.
    h->centerX -= (to.x - h->dragFrom.x) / z;
    h->centerY -= (to.y - h->dragFrom.y) / z;
    h->dragFrom = to;
    ClampCenter(h);
    InvalidateRect(h->preview, nullptr, FALSE);
    // Paints at once; WM_PAINT would otherwise wait behind the queued mouse messages.
    UpdateWindow(h->preview);
}

}  // namespace

LRESULT CALLBACK PreviewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Host* h = g_host;
    // The casts keep the sign: with the mouse captured, a position left of or above the window is
    // negative, and -5 would otherwise read as 65531.
    const POINT at{short(LOWORD(lParam)), short(HIWORD(lParam))};
    switch (message) {
    case WM_PAINT: PaintPreview(window); return 0;
    case WM_ERASEBKGND: return 1;  // the paint covers all of it
    case WM_LBUTTONDOWN:
        if (h && h->zoomChoice != kZoomFit) {
            h->dragging = true;
            h->dragFrom = at;
            // Capture keeps the moves and the button's release coming when the mouse leaves the
            // window.
            SetCapture(window);
        }
        return 0;
    case WM_MOUSEMOVE:
        if (h && h->dragging) Drag(h, at);
        return 0;
    case WM_LBUTTONUP:
        if (h && h->dragging) {
            Drag(h, at);
            // Sends WM_CAPTURECHANGED, which ends the drag; losing the capture to another window
            // ends it the same way.
            ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        if (h) h->dragging = false;
        return 0;
    case WM_SETCURSOR:
        if (h && h->zoomChoice != kZoomFit) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32646)));  // IDC_SIZEALL
            return TRUE;
        }
        break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

#endif
