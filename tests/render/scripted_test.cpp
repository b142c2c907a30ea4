// The renderer with the draws of rand scripted: the stroke rule's worked
// examples, the worked row, and how many draws each walk makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "render/pixels.h"
#include "render/stroke.h"
#include "scene.h"
#include "scripted_rand.h"

namespace {

using scene::Scene;

// Draws made by the time of each progress report.
std::vector<uint64_t> g_drawsAtReport;
void NoteDraws() { g_drawsAtReport.push_back(scripted::Draws()); }

class ScriptedTest : public ::testing::Test {
protected:
    void TearDown() override {
        scripted::Script({});
        scripted::AfterScript(-1);
        g_drawsAtReport.clear();
    }
};

// One stroke measured over a gray row whose levels are its tone values.
struct StrokeCase {
    std::vector<uint8_t> tones;
    int64_t reach;
    int thresholdDraw;  // rand() for the threshold: threshold = draw % 192 + 32
    int64_t count;
    bool active;
};

using StrokeRule = ScriptedTest;

TEST_F(StrokeRule, RunningMeanDeviationAndThreshold) {
    const StrokeCase cases[] = {
        // A step to 150 ends the stroke on that pixel: the mean with it is 112.
        {{100, 100, 100, 150, 100, 100, 100}, 7, 80, 4, false},  // 112 >= threshold 112
        {{100, 100, 100, 150, 100, 100, 100}, 7, 81, 4, true},   // 112 < 113
        // A step of 20 stays within 16 of the mean (15, then 12, ...).
        {{100, 100, 100, 120, 120, 120, 120, 120}, 8, 0, 8, false},
        // Deviation 16 goes on, 17 stops, upward and downward.
        {{100, 132, 132, 132, 132}, 5, 0, 5, false},
        {{100, 133, 133, 133, 133}, 5, 0, 2, false},
        {{100, 67, 67, 67}, 4, 0, 4, false},
        {{100, 66, 66, 66}, 4, 0, 2, false},
        // The reach bounds the stroke; the first pixel never ends it.
        {{0, 255, 0, 255}, 1, 0, 1, true},
        {{50, 50, 50, 50, 50, 50}, 3, 0, 3, false},  // 50 >= 32
        {{200, 200, 200}, 3, 191, 3, true},          // 200 < 223
        {{223, 223}, 2, 191, 2, false},              // never for 223 or more
        {{31, 31}, 2, 0, 2, true},                   // always below 32
    };
    uint8_t identity[256];
    for (int i = 0; i < 256; ++i) identity[i] = uint8_t(i);
    for (const StrokeCase& c : cases) {
        const int32_t n = int32_t(c.tones.size());
        CFrame* frame = FrameCreate(n + 2, 1, 1);
        ASSERT_NE(frame, nullptr);
        std::copy(c.tones.begin(), c.tones.end(), FramePixels(frame) + 1);
        StrokeRun run{};
        run.tones = identity;
        run.length = 20;
        run.active.gray = 1;
        run.alternate.gray = 2;
        run.sampler = SamplerCreate(frame, kFrameGray0, 1, 0, n, 0, &run.active);
        ASSERT_NE(run.sampler, nullptr);
        scripted::Script({c.thresholdDraw});
        int64_t paintedAt = -1, paintedCount = -1;
        uint8_t paintedColour = 0;
        const int64_t count = DrawStroke<GrayPixels, 1, 0>(
            run, 1, 0, c.reach, [&](int64_t x, int64_t y, int64_t k, const uint8_t* colour) {
                EXPECT_EQ(y, 0);
                paintedAt = x, paintedCount = k, paintedColour = colour[0];
            });
        SCOPED_TRACE(testing::Message() << "first tones " << int(c.tones[0]) << ","
                                        << int(c.tones[1]) << " reach " << c.reach);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(paintedAt, 1);
        EXPECT_EQ(paintedCount, c.count);
        EXPECT_EQ(paintedColour, c.active ? 1 : 2);
        EXPECT_EQ(scripted::Draws(), 1u) << "the threshold is the stroke's own draw";
        EXPECT_EQ(FrameCallCount(frame, kFrameRead), uint32_t(c.count)) << "each pixel read once";
        SamplerRelease(run.sampler);
        FrameDestroy(frame);
    }
}

// The worked row: left 0, right 9, stroke length 5, every tone value 100 and
// the draws 7, 100, 12, 40, 2, 200. A second line at a higher level makes the
// tone table give the worked line tone value 100 at brightness 100.
class WorkedRow : public ScriptedTest, public ::testing::WithParamInterface<std::tuple<int32_t, int32_t>> {};

TEST_P(WorkedRow, ThreeStrokesFromSixDraws) {
    const int32_t direction = std::get<0>(GetParam());
    const bool across = direction == IDC_HORZ;
    Scene s(std::get<1>(GetParam()), 12, 12, 1, 1, across ? 10 : 2, across ? 2 : 10);
    for (int32_t i = 0; i < 10; ++i) {
        s.SetSourceLevel(across ? 1 + i : 1, across ? 1 : 1 + i, 83);   // tone 100
        s.SetSourceLevel(across ? 1 + i : 2, across ? 2 : 1 + i, 100);  // tone 140
    }
    s.parms.brightness = 100;
    s.parms.strokeLength = 5;
    scene::g_progress.onReport = NoteDraws;
    scripted::Script({7, 100, 12, 40, 2, 200});
    scripted::AfterScript(0);
    ASSERT_EQ(s.Apply(direction), 1);
    EXPECT_EQ(s.parms.toneTable[83], 100);
    // Two tone-analysis reports (rows of the horizontal walk, 10 of the
    // vertical), then the walker's first and second line reports.
    const size_t toneReports = across ? 2 : 10;
    ASSERT_EQ(g_drawsAtReport.size(), toneReports + 2);
    EXPECT_EQ(g_drawsAtReport[toneReports], 0u);
    EXPECT_EQ(g_drawsAtReport[toneReports + 1], 6u) << "six draws for the worked line";
    for (int32_t i = 0; i < 10; ++i) {
        const int32_t x = across ? 1 + i : 1, y = across ? 1 : 1 + i;
        if (i < 4)
            EXPECT_TRUE(s.IsActive(x, y)) << i << ": stroke 1, threshold 132";
        else
            EXPECT_TRUE(s.IsAlternate(x, y)) << i << ": strokes 2 and 3, thresholds 72 and 40";
    }
}

INSTANTIATE_TEST_SUITE_P(
    AlongAndDown, WorkedRow,
    ::testing::Combine(::testing::Values(IDC_HORZ, IDC_VERT),
                       ::testing::Values(kFrameGray0, kFrameRgb, kFrameInk)),
    [](const ::testing::TestParamInfo<std::tuple<int32_t, int32_t>>& info) {
        return std::string(scene::DirectionName(std::get<0>(info.param))) +
               scene::KindName(std::get<1>(info.param));
    });

// Strokes of each line of a w x h rectangle when every draw is `draw` and no
// stroke ends on a tone: horizontal and vertical strokes take draw % L + 2
// pixels, diagonal ones draw % L + 1.
std::vector<int64_t> StrokesPerLine(int32_t direction, int64_t w, int64_t h, int64_t length,
                                    int64_t draw) {
    auto strokes = [](int64_t pixels, int64_t per) { return (pixels + per - 1) / per; };
    std::vector<int64_t> out;
    switch (direction) {
    case IDC_HORZ:
        for (int64_t y = 0; y < h; ++y) out.push_back(strokes(w, draw % length + 2));
        break;
    case IDC_VERT:
        for (int64_t x = 0; x < w; ++x) out.push_back(strokes(h, draw % length + 2));
        break;
    case IDC_DIAG_DOWN:
        for (int64_t x0 = 0; x0 < w; ++x0) out.push_back(strokes(std::min(w - x0, h), draw % length + 1));
        for (int64_t y0 = 0; y0 < h; ++y0) out.push_back(strokes(std::min(h - y0, w), draw % length + 1));
        break;
    default:
        for (int64_t x0 = 0; x0 < w; ++x0) out.push_back(strokes(std::min(x0 + 1, h), draw % length + 1));
        for (int64_t y0 = 0; y0 < h; ++y0) out.push_back(strokes(std::min(h - y0, w), draw % length + 1));
        break;
    }
    return out;
}

class Draws : public ScriptedTest, public ::testing::WithParamInterface<std::tuple<int32_t, int32_t>> {};

TEST_P(Draws, TwoPerStrokeLineByLine) {
    const int32_t direction = std::get<0>(GetParam());
    struct Case {
        int32_t length;
        int draw;
        bool active;  // on a flat picture of tone value 140
    };
    // Threshold 32 and 35: the alternate colour; 223: the active one.
    const Case cases[] = {{4, 0, false}, {4, 3, false}, {4, 191, true}, {1, 7, false}, {0, 5, false},
                          {-3, 4, false}};
    const scene::Size shapes[] = {{1, 1}, {7, 1}, {1, 7}, {9, 5}, {5, 9}, {2, 2}};
    for (const Case& c : cases) {
        for (const scene::Size& size : shapes) {
            SCOPED_TRACE(testing::Message() << "L " << c.length << " draw " << c.draw << " "
                                            << size.w << " x " << size.h);
            Scene s(std::get<1>(GetParam()), 12, 12, 1, 2, size.w, size.h + 1);
            s.FillSource(90);
            s.parms.strokeLength = c.length;
            scene::g_progress.onReport = NoteDraws;
            scripted::Script({});
            scripted::AfterScript(c.draw);
            g_drawsAtReport.clear();
            ASSERT_EQ(s.Apply(direction), 1);

            const int64_t length = c.length == 0 ? 1 : c.length < 0 ? -c.length : c.length;
            const std::vector<int64_t> lines = StrokesPerLine(direction, size.w, size.h, length, c.draw);
            const size_t toneReports = size_t(size.h);
            ASSERT_EQ(g_drawsAtReport.size(), toneReports + lines.size());
            uint64_t before = 0;
            for (size_t j = 0; j < lines.size(); ++j) {
                EXPECT_EQ(g_drawsAtReport[toneReports + j], before) << "before line " << j;
                before += uint64_t(2 * lines[j]);
            }
            EXPECT_EQ(scripted::Draws(), before);
            for (int32_t y = s.record.top; y <= s.record.bottom; ++y)
                for (int32_t x = s.record.left; x <= s.record.right; ++x)
                    EXPECT_TRUE(c.active ? s.IsActive(x, y) : s.IsAlternate(x, y)) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    DirectionsAndLayouts, Draws,
    ::testing::Combine(::testing::Values(IDC_DIAG_UP, IDC_DIAG_DOWN, IDC_HORZ, IDC_VERT),
                       ::testing::Values(kFrameGray0, kFrameRgb, kFrameInk)),
    [](const ::testing::TestParamInfo<std::tuple<int32_t, int32_t>>& info) {
        return std::string(scene::DirectionName(std::get<0>(info.param))) +
               scene::KindName(std::get<1>(info.param));
    });

// Stroke length 1 takes two pixels a stroke along rows whatever the tones,
// and one a stroke along diagonals.
TEST_F(ScriptedTest, StrokeLengthOneIgnoresTheTones) {
    for (int32_t direction : {IDC_HORZ, IDC_VERT, IDC_DIAG_DOWN, IDC_DIAG_UP}) {
        Scene s(kFrameGray0, 12, 12, 1, 1, 9, 6);  // 9 x 6 of the busy pattern
        s.parms.strokeLength = 1;
        scripted::Script({});
        ASSERT_EQ(s.Apply(direction), 1);
        const uint64_t expected = direction == IDC_HORZ   ? 2 * 6 * 5
                                  : direction == IDC_VERT ? 2 * 9 * 3
                                                          : 2 * (9 * 6 + 6);
        EXPECT_EQ(scripted::Draws(), expected) << scene::DirectionName(direction);
    }
}

// Rising strokes: one that starts two columns right of the left edge with a
// drawn length of 5 has a budget of 3 and reaches the left edge.
TEST_F(ScriptedTest, RisingStrokeClippedAtTheLeftEdge) {
    Scene s(kFrameGray0, 8, 8, 2, 1, 4, 5);  // 3 x 5
    s.FillSource(90);                        // tone 140 everywhere
    s.parms.strokeLength = 10;
    // Walk 0: (2, 1); walk 1: (3, 1) and (2, 2), draws 0 giving one pixel
    // each and the alternate colour; walk 2 from (4, 1): length 5, budget 3,
    // threshold 223 giving the active colour. Stop before walk 3.
    scripted::Script({0, 0, 0, 0, 0, 0, 4, 191});
    scripted::AfterScript(0);
    scene::g_progress.stopAt = 5 + 4;
    EXPECT_EQ(s.Apply(IDC_DIAG_UP), 0);
    EXPECT_EQ(scripted::Draws(), 8u);
    EXPECT_TRUE(s.IsAlternate(2, 1));
    EXPECT_TRUE(s.IsAlternate(3, 1));
    EXPECT_TRUE(s.IsAlternate(2, 2));
    EXPECT_TRUE(s.IsActive(4, 1));
    EXPECT_TRUE(s.IsActive(3, 2));
    EXPECT_TRUE(s.IsActive(2, 3));
    EXPECT_TRUE(s.IsUntouched(4, 2));
    EXPECT_TRUE(s.IsUntouched(2, 4));
}

}  // namespace
