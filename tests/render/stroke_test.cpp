// The stroke rule's arithmetic: the reach draw's remainder without a
// division, and the branch-free stroke end over a window of tone values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "render/stroke.h"

namespace {

StrokeRun RunWithLength(int32_t length) {
    StrokeRun run{};
    PenParms parms{};
    FXEffectRec record{};
    parms.strokeLength = length;
    StrokeRunBegin(&run, &record, &parms);  // no source: the sampler is not used
    StrokeRunEnd(&run);
    return run;
}

TEST(ReachDraw, RemainderOfEveryDrawForEveryLengthThatMatters) {
    // Small and panel lengths, powers of two and their neighbours, the
    // largest with a quick remainder and the first without, negatives, the
    // int32 limits, and 0 taken as 1.
    const int32_t lengths[] = {0,     1,     2,     3,     7,      15,     16,        20,
                               21,    100,   255,   256,   257,    4095,   4096,      32767,
                               32768, 32769, 65535, 65536, 100000, -1,     -15,       -65535,
                               -65536, INT32_MAX, INT32_MIN};
    // Beyond msvcrt's range the division is made as it is.
    const int beyond[] = {32768, 65535, 65536, 1 << 20, INT32_MAX - 1, INT32_MAX};
    for (int32_t length : lengths) {
        const StrokeRun run = RunWithLength(length);
        const int32_t divisor = length == 0 ? 1 : length;
        for (int draw = 0; draw < 32768; ++draw)
            ASSERT_EQ(ReachOf(run, draw), draw % divisor) << "L " << length << " draw " << draw;
        for (int draw : beyond) ASSERT_EQ(ReachOf(run, draw), draw % divisor) << "L " << length << " draw " << draw;
    }
}

// The branch-free stroke end takes as many values, with the same sum, as the
// plain one, for every reach it is used for.
TEST(StrokeEnd, WindowMatchesThePlainRule) {
    struct Case {
        std::vector<uint8_t> tones;  // padded to 16 below
        int32_t reach;
        int32_t count;
    };
    const Case cases[] = {
        {{100, 100, 100, 150}, 16, 4},                 // mean 112, 38 from 150
        {{100, 100, 100, 120, 120, 120, 120}, 7, 7},   // deviations 15, 12, ...
        {{100, 132, 132}, 3, 3},                       // 16 goes on
        {{100, 133, 133}, 3, 2},                       // 17 stops
        {{100, 67, 67}, 3, 3},                         // -16 goes on
        {{100, 66, 66}, 3, 2},                         // -17 stops
        {{0, 255}, 1, 1},                              // the reach ends it first
        {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 16, 16},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}, 16, 16},  // stops on its last
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 9, 9},
        {{10, 10, 10, 10, 10, 10, 10, 10, 10, 40}, 16, 10},  // a stop in the upper half
    };
    for (const Case& c : cases) {
        uint8_t window[kStrokeWindow] = {};
        std::copy(c.tones.begin(), c.tones.end(), window);
        uint32_t plainSum = 0, windowSum = 0;
        EXPECT_EQ(StrokeEndPlain(window, c.reach, &plainSum), c.count);
        EXPECT_EQ(StrokeEndWindow(window, c.reach, &windowSum), c.count);
        EXPECT_EQ(windowSum, plainSum);
    }
    // Random windows: flat runs with steps, and noise, over every reach.
    uint32_t state = 7;
    auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 24; };
    for (int round = 0; round < 20000; ++round) {
        uint8_t window[kStrokeWindow];
        const uint32_t spread = round % 3 == 0 ? 255 : round % 3 == 1 ? 40 : 8;
        const uint32_t base = next();
        for (uint8_t& t : window) t = uint8_t(std::min<uint32_t>(255, base + next() % (spread + 1)));
        for (int32_t reach = 1; reach <= kStrokeWindow; ++reach) {
            uint32_t plainSum = 0, windowSum = 0;
            const int32_t plain = StrokeEndPlain(window, reach, &plainSum);
            ASSERT_EQ(StrokeEndWindow(window, reach, &windowSum), plain) << "round " << round << " reach " << reach;
            ASSERT_EQ(windowSum, plainSum);
        }
    }
}

}  // namespace
