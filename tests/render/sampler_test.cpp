// Source-pixel reads through the sampler, and the progress report with and
// without the host's sub-range.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/sampler.h"
#include "scene.h"

namespace {

// A 6 x 5 four-channel source whose pixel (x, y) is {x, y, x + y, 7}, and a
// sampler over the rectangle (1, 1)-(4, 3).
class Sampler : public ::testing::Test {
protected:
    // The pixel bytes stay at 9 or below, while every fallback byte is 201 or more, so a test can
    // tell from the value alone where a read came from. Pixel (3, 2), for example, holds {3, 2, 5,
    // 7}.
    void SetUp() override {
        frame = FrameCreate(6, 5, 4);
        ASSERT_NE(frame, nullptr);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                uint8_t* p = FramePixels(frame) + y * FrameStride(frame) + x * 4;
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = 7;
            }
        // Fills the whole record first, so a read that took bytes from any member not set below
        // would show 0xEE instead of an expected value.
        std::memset(&fallback, 0xEE, sizeof fallback);
        fallback.gray = 201;
        const uint8_t rgb[3] = {202, 203, 204}, ink[4] = {205, 206, 207, 208};
        std::memcpy(fallback.rgb, rgb, 3);
        std::memcpy(fallback.ink, ink, 4);
        // The rectangle is smaller than the frame on every side. Pixel (0, 1) therefore exists and
        // holds {0, 1, 1, 7}, and only the rectangle test can turn it into the fallback.
        sampler = SamplerCreate(frame, kFrameInk, 1, 1, 4, 3, &fallback);
        ASSERT_NE(sampler, nullptr);
    }
    void TearDown() override {
        // The sampler was made over the frame, so it goes first and the frame after it.
        EXPECT_EQ(SamplerRelease(sampler), 1);
        FrameDestroy(frame);
    }
    CFrame* frame = nullptr;
    FXColor fallback;
    FrameSampler* sampler = nullptr;
};

TEST_F(Sampler, ReadsInsideTheRectangleAndTheFallbackOutside) {
    struct Case {
        int x, y;
        int32_t result;
        uint8_t bytes[4];
    };
    // In order: the current row moves only on reads inside the rows.
    const Case cases[] = {
        {1, 1, 1, {1, 1, 2, 7}},        {0, 1, 0, {205, 206, 207, 208}},  // left - 1
        {4, 3, 1, {4, 3, 7, 7}},        {5, 3, 0, {205, 206, 207, 208}},  // right + 1
        {1, 4, 0, {205, 206, 207, 208}},                                  // bottom + 1
        {1, 3, 1, {1, 3, 4, 7}},        {2, 0, 0, {205, 206, 207, 208}},  // top - 1
    };
    for (const Case& c : cases) {
        // Cleared for each case, so bytes left from the case before cannot satisfy the comparison.
        uint8_t out[4] = {};
        EXPECT_EQ(SamplerRead4(sampler, c.x, c.y, out), c.result) << c.x << "," << c.y;
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.bytes, c.bytes + 4))
            << c.x << "," << c.y;
    }
}

TEST_F(Sampler, EachReadWidthTakesItsOwnFallbackBytes) {
    uint8_t out[4] = {0, 0, 0, 0};
    EXPECT_EQ(SamplerRead1(sampler, 0, 1, out), 0);
    EXPECT_EQ(out[0], 201);
    EXPECT_EQ(out[1], 0) << "one byte only";
    EXPECT_EQ(SamplerRead3(sampler, 0, 1, out), 0);
    // The last byte is still the 0 from the start: the three-byte read must not write a fourth.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{202, 203, 204, 0}));
    // Inside the rectangle the narrower reads take the leading bytes of the four-byte pixel {2, 2,
    // 4, 7}.
    EXPECT_EQ(SamplerRead1(sampler, 2, 2, out), 1);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(SamplerRead3(sampler, 2, 2, out), 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{2, 2, 4}));
}

TEST_F(Sampler, OneFrameCallOfModeZeroAndCountOnePerRead) {
    std::vector<FrameCall> calls;
    // The lambda captures nothing, so it can serve as a plain function pointer; the vector reaches
    // it through the context argument.
    FrameObserve(frame, [](void* log, const CFrame*, const FrameCall* call) {
        static_cast<std::vector<FrameCall>*>(log)->push_back(*call);
    }, &calls);
    uint8_t out[4];
    SamplerRead4(sampler, 3, 2, out);
    SamplerRead4(sampler, 0, 2, out);  // outside: no call
    // The observer holds a pointer to the local vector, so it is removed before the vector goes
    // out of scope; TearDown still uses the frame after that.
    FrameObserve(frame, nullptr, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].x, 3);
    EXPECT_EQ(calls[0].y, 2);
    EXPECT_EQ(calls[0].mode, 0u);
    EXPECT_EQ(calls[0].count, 1);
}

TEST(SamplerRows, TheTopRowPassesEvenWhenTheRectangleIsUpsideDown) {
    CFrame* frame = FrameCreate(4, 4, 1);
    ASSERT_NE(frame, nullptr);
    for (int i = 0; i < 16; ++i) FramePixels(frame)[i] = uint8_t(100 + i);
    FXColor fallback{};
    fallback.gray = 9;
    // Top is 2 and bottom is 1, so no row can satisfy both limits. Row 2 can pass only because it
    // is already the current row when the sampler is made.
    FrameSampler* s = SamplerCreate(frame, kFrameGray0, 0, 2, 3, 1, &fallback);
    ASSERT_NE(s, nullptr);
    uint8_t out = 0;
    EXPECT_EQ(SamplerRead1(s, 1, 2, &out), 1) << "row 2 is the current row";
    // 109, with the rows four bytes apart as in the fill above.
    EXPECT_EQ(out, 100 + 2 * 4 + 1);
    EXPECT_EQ(SamplerRead1(s, 1, 1, &out), 0) << "any other row is tested and refused";
    EXPECT_EQ(out, 9);
    SamplerRelease(s);
    FrameDestroy(frame);
}

// Our choice: a pixel the frame library cannot give reads as the fallback.
TEST(SamplerRows, APixelTheLibraryRefusesReadsAsTheFallback) {
    CFrame* frame = FrameCreate(4, 4, 3);
    ASSERT_NE(frame, nullptr);
    // Pixel (1, 2) lies inside the sampler's rectangle, so the fallback below comes from the
    // frame's refusal and not from the rectangle test.
    FrameRefuseRows(frame, 2, 2);
    FXColor fallback{};
    fallback.rgb[0] = 1, fallback.rgb[1] = 2, fallback.rgb[2] = 3;
    FrameSampler* s = SamplerCreate(frame, kFrameRgb, 0, 0, 3, 3, &fallback);
    ASSERT_NE(s, nullptr);
    uint8_t out[3] = {};
    EXPECT_EQ(SamplerRead3(s, 1, 2, out), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(SamplerRelease(s), 1);
    EXPECT_EQ(SamplerRelease(nullptr), 1);
    FrameDestroy(frame);
}

#ifndef _WIN32
TEST(SamplerRows, NoBlockGivesNoSampler) {
    CFrame* frame = FrameCreate(2, 2, 1);
    FXColor fallback{};
    // Armed only after the frame exists, so the failure falls on the sampler's own allocation. The
    // reset to 0 below keeps it from reaching later tests.
    platform::FailGlobalAllocs(1);
    EXPECT_EQ(SamplerCreate(frame, kFrameGray0, 0, 0, 1, 1, &fallback), nullptr);
    platform::FailGlobalAllocs(0);
    FrameDestroy(frame);
}
#endif

// One report and what the callback should receive. With a range {start, end, total}, done becomes
// start + (end - start) * done / total and the range's own total replaces the caller's. The
// separate flag tells a null range pointer from a range of zeros.
struct ProgressCase {
    bool ranged;
    FXProgressRange range;
    int32_t done, total;
    scene::Report expected;
};

TEST(Progress, MapsIntoTheSubRangeWithTruncationTowardZero) {
    // For {20, 10, 100} at 25 of 100, -10 * 25 / 100 is -2.5; truncation gives 20 - 2 = 18, where
    // rounding down would give 17.
    const ProgressCase cases[] = {
        {false, {}, 25, 100, {25, 100, 1}},                 // passed unchanged
        {false, {}, 7, 0, {7, 0, 1}},                       // no division without a range
        {true, {10, 20, 100}, 25, 100, {12, 100, 1}},       // 2.5 truncated to 2
        {true, {20, 10, 100}, 25, 100, {18, 100, 1}},       // -2.5 truncated to -2
        {true, {0, 1000, 1000}, 3, 4, {750, 1000, 1}},
        // (end - start) x done needs 64 bits: 2e9 x 2e9.
        {true, {-1000000000, 1000000000, 7}, 2000000000, 2000000000, {1000000000, 7, 1}},
        {true, {-1000000000, 1000000000, 7}, 1000000000, 2000000000, {0, 7, 1}},
        // Our choice for a total of 0 or less: the start of the sub-range.
        {true, {10, 20, 100}, 5, 0, {10, 100, 1}},
        {true, {10, 20, 100}, 5, -8, {10, 100, 1}},
    };
    for (const ProgressCase& c : cases) {
        FXEffectRec record;
        std::memset(&record, 0, sizeof record);
        record.progress = scene::RecordProgress;
        FXProgressRange range = c.range;
        record.progressRange = c.ranged ? &range : nullptr;
        // A fresh log makes the count of one report exact and leaves stopAt at 0, so the recorder
        // answers 0, as the next line expects.
        scene::g_progress = scene::ProgressLog{};
        EXPECT_EQ(ReportProgress(&record, c.done, c.total, 1), 0);
        ASSERT_EQ(scene::g_progress.reports.size(), 1u);
        EXPECT_EQ(scene::g_progress.reports[0], c.expected) << c.done << " of " << c.total;
    }
}

TEST(Progress, TheCallbacksAnswerComesBackUnchanged) {
    FXEffectRec record;
    std::memset(&record, 0, sizeof record);
    // An answer of -7 would expose a result reduced to 0 or 1. The first call runs with the range
    // pointer null from the memset, the second with a range set, so both paths are covered.
    record.progress = [](int32_t, int32_t, int32_t) -> int32_t { return -7; };
    EXPECT_EQ(ReportProgress(&record, 1, 2, 1), -7);
    FXProgressRange range{0, 10, 10};
    record.progressRange = &range;
    EXPECT_EQ(ReportProgress(&record, 1, 2, 1), -7);
    // Our choice: a record without a callback never asks to stop.
    record.progress = nullptr;
    // The range is still set here, so a missing callback must give 0 even when there is a range to
    // map into.
    EXPECT_EQ(ReportProgress(&record, 1, 2, 1), 0);
}

}  // namespace
