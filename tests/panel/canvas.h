// Test fixtures for painting: a memory dc over a 32-bit DIB section whose
// pixels can be read back, and a snapshot of the dc state that the painting
// operations must give back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace paneltest {

// A top-down 32-bit DIB section; its pixels, 0x00RRGGBB, in *bits.
inline HBITMAP CreateDib32(int width, int height, uint32_t** bits) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    *bits = static_cast<uint32_t*>(pixels);
    return dib;
}

// A width x height memory dc, top-down 32 bits a pixel, pixels read as
// COLORREFs. Starts filled with kUntouched, a colour no system colour has.
class Canvas {
public:
    static constexpr COLORREF kUntouched = RGB(0x12, 0x34, 0x56);

    Canvas(int width, int height) : width_(width), height_(height) {
        dc_ = CreateCompatibleDC(nullptr);
        dib_ = CreateDib32(width, height, &bits_);
        oldBitmap_ = SelectObject(dc_, dib_);
        Fill(kUntouched);
    }
    ~Canvas() {
        SelectObject(dc_, oldBitmap_);
        DeleteObject(dib_);
        DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return dib_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void Fill(COLORREF colour) {
        GdiFlush();
        for (int i = 0; i < width_ * height_; ++i) bits_[i] = ToPixel(colour);
    }
    void Set(int x, int y, COLORREF colour) {
        GdiFlush();
        bits_[y * width_ + x] = ToPixel(colour);
    }
    COLORREF At(int x, int y) const {
        GdiFlush();
        const uint32_t p = bits_[y * width_ + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // The pixels as rows of characters, one a pixel, by `legend`; colours not
    // in the legend read as '?'.
    std::vector<std::string> Art(const std::map<COLORREF, char>& legend) const {
        std::vector<std::string> rows;
        for (int y = 0; y < height_; ++y) {
            std::string row;
            for (int x = 0; x < width_; ++x) {
                auto found = legend.find(At(x, y));
                row += found == legend.end() ? '?' : found->second;
            }
            rows.push_back(row);
        }
        return rows;
    }

private:
    static uint32_t ToPixel(COLORREF c) {
        return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
    }

    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP dib_ = nullptr;
    HGDIOBJ oldBitmap_ = nullptr;
    uint32_t* bits_ = nullptr;
};

// What a drawing operation must leave as it found it.
struct DcState {
    HGDIOBJ pen, brush, bitmap, font;
    COLORREF text, back;
    int backMode;

    static DcState Of(HDC dc) {
        return {GetCurrentObject(dc, OBJ_PEN), GetCurrentObject(dc, OBJ_BRUSH),
                GetCurrentObject(dc, OBJ_BITMAP), GetCurrentObject(dc, OBJ_FONT),
                GetTextColor(dc), GetBkColor(dc), GetBkMode(dc)};
    }
    bool operator==(const DcState& o) const {
        return pen == o.pen && brush == o.brush && bitmap == o.bitmap && font == o.font &&
               text == o.text && back == o.back && backMode == o.backMode;
    }
};

inline std::ostream& operator<<(std::ostream& out, const DcState& s) {
    return out << "{pen " << s.pen << " brush " << s.brush << " bitmap " << s.bitmap << " font "
               << s.font << std::hex << " text " << s.text << " back " << s.back << std::dec
               << " mode " << s.backMode << "}";
}

// Selects a pen, brush and colours of the test's own into dc, so that an
// operation that forgets to put them back is seen.
class OwnDcState {
public:
    explicit OwnDcState(HDC dc) : dc_(dc) {
        pen_ = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
        brush_ = CreateSolidBrush(RGB(4, 5, 6));
        oldPen_ = SelectObject(dc, pen_);
        oldBrush_ = SelectObject(dc, brush_);
        SetTextColor(dc, RGB(7, 8, 9));
        SetBkColor(dc, RGB(10, 11, 12));
        SetBkMode(dc, OPAQUE);
    }
    ~OwnDcState() {
        SelectObject(dc_, oldPen_);
        SelectObject(dc_, oldBrush_);
        DeleteObject(pen_);
        DeleteObject(brush_);
    }
    OwnDcState(const OwnDcState&) = delete;
    OwnDcState& operator=(const OwnDcState&) = delete;

private:
    HDC dc_;
    HGDIOBJ pen_, brush_, oldPen_, oldBrush_;
};

inline std::string Joined(const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& row : rows) all += row + "\n";
    return all;
}

}  // namespace paneltest
