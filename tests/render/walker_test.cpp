// The twelve walkers through FXApplyEffect, for every direction and layout:
// coverage of the rectangle, progress, stops, degenerate rectangles, frames
// that refuse lines, and fixed pictures whose digests both builds share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "render/render.h"
#include "render/walkers.h"
#include "scene.h"

namespace {

using scene::Report;
using scene::Scene;

constexpr int32_t kDirections[] = {IDC_DIAG_UP, IDC_DIAG_DOWN, IDC_HORZ, IDC_VERT};

bool IsDiagonal(int32_t direction) {
    return direction == IDC_DIAG_UP || direction == IDC_DIAG_DOWN;
}

class Walker : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {
protected:
    int32_t Direction() const { return std::get<0>(GetParam()); }
    int32_t Kind() const { return std::get<1>(GetParam()); }
    // A 13 x 11 frame with a w x h rectangle whose top-left is (2, 3).
    Scene* Make(int32_t w, int32_t h) {
        scene_.reset(new Scene(Kind(), 13, 11, 2, 3, 2 + w - 1, 3 + h - 1));
        return scene_.get();
    }
    std::unique_ptr<Scene> scene_;
};

using scene::Size;
const Size kShapes[] = {{1, 1}, {6, 1}, {1, 6}, {9, 5}, {5, 9}, {2, 2}};

TEST_P(Walker, PaintsEveryRectanglePixelOnceAndNothingOutside) {
    for (const Size& size : kShapes) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        Scene& s = *Make(size.w, size.h);
        ASSERT_EQ(s.Apply(Direction()), 1);
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x) {
                if (s.InRectangle(x, y))
                    EXPECT_TRUE(s.IsActive(x, y) || s.IsAlternate(x, y)) << x << "," << y;
                else
                    EXPECT_TRUE(s.IsUntouched(x, y)) << x << "," << y;
            }
    }
}

TEST_P(Walker, ReportsBeforeEveryLineFromZeroToThreeShortOfTheTotal) {
    for (const Size& size : kShapes) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        Scene& s = *Make(size.w, size.h);
        ASSERT_EQ(s.Apply(Direction()), 1);
        const std::vector<Report>& got = scene::g_progress.reports;
        EXPECT_EQ(got, scene::ExpectedReports(Direction(), size.w, size.h));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().done, 0);
        EXPECT_EQ(got.back().done, got.back().total - 3);
    }
}

TEST_P(Walker, FrameCallsOneReadPerPixelWalkedAndWritesByDirection) {
    for (const Size& size : kShapes) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        Scene& s = *Make(size.w, size.h);
        ASSERT_EQ(s.Apply(Direction()), 1);
        // The diagonal through the corner where both passes start or meet is
        // walked twice.
        const uint32_t walked = uint32_t(size.w * size.h) +
                                (IsDiagonal(Direction()) ? uint32_t(std::min(size.w, size.h)) : 0);
        EXPECT_EQ(FrameCallCount(s.source, kFrameRead), uint32_t(size.h) + walked)
            << "one line a row for the tone analysis, one call a pixel read";
        EXPECT_EQ(FrameCallCount(s.destination, kFrameWrite),
                  Direction() == IDC_HORZ ? uint32_t(size.h) : walked);
    }
}

TEST_P(Walker, AStopLeavesExactlyTheLinesBeforeItPainted) {
    const int32_t w = 7, h = 4;
    Scene& whole = *Make(w, h);
    ASSERT_EQ(whole.Apply(Direction()), 1);
    const std::vector<uint8_t> full = whole.Destination();
    const size_t reports = scene::g_progress.reports.size();
    const int32_t bytes = whole.bytes;
    const int32_t stride = FrameStride(whole.destination);

    // First report of all, last of the tone analysis, first, second and a
    // middle one of the walker, and the very last.
    const size_t stops[] = {1, size_t(h), size_t(h) + 1, size_t(h) + 2, (size_t(h) + reports) / 2,
                            reports};
    for (size_t stopAt : stops) {
        SCOPED_TRACE(testing::Message() << "stop at report " << stopAt);
        Scene& s = *Make(w, h);
        scene::g_progress.stopAt = stopAt;
        EXPECT_EQ(s.Apply(Direction()), 0);
        EXPECT_EQ(scene::g_progress.reports.size(), stopAt) << "no report after the stop";
        // Walks 0 .. walksDone - 1 were made before the stop.
        const int64_t walksDone = stopAt > size_t(h) ? int64_t(stopAt) - h - 1 : 0;
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x) {
                if (!s.InRectangle(x, y)) {
                    EXPECT_TRUE(s.IsUntouched(x, y));
                    continue;
                }
                const scene::Walks walks =
                    scene::WalksOf(Direction(), w, h, x - s.record.left, y - s.record.top);
                if (walks.first >= walksDone) {
                    EXPECT_TRUE(s.IsUntouched(x, y)) << x << "," << y;
                } else if (walks.last < walksDone) {
                    // The draws up to the stop are those of the whole run.
                    EXPECT_EQ(0, std::memcmp(s.DestinationAt(x, y), &full[size_t(y * stride + x * bytes)],
                                             size_t(bytes)))
                        << x << "," << y;
                } else {
                    EXPECT_TRUE(s.IsActive(x, y) || s.IsAlternate(x, y)) << x << "," << y;
                }
            }
    }
}

TEST_P(Walker, EmptyRectanglesReportButPaintNothing) {
    struct Case {
        int32_t w, h;
    };
    for (const Case& c : {Case{3, 0}, Case{0, 3}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        Scene& s = *Make(c.w, c.h);
        ASSERT_EQ(s.Apply(Direction()), 1);
        std::vector<Report> expected;
        if (c.h == 3) expected = {{0, 12, 1}, {1, 12, 1}, {2, 12, 1}};
        // Rows without columns are walked by the horizontal walker, columns
        // without rows by the vertical one; the diagonal walkers make the
        // reports of whichever pass has lines to count.
        const bool walkerReports = IsDiagonal(Direction()) ||
                                   (Direction() == IDC_HORZ ? c.h > 0 : c.w > 0);
        if (walkerReports)
            expected.insert(expected.end(), {{3, 12, 1}, {6, 12, 1}, {9, 12, 1}});
        EXPECT_EQ(scene::g_progress.reports, expected);
        EXPECT_EQ(FrameCallCount(s.destination, kFrameWrite),
                  Direction() == IDC_HORZ ? uint32_t(c.h) : 0u)
            << "the horizontal walker still asks for each row's line";
        EXPECT_EQ(s.Destination(), std::vector<uint8_t>(s.DestinationBytes(), scene::kUntouched));
    }
}

// Our choice for totals of 0 or less in a sub-range: the start is reported.
TEST_P(Walker, ARectangleReversedByMoreThanOneReportsSanely) {
    Scene& s = *Make(-4, 3);  // right = left - 5, so W = -4 and D = -1
    FXProgressRange range{10, 20, 100};
    s.record.progressRange = &range;
    ASSERT_EQ(s.Apply(Direction()), 1);
    for (const Report& r : scene::g_progress.reports) {
        EXPECT_GE(r.done, 10);
        EXPECT_LE(r.done, 20);
        EXPECT_EQ(r.total, 100);
    }
    EXPECT_EQ(s.Destination(), std::vector<uint8_t>(s.DestinationBytes(), scene::kUntouched));
}

// Our choice: where the destination gives no line or pixel, that write is
// skipped and the rest of the picture is what it would have been.
TEST_P(Walker, DestinationRowsTheLibraryRefusesAreSkipped) {
    Scene& whole = *Make(9, 6);
    ASSERT_EQ(whole.Apply(Direction()), 1);
    const std::vector<uint8_t> full = whole.Destination();
    const int32_t stride = FrameStride(whole.destination);

    Scene& s = *Make(9, 6);
    FrameRefuseRows(s.destination, 5, 6);
    ASSERT_EQ(s.Apply(Direction()), 1);
    const std::vector<uint8_t> got = s.Destination();
    for (int32_t y = 0; y < s.height; ++y) {
        const auto row = got.begin() + y * stride;
        if (y == 5 || y == 6)
            EXPECT_TRUE(std::all_of(row, row + stride, [](uint8_t b) { return b == scene::kUntouched; }))
                << "row " << y;
        else
            EXPECT_TRUE(std::equal(row, row + stride, full.begin() + y * stride)) << "row " << y;
    }
}

// Our choice: a source pixel the library cannot give reads as the fallback
// (the active colour); the walk goes on and paints every pixel.
TEST_P(Walker, SourceRowsTheLibraryRefusesReadAsTheFallback) {
    Scene& s = *Make(9, 6);
    FrameRefuseRows(s.source, 0, 5);
    ASSERT_EQ(s.Apply(Direction()), 1);
    for (int32_t y = s.record.top; y <= s.record.bottom; ++y)
        for (int32_t x = s.record.left; x <= s.record.right; ++x)
            EXPECT_TRUE(s.IsActive(x, y) || s.IsAlternate(x, y)) << x << "," << y;
}

#ifndef _WIN32
// Our choice: without a sampler the walker returns 0 before reading a pixel.
TEST_P(Walker, NoSamplerStopsBeforeAnyPixelIsRead) {
    Scene& s = *Make(5, 4);
    platform::FailGlobalAllocs(1);
    EXPECT_EQ(s.Apply(Direction()), 0);
    platform::FailGlobalAllocs(0);
    EXPECT_EQ(FrameCallCount(s.source, kFrameRead), 4u) << "only the tone analysis's rows";
    EXPECT_EQ(FrameCallCount(s.destination, kFrameWrite), 0u);
    EXPECT_EQ(scene::g_progress.reports.size(), 4u);
}
#endif

// The scene's run done in place: its source pattern in a frame whose
// destination shares its memory `lag` pixels behind it (over the scene's
// rectangle, with its block). The destination's pixels, row after row.
std::vector<uint8_t> PaintedInPlace(Scene& s, int32_t direction, int32_t lag) {
    CFrame *source = nullptr, *destination = nullptr;
    EXPECT_EQ(FrameCreateInPlacePair(s.width, s.height, s.bytes, lag, &source, &destination), 1);
    if (!source) return {};
    const size_t rowBytes = static_cast<size_t>(s.width) * static_cast<size_t>(s.bytes);
    for (int32_t y = 0; y < s.height; ++y)
        std::memcpy(FramePixels(source) + static_cast<ptrdiff_t>(y) * FrameStride(source), s.SourceAt(0, y),
                    rowBytes);
    FXEffectRec record = s.record;
    record.source = source;
    record.destination = destination;
    s.parms.direction = direction;
    EXPECT_EQ(FXApplyEffect(&record), 1);
    std::vector<uint8_t> painted;
    for (int32_t y = 0; y < s.height; ++y) {
        const uint8_t* row = FramePixels(destination) + static_cast<ptrdiff_t>(y) * FrameStride(destination);
        painted.insert(painted.end(), row, row + rowBytes);
    }
    FrameDestroy(source);
    FrameDestroy(destination);
    return painted;
}

// In place at the lag the walk allows, a run paints what it paints into a
// separate destination: over the whole frame, and at a lag of 0 over a
// rectangle inside it, whose outside keeps the source's pixels.
TEST(WalkerInPlace, AtTheLagTheWalkAllowsPaintsAsIntoASeparateFrame) {
    struct Rectangle {
        int32_t left, top, right, bottom;
    };
    for (const int32_t direction : {IDC_DIAG_UP, IDC_HORZ, IDC_VERT}) {
        const int32_t lag = InPlaceLag(direction);
        std::vector<Rectangle> rectangles = {{0, 0, 22, 16}};
        if (lag == 0) rectangles.push_back({2, 3, 19, 12});
        for (const int32_t kind : {kFrameGray0, kFrameRgb, kFrameInk})
            for (const Rectangle& r : rectangles) {
                SCOPED_TRACE(testing::Message() << scene::DirectionName(direction) << " " << scene::KindName(kind)
                                                << " at lag " << lag << ", rectangle " << r.left << "," << r.top
                                                << "-" << r.right << "," << r.bottom);
                Scene s(kind, 23, 17, r.left, r.top, r.right, r.bottom);
                ASSERT_EQ(s.Apply(direction), 1);
                for (int32_t y = 0; y < s.height; ++y)
                    for (int32_t x = 0; x < s.width; ++x)
                        if (!s.InRectangle(x, y)) std::memcpy(s.DestinationAt(x, y), s.SourceAt(x, y), s.bytes);
                EXPECT_EQ(PaintedInPlace(s, direction, lag), s.Destination());
            }
    }
}

// The lags are the least that serve, and none serves the falling walk: at
// these the walk reads pixels it has painted already.
TEST(WalkerInPlace, LessLagThanAllowedPaintsOtherwise) {
    const struct {
        int32_t direction;
        int32_t lag;
    } cases[] = {{IDC_DIAG_UP, 0}, {IDC_DIAG_DOWN, 0}, {IDC_DIAG_DOWN, 1}, {IDC_DIAG_DOWN, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << scene::DirectionName(c.direction) << " at lag " << c.lag);
        Scene s(kFrameRgb, 23, 17, 0, 0, 22, 16);
        ASSERT_EQ(s.Apply(c.direction), 1);
        EXPECT_NE(PaintedInPlace(s, c.direction, c.lag), s.Destination());
    }
}

INSTANTIATE_TEST_SUITE_P(
    DirectionsAndLayouts, Walker,
    ::testing::Combine(::testing::ValuesIn(kDirections),
                       ::testing::Values(kFrameGray0, kFrameRgb, kFrameInk)),
    [](const ::testing::TestParamInfo<std::tuple<int32_t, int32_t>>& info) {
        return std::string(scene::DirectionName(std::get<0>(info.param))) +
               scene::KindName(std::get<1>(info.param));
    });

TEST(WalkerReports, OnePixelRectangles) {
    const struct {
        int32_t direction;
        std::vector<Report> reports;
    } cases[] = {
        {IDC_HORZ, {{0, 4, 1}, {1, 4, 1}}},
        {IDC_VERT, {{0, 4, 1}, {1, 4, 1}}},
        {IDC_DIAG_DOWN, {{0, 4, 1}, {2, 8, 1}, {5, 8, 1}}},
        {IDC_DIAG_UP, {{0, 4, 1}, {2, 8, 1}, {5, 8, 1}}},
    };
    for (const auto& c : cases) {
        Scene s(kFrameGray0, 3, 3, 1, 1, 1, 1);
        ASSERT_EQ(s.Apply(c.direction), 1);
        EXPECT_EQ(scene::g_progress.reports, c.reports) << scene::DirectionName(c.direction);
    }
}

TEST(WalkerReports, SubRangeMapsEveryReport) {
    Scene s(kFrameGray0, 6, 6, 0, 0, 1, 1);  // 2 x 2: tone 0, 1 of 8; walker 2, 5 of 8
    FXProgressRange range{100, 180, 1000};
    s.record.progressRange = &range;
    ASSERT_EQ(s.Apply(IDC_HORZ), 1);
    EXPECT_EQ(scene::g_progress.reports,
              (std::vector<Report>{{100, 1000, 1}, {110, 1000, 1}, {120, 1000, 1}, {150, 1000, 1}}));
}

TEST(WalkerKinds, KindOnePaintsAsKindZeroAndEachRunRepeatsTheLast) {
    for (int32_t direction : kDirections) {
        Scene zero(kFrameGray0, 16, 12, 1, 1, 14, 10);
        Scene one(kFrameGray1, 16, 12, 1, 1, 14, 10);
        ASSERT_EQ(zero.Apply(direction), 1);
        ASSERT_EQ(one.Apply(direction), 1);
        EXPECT_EQ(zero.Destination(), one.Destination()) << scene::DirectionName(direction);
        const std::vector<uint8_t> first = one.Destination();
        ASSERT_EQ(one.Apply(direction), 1);
        EXPECT_EQ(one.Destination(), first) << "seeded anew on every call";
    }
}

// Fixed pictures: the pattern source in a 41 x 29 frame, the rectangle
// (3, 2)-(37, 25), seed 12345 and brightness 50. The digests are the same on
// both builds, so both render the same pictures.
struct Golden {
    int32_t direction;
    int32_t kind;
    int32_t strokeLength;
    uint32_t digest;
};

TEST(WalkerGolden, FixedPicturesHaveFixedDigests) {
    const Golden goldens[] = {
        {IDC_DIAG_UP, kFrameGray0, 7, 0x974A00CFu},   {IDC_DIAG_UP, kFrameRgb, 7, 0xCFABB05Eu},
        {IDC_DIAG_UP, kFrameInk, 7, 0x7096C5F5u},     {IDC_DIAG_DOWN, kFrameGray0, 7, 0x2717FC5Au},
        {IDC_DIAG_DOWN, kFrameRgb, 7, 0xC077863Du},   {IDC_DIAG_DOWN, kFrameInk, 7, 0x5EED2AD5u},
        {IDC_HORZ, kFrameGray0, 7, 0x78BD7D55u},      {IDC_HORZ, kFrameRgb, 7, 0x8F909C9Eu},
        {IDC_HORZ, kFrameInk, 7, 0xF16D4955u},        {IDC_VERT, kFrameGray0, 7, 0xFDDB8B88u},
        {IDC_VERT, kFrameRgb, 7, 0x1AF26547u},        {IDC_VERT, kFrameInk, 7, 0xD3706AB5u},
        {IDC_HORZ, kFrameRgb, 20, 0x6C6C6EE0u},       {IDC_DIAG_UP, kFrameGray0, 1, 0x40C48B4Fu},
        {IDC_VERT, kFrameInk, 0, 0x8DAE62F5u},        {IDC_DIAG_DOWN, kFrameRgb, -5, 0x235348F5u},
    };
    for (const Golden& g : goldens) {
        Scene s(g.kind, 41, 29, 3, 2, 37, 25);
        s.parms.strokeLength = g.strokeLength;
        ASSERT_EQ(s.Apply(g.direction), 1);
        const uint32_t digest = scene::Fnv1a(s.Destination());
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08Xu", digest);
        EXPECT_EQ(digest, g.digest) << scene::DirectionName(g.direction) << " "
                                    << scene::KindName(g.kind) << " L " << g.strokeLength
                                    << ": " << hex;
    }
}

}  // namespace
