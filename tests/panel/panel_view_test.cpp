// The panel command's layout and preview reduction, as plain arithmetic:
// no part of the host window meets another at any DPI and client size, and
// the fit view's reduction averages exactly the area each pixel covers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/panel_layout.h"
#include "cli/panel_preview.h"

namespace {

bool Meet(const PanelBox& a, const PanelBox& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST(PanelLayoutTest, PartsNeverMeetAndFollowTheDpi) {
    // The panel as 8-point Tahoma makes it at 96 dpi, scaled like a font.
    const int32_t panelWidth = 159, panelHeight = 211;
    const struct {
        int32_t dpi, clientWidth, clientHeight;
    } cases[] = {
        {96, 0, 0},   {96, 10, 10},     {96, 2000, 1500}, {120, 0, 0},
        {144, 0, 0},  {144, 1200, 300}, {192, 0, 0},      {192, 300, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi, client " + std::to_string(c.clientWidth) + "x" +
                     std::to_string(c.clientHeight));
        const PanelHostLayout l = LayOutPanelHost(panelWidth * c.dpi / 96, panelHeight * c.dpi / 96, c.dpi,
                                                  c.clientWidth, c.clientHeight);
        const struct {
            const char* name;
            PanelBox box;
        } parts[] = {{"panel", l.panel}, {"preview", l.preview}, {"zoom label", l.zoomLabel},
                     {"zoom", l.zoom},   {"OK", l.ok},           {"Cancel", l.cancel}};
        EXPECT_GE(l.clientWidth, c.clientWidth);
        EXPECT_GE(l.clientHeight, c.clientHeight);
        for (const auto& p : parts) {
            EXPECT_TRUE(p.box.left >= 0 && p.box.top >= 0 && p.box.right <= l.clientWidth &&
                        p.box.bottom <= l.clientHeight)
                << p.name << " leaves the client area";
            EXPECT_GT(p.box.Width(), 0) << p.name;
            EXPECT_GT(p.box.Height(), 0) << p.name;
        }
        for (size_t i = 0; i < std::size(parts); ++i)
            for (size_t j = i + 1; j < std::size(parts); ++j)
                EXPECT_FALSE(Meet(parts[i].box, parts[j].box)) << parts[i].name << " meets " << parts[j].name;
        // Sizes in pixels at 96 dpi grow with the DPI.
        EXPECT_EQ(l.ok.Width(), ScaledForDpi(75, c.dpi));
        EXPECT_EQ(l.ok.Height(), ScaledForDpi(23, c.dpi));
        EXPECT_GE(l.preview.Width(), ScaledForDpi(320, c.dpi));
        EXPECT_GE(l.preview.Height(), ScaledForDpi(180, c.dpi));
        // The preview is as tall as the panel beside it: nothing is left
        // empty under the panel but the row of the zoom choice, OK and
        // Cancel, which lies below both, OK and Cancel at the right.
        EXPECT_GE(l.preview.bottom, l.panel.bottom);
        EXPECT_GE(l.zoom.top, l.panel.bottom);
        EXPECT_LT(l.zoom.right, l.ok.left);
        EXPECT_GE(l.ok.top, l.preview.bottom);
        EXPECT_EQ(l.cancel.right, l.preview.right);
    }
}

TEST(PanelLayoutTest, PreviewTakesTheRoomBeyondTheSmallest) {
    const PanelHostLayout smallest = LayOutPanelHost(159, 211, 96);
    const PanelHostLayout larger =
        LayOutPanelHost(159, 211, 96, smallest.clientWidth + 200, smallest.clientHeight + 100);
    EXPECT_EQ(larger.preview.Width(), smallest.preview.Width() + 200);
    EXPECT_EQ(larger.preview.Height(), smallest.preview.Height() + 100);
    EXPECT_EQ(larger.panel.right, smallest.panel.right);
    EXPECT_EQ(larger.ok.Width(), smallest.ok.Width());
}

TEST(PanelPreviewTest, FitSizeKeepsProportionsAndNeverEnlarges) {
    const struct {
        int32_t width, height, areaWidth, areaHeight, fitWidth, fitHeight;
    } cases[] = {
        {64, 48, 320, 240, 64, 48},       {640, 480, 320, 240, 320, 240}, {4000, 200, 320, 240, 320, 16},
        {200, 4000, 320, 240, 12, 240},   {1000, 700, 320, 240, 320, 224}, {10000, 1, 320, 240, 320, 1},
        {6000, 4500, 320, 240, 320, 240}, {321, 100, 320, 240, 320, 100},
    };
    for (const auto& c : cases) {
        int32_t w = 0, h = 0;
        FitPictureSize(c.width, c.height, c.areaWidth, c.areaHeight, &w, &h);
        EXPECT_EQ(w, c.fitWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.fitHeight) << c.width << "x" << c.height;
    }
}

TEST(PanelPreviewTest, AreaAverageWeighsPixelsByTheAreaTheyCover) {
    const struct {
        const char* what;
        int32_t width, height, bpp;
        std::vector<uint8_t> pixels;
        int32_t outWidth, outHeight;
        std::vector<uint8_t> want;
    } cases[] = {
        {"same size", 2, 1, 1, {7, 200}, 2, 1, {7, 200}},
        {"halves", 4, 2, 1, {0, 100, 200, 255, 50, 50, 0, 1}, 2, 1, {50, 114}},
        // 3 to 2: pixel 1 is cut in half between the two.
        {"thirds across", 3, 1, 1, {0, 90, 180}, 2, 1, {30, 150}},
        {"thirds down", 1, 3, 1, {0, 90, 180}, 1, 2, {30, 150}},
        // Means round to the nearest level: (255 + 0 + 0) / 3 = 85, (255 + 255) / 3 = 170.
        {"rounding", 3, 1, 1, {255, 0, 0}, 1, 1, {85}},
        {"colour", 2, 1, 3, {255, 0, 10, 0, 255, 21}, 1, 1, {128, 128, 16}},
        // Each output pixel covers 1.5 x 1.5 pixels, a quarter of the middle one: 255 / 9.
        {"3x3 to 2x2", 3, 3, 1, {0, 0, 0, 0, 255, 0, 0, 0, 0}, 2, 2, {28, 28, 28, 28}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out(size_t(c.outWidth) * c.outHeight * c.bpp, 0xEE);
        ASSERT_TRUE(AreaAverage(c.pixels.data(), c.width, c.height, c.width * c.bpp, c.bpp, c.outWidth,
                                c.outHeight, out.data()));
        EXPECT_EQ(out, c.want);
    }
}

TEST(PanelPreviewTest, AreaAverageReadsRowsByStrideAndStops) {
    // Two rows of one pixel each, 4 bytes apart; the bytes between are not pixels.
    const uint8_t pixels[] = {100, 99, 99, 99, 200};
    uint8_t out = 0;
    ASSERT_TRUE(AreaAverage(pixels, 1, 2, 4, 1, 1, 1, &out));
    EXPECT_EQ(out, 150);
    int asked = 0;
    const auto stopAtOnce = [](void* context) { return ++*static_cast<int*>(context) > 0; };
    EXPECT_FALSE(AreaAverage(pixels, 1, 2, 4, 1, 1, 1, &out, stopAtOnce, &asked));
    EXPECT_EQ(asked, 1);
}

}  // namespace
