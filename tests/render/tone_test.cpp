// The tone analysis: gray levels by layout, the histogram and its percentile,
// and the tone table.
#include <gtest/gtest.h>

#include <cstring>

#include "render/pixels.h"
#include "render/tone.h"
#include "scene.h"

namespace {

// The expected levels fix the arithmetic for each layout. For three bytes it is the mean of the
// largest and smallest channel, rounded down. For four bytes each colour is inverted and reduced
// by the fourth byte first: 55 gives 200, and with 128 in the last byte 200 - 200 * 128 / 256 =
// 100.
TEST(GrayLevel, ByLayout) {
    struct Case {
        int bytes;
        // Shorter pixels leave the remaining bytes zero, so the failure message can print all four
        // for every layout.
        uint8_t pixel[4];
        int level;
    };
    const Case cases[] = {
        {1, {0}, 0},
        {1, {255}, 255},
        {3, {10, 200, 50}, 105},     // (200 + 10) / 2
        {3, {10, 201, 50}, 105},     // 211 / 2 rounds down
        {3, {255, 255, 255}, 255},
        {4, {0, 0, 0, 0}, 255},      // no ink: white
        {4, {255, 255, 255, 0}, 0},
        {4, {55, 155, 105, 0}, 150},  // u = 200, 100, 150
        {4, {55, 155, 105, 128}, 75},  // u = 100, 50, 75
        {4, {0, 0, 0, 255}, 1},      // 255 - 255 * 255 / 256 = 1
        {4, {0, 0, 0, 1}, 255},      // 255 * 1 / 256 = 0: nothing taken
        {4, {0, 0, 0, 2}, 254},
    };
    for (const Case& c : cases) {
        const int level = c.bytes == 1   ? GrayPixels::Level(c.pixel)
                          : c.bytes == 3 ? RgbPixels::Level(c.pixel)
                                         : InkPixels::Level(c.pixel);
        EXPECT_EQ(level, c.level) << c.bytes << " bytes: " << int(c.pixel[0]) << ","
                                  << int(c.pixel[1]) << "," << int(c.pixel[2]) << ","
                                  << int(c.pixel[3]);
    }
}

TEST(ToneTable, WorkedRows) {
    struct Row {
        int32_t p;
        int at[7];  // i = 0, 10, 100, p - 1, p, 200, 255; -1 where there is none
    };
    // The rows fit a slope of 0.9 on both sides of p, starting from 115 at p - 1 and 140 at p,
    // clamped to 0..255. With p = 68, i = 100 gives 140 + 32 * 0.9 = 168.8, stored as 169; with p
    // = 178, i = 10 gives 115 - 167 * 0.9, below zero, so 0.
    const Row rows[] = {
        {128, {0, 9, 90, 115, 140, 205, 255}},
        {178, {0, 0, 45, 115, 140, 160, 210}},
        {68, {54, 63, 169, 115, 140, 255, 255}},
        {0, {140, 149, 230, -1, 140, 255, 255}},
    };
    for (const Row& r : rows) {
        uint8_t table[256];
        BuildToneTable(r.p, table);
        const int index[7] = {0, 10, 100, r.p - 1, r.p, 200, 255};
        for (int k = 0; k < 7; ++k) {
            // For p = 0 there is no entry at p - 1, and indexing the table with -1 would read
            // outside it.
            if (index[k] < 0) continue;
            EXPECT_EQ(table[index[k]], r.at[k]) << "p " << r.p << " i " << index[k];
        }
    }
}

// The jump from 115 to 140 must not cost the table its order: a brighter input never maps to a
// darker output.
TEST(ToneTable, PullsTheTwoSidesOfTheMiddleApart) {
    uint8_t table[256];
    BuildToneTable(128, table);
    EXPECT_EQ(table[127], 115);
    EXPECT_EQ(table[128], 140);
    for (int i = 1; i < 256; ++i) EXPECT_GE(table[i], table[i - 1]) << i;
}

// The counts are summed upwards from level 0. Five pixels at 3 satisfy targets 1 to 5, the sixth
// needs level 9, and 11 exceeds the total of 10. A target of 0 or less is met at level 0, though
// that bin is empty.
TEST(ToneLevel, LowestLevelThatReachesTheTarget) {
    uint32_t h[256] = {};
    h[3] = 5;
    h[9] = 5;
    EXPECT_EQ(ToneLevelAt(h, 0), 0);
    EXPECT_EQ(ToneLevelAt(h, -4), 0);
    EXPECT_EQ(ToneLevelAt(h, 1), 3);
    EXPECT_EQ(ToneLevelAt(h, 5), 3);
    EXPECT_EQ(ToneLevelAt(h, 6), 9);
    EXPECT_EQ(ToneLevelAt(h, 10), 9);
    EXPECT_EQ(ToneLevelAt(h, 11), 255) << "never reached";
}

// A 12 x 6 frame in `kind`; the rectangle (2, 1)-(9, 4), its left half at
// gray level 40 and its right half at 200.
class Analysis : public ::testing::TestWithParam<int32_t> {
protected:
    // The corners are inclusive, so the rectangle is 8 x 4. Columns 2-5 are dark and 6-9 bright,
    // 16 pixels each.
    Analysis() : s(GetParam(), 12, 6, 2, 1, 9, 4) {
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x) s.SetSourceLevel(x, y, x < 6 ? 40 : 200);
    }
    scene::Scene s;
};

TEST_P(Analysis, HistogramOfTheRectangleAndItsBrightnessPercentile) {
    struct Case {
        int32_t brightness;
        int p;
    };
    // Brightness is a percentage of the 32 counted pixels. 50 asks for 16, which level 40 just
    // reaches; 54 asks for 17 and so moves on to 200. -5 gives a negative target and level 0,
    // while 400 asks for 128, which is never reached, hence 255.
    const Case cases[] = {{50, 40}, {0, 0}, {100, 200}, {54, 200}, {-5, 0}, {400, 255}};
    for (const Case& c : cases) {
        s.parms.brightness = c.brightness;
        ASSERT_EQ(ToneAnalysis(&s.record, &s.parms), 1);
        // The same counts are expected after every pass, so each analysis must start from an empty
        // histogram.
        uint32_t expected[256] = {};
        expected[40] = 16;
        expected[200] = 16;
        EXPECT_EQ(0, std::memcmp(s.parms.histogram, expected, sizeof expected));
        uint8_t table[256];
        BuildToneTable(c.p, table);
        EXPECT_EQ(0, std::memcmp(s.parms.toneTable, table, 256)) << "brightness " << c.brightness;
    }
}

TEST_P(Analysis, HalvesAtFortyAndTwoHundred) {
    s.parms.brightness = 50;
    ASSERT_EQ(ToneAnalysis(&s.record, &s.parms), 1);
    EXPECT_EQ(s.parms.toneTable[40], 140);
    // With p = 40 the slope would carry level 200 to 284, so this entry shows the clamp.
    EXPECT_EQ(s.parms.toneTable[200], 255);
}

TEST_P(Analysis, OneReportPerRowBeforeEachSingleLineRead) {
    std::vector<FrameCall> calls;
    // A lambda without captures converts to a plain function pointer, so the vector travels
    // through the untyped log argument.
    FrameObserve(s.source, [](void* log, const CFrame*, const FrameCall* call) {
        static_cast<std::vector<FrameCall>*>(log)->push_back(*call);
    }, &calls);
    ASSERT_EQ(ToneAnalysis(&s.record, &s.parms), 1);
    FrameObserve(s.source, nullptr, nullptr);
    // The total is four times the row count, so these four rows cover only the first quarter of
    // the progress.
    EXPECT_EQ(scene::g_progress.reports,
              (std::vector<scene::Report>{{0, 16, 1}, {1, 16, 1}, {2, 16, 1}, {3, 16, 1}}));
    ASSERT_EQ(calls.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].x, 2);
        EXPECT_EQ(calls[i].y, 1 + i);
        EXPECT_EQ(calls[i].mode, 0u);
        EXPECT_EQ(calls[i].count, 8);
    }
}

TEST_P(Analysis, RowsTheLibraryRefusesAreNotCounted) {
    // Both ends are inclusive: two of the four rows drop out, leaving 2 * 4 pixels on each side.
    FrameRefuseRows(s.source, 2, 3);
    ASSERT_EQ(ToneAnalysis(&s.record, &s.parms), 1);
    EXPECT_EQ(s.parms.histogram[40], 8u);
    EXPECT_EQ(s.parms.histogram[200], 8u);
    EXPECT_EQ(scene::g_progress.reports.size(), 4u) << "refused rows are still reported";

    FrameRefuseRows(s.source, 0, 5);
    ASSERT_EQ(ToneAnalysis(&s.record, &s.parms), 1);
    uint8_t table[256];
    BuildToneTable(0, table);
    EXPECT_EQ(0, std::memcmp(s.parms.toneTable, table, 256)) << "N = 0 builds for p = 0";
}

TEST_P(Analysis, NarrowAndReversedRectangles) {
    s.record.right = s.record.left;  // one pixel wide: one count a row
    ASSERT_EQ(ToneAnalysis(&s.record, &s.parms), 1);
    EXPECT_EQ(s.parms.histogram[40], 4u);

    s.record.right = s.record.left - 3;  // W <= 0: rows reported, nothing counted
    // The first run has already logged four reports; without this reset the count below would
    // include them.
    scene::g_progress = scene::ProgressLog{};
    ASSERT_EQ(ToneAnalysis(&s.record, &s.parms), 1);
    // The previous run left 4 at level 40, so a zero sum also shows that the histogram is cleared
    // when no pixel is counted.
    EXPECT_EQ(s.parms.histogram[40] + s.parms.histogram[200], 0u);
    EXPECT_EQ(scene::g_progress.reports.size(), 4u);
    EXPECT_EQ(s.parms.toneTable[0], 140) << "built for p = 0";
}

// Rows as wide as one block of 16 pixels, the levels' unit of work, and
// wider with a tail after the blocks, of pixels with bytes of every kind:
// each pixel is counted at the level its own bytes give.
TEST_P(Analysis, WideRowsCountEveryPixelAtItsOwnLevel) {
    const int32_t kind = GetParam();
    auto level = [kind](const uint8_t* p) {
        return kind == kFrameRgb ? RgbPixels::Level(p) : kind == kFrameInk ? InkPixels::Level(p) : p[0];
    };
    // 16 is one block with no tail, 37 is two blocks and 5 pixels, and 50 is three blocks and 2
    // pixels. The widest rectangle ends at column 52, inside the 60-column frame.
    for (const int32_t width : {16, 37, 50}) {
        scene::Scene wide(kind, 60, 3, 3, 0, 3 + width - 1, 2);
        // The seed depends only on the width, so a failure repeats with the same bytes. Unsigned
        // arithmetic wraps by definition, and the top byte is taken because the low bits of such a
        // generator repeat quickly.
        uint32_t state = 11u + static_cast<uint32_t>(width);
        for (int32_t y = 0; y < wide.height; ++y)
            for (int32_t x = 0; x < wide.width; ++x)
                for (int c = 0; c < wide.bytes; ++c)
                    wide.SourceAt(x, y)[c] = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
        ASSERT_EQ(ToneAnalysis(&wide.record, &wide.parms), 1);
        uint32_t expected[256] = {};
        for (int32_t y = 0; y < wide.height; ++y)
            for (int32_t x = 3; x < 3 + width; ++x) ++expected[level(wide.SourceAt(x, y))];
        EXPECT_EQ(0, std::memcmp(wide.parms.histogram, expected, sizeof expected)) << "width " << width;
    }
}

TEST_P(Analysis, AStopLeavesTheTableAsItWas) {
    // A known fill makes any write to the table visible after the stop.
    std::memset(s.parms.toneTable, 0x33, 256);
    // The third report asks for the stop before its row is read, so two rows of 8 pixels are
    // already in the histogram. The table is built only after a complete count.
    scene::g_progress.stopAt = 3;
    EXPECT_EQ(ToneAnalysis(&s.record, &s.parms), 0);
    EXPECT_EQ(scene::g_progress.reports.size(), 3u);
    EXPECT_EQ(s.parms.histogram[40] + s.parms.histogram[200], 16u) << "two rows counted";
    for (int i = 0; i < 256; ++i) ASSERT_EQ(s.parms.toneTable[i], 0x33);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Analysis,
                         ::testing::Values(kFrameGray0, kFrameGray1, kFrameRgb, kFrameInk),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             // GoogleTest needs these suffixes to be unique and made of letters,
                             // digits or underscores.
                             return std::string(scene::KindName(info.param));
                         });

}  // namespace
