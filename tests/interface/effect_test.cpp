// An effect run through the entry points: FXQuery, FXBeginEffect,
// FXApplyEffect and FXEndEffect.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "host/frame/kvxframe.h"
#include "interface/blocks.h"
#include "interface/fxapi.h"
#include "interface/parms.h"
#include "resources/resource.h"

namespace {

// Drives the entry points in the way a host would. FXQuery stands alone and takes a code, an info
// pointer and an answer slot, while the other three share one record: FXBeginEffect reads the text
// into a block held in record.parms, FXApplyEffect works from that block, and FXEndEffect releases
// it and clears the pointer. The EffectRun fixture builds the record and its frames before each
// test and ends the effect afterwards, so a test may finish with a block still attached.
struct QueryCase {
    const char* text;  // null: no text
    int32_t scale;
    int32_t answer;
};

TEST(Query, ParmsTextTestsOnlyTheStrokeLength) {
    // The length word is scaled, then rounded, and the answer is 1 when the result lies in 1 to
    // 100. At scale 2, 50.2 gives 100.4 and so 100, which passes, while 50.25 gives 100.5 and so
    // 101, which does not. Null text passes because defaults will be used, but an empty text has
    // no length word, which reads as 0 and fails. Direction 9 and brightness 999 do not affect the
    // answer.
    const QueryCase cases[] = {
        {nullptr, 1, 1},          {"0 0.4 50 1", 1, 0},   {"0 100.4 50 1", 1, 1},
        {"0 100.5 50 1", 1, 0},   {"0 0.5 50 1", 1, 1},   {"0 1 50 1", 1, 1},
        {"0 50.25 50 1", 2, 0},   {"0 50.2 50 1", 2, 1},  {"0 -5 50 1", 1, 0},
        {"", 1, 0},               {"9 20 999 x", 1, 1},   {"0 15 50 1", 0, 0},
        {"0 1e9", 1, 1} /* the exponent is not read: length 1 */};
    for (const QueryCase& c : cases) {
        FXParmsQuery info{c.scale, c.text};
        int32_t answer = -1;
        // The return value says that the code was handled, not that the text was good; the verdict
        // goes into answer, and the initial -1 would reveal a call that never wrote it.
        EXPECT_EQ(FXQuery(kQueryParmsText, &info, &answer), 1);
        EXPECT_EQ(answer, c.answer) << (c.text ? c.text : "(null)") << " scale " << c.scale;
    }
}

TEST(Query, KnownAndUnknownCodes) {
    int32_t answer = -1;
    EXPECT_EQ(FXQuery(kQueryPresent, nullptr, &answer), 1);
    EXPECT_EQ(answer, 1);
    for (int32_t code : {1, 3, -1, 1000}) {
        answer = 77;
        EXPECT_EQ(FXQuery(code, nullptr, &answer), 0) << code;
        EXPECT_EQ(answer, 77) << "answer untouched for code " << code;
    }
}

TEST(Query, NullPointersFromTheHostAreSurvived) {
    EXPECT_EQ(FXQuery(kQueryParmsText, nullptr, nullptr), 1);
    FXParmsQuery info{1, "0 0 0 0"};
    EXPECT_EQ(FXQuery(kQueryParmsText, &info, nullptr), 1);
}

// A record with a 6 x 5 gray source and destination, as a host fills it.
class EffectRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroing makes record.parms null, which is how the entry points recognise that no block
        // is attached.
        std::memset(&record, 0, sizeof record);
        source = FrameCreate(6, 5, 1);
        destination = FrameCreate(6, 5, 1);
        ASSERT_TRUE(source && destination);
        // The ramp ends at 29 * 8 = 232, so no value wraps and every source pixel is different.
        for (int i = 0; i < 30; ++i) FramePixels(source)[i] = static_cast<uint8_t>(i * 8);
        // 0x5A is 90, which is not a multiple of 8 and is neither of the two colours set below, so
        // a copied source pixel or a plain colour cannot pass for an untouched one.
        std::memset(FramePixels(destination), 0x5A, 30);
        record.source = source;
        record.destination = destination;
        record.unitsScale = 1;
        record.frameKind = kFrameGray0;
        record.progress = [](int32_t, int32_t, int32_t) -> int32_t { return 0; };
        record.left = 0;
        record.top = 0;
        // The bounds are inclusive: 5 and 4 are the last column and row of the 6 x 5 frame.
        record.right = 5;
        record.bottom = 4;
        record.activeColor.gray = 0;
        record.alternateColor.gray = 255;
    }
    void TearDown() override {
        // This also runs for tests that ended the effect themselves or never began one; with a
        // null parms the call has nothing to release.
        FXEndEffect(&record);
        FrameDestroy(source);
        FrameDestroy(destination);
    }
    bool DestinationUntouched() const {
        const uint8_t* p = FramePixels(destination);
        for (int i = 0; i < 30; ++i)
            if (p[i] != 0x5A) return false;
        return true;
    }
    FXEffectRec record;
    CFrame* source = nullptr;
    CFrame* destination = nullptr;
};

TEST_F(EffectRun, NullTextGivesDefaultsAndAFreshSeed) {
    // The seed comes from the clock, so it is checked against a time taken before the call and one
    // taken after it, which still holds if the second changes in between.
    const auto before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_EQ(FXBeginEffect(&record, nullptr), 1);
    ASSERT_NE(record.parms, nullptr);
    EXPECT_EQ(record.parms->direction, IDC_DIAG_UP);
    EXPECT_EQ(record.parms->strokeLength, 15);
    EXPECT_EQ(record.parms->brightness, 50);
    EXPECT_GE(record.parms->seed, before);
    EXPECT_LE(record.parms->seed, static_cast<uint32_t>(std::time(nullptr)));
}

TEST_F(EffectRun, TextIsReadWithTheRecordsScale) {
    record.unitsScale = 4;
    // The length is 2.5 * 4 = 10, and direction word 3 selects IDC_VERT.
    ASSERT_EQ(FXBeginEffect(&record, "3 2.5 60 99"), 1);
    EXPECT_EQ(record.parms->direction, IDC_VERT);
    EXPECT_EQ(record.parms->strokeLength, 10);
    EXPECT_EQ(record.parms->brightness, 60);
    EXPECT_EQ(record.parms->seed, 99u);
}

TEST_F(EffectRun, BeginTwiceReplacesTheBlock) {
    ASSERT_EQ(FXBeginEffect(&record, "0 5 50 1"), 1);
#ifndef _WIN32
    // The count covers the whole process, so it is compared with a reading taken while the first
    // block is live: one release and one allocation must leave it unchanged.
    const int live = platform::LiveGlobalBlocks();
#endif
    ASSERT_EQ(FXBeginEffect(&record, "1 6 40 2"), 1);
    EXPECT_EQ(record.parms->direction, IDC_DIAG_DOWN);
    EXPECT_EQ(record.parms->strokeLength, 6);
#ifndef _WIN32
    EXPECT_EQ(platform::LiveGlobalBlocks(), live) << "the first block was released";
#endif
}

TEST_F(EffectRun, EndTwiceReleasesOnce) {
    ASSERT_EQ(FXBeginEffect(&record, nullptr), 1);
#ifndef _WIN32
    const int live = platform::LiveGlobalBlocks();
#endif
    EXPECT_EQ(FXEndEffect(&record), 1);
    EXPECT_EQ(record.parms, nullptr);
#ifndef _WIN32
    EXPECT_EQ(platform::LiveGlobalBlocks(), live - 1);
#endif
    EXPECT_EQ(FXEndEffect(&record), 1);
    EXPECT_EQ(FXApplyEffect(&record), 0) << "no block: nothing to apply";
}

TEST_F(EffectRun, KindsAndDirectionsThatAreNotRenderedLeaveTheDestination) {
    struct Case {
        int32_t kind;
        const char* text;
    };
    // Kind 2 and out-of-range directions (word 0 of -1 and 4 gives 209 and 214).
    const Case cases[] = {{2, "0 5 50 1"}, {5, "0 5 50 1"}, {-1, "2 5 50 1"},
                          {kFrameGray0, "-1 5 50 1"}, {kFrameGray0, "4 5 50 1"},
                          {kFrameRgb, "1-2 5 50 1"}};
    for (const Case& c : cases) {
        record.frameKind = c.kind;
        // Beginning again without ending is fine here, because each call releases the block of the
        // case before and TearDown releases the last one. The text "1-2" reads as -12, which gives
        // direction 198.
        ASSERT_EQ(FXBeginEffect(&record, c.text), 1);
        // Having nothing to render still counts as success; 0 is returned when the record or its
        // block is missing.
        EXPECT_EQ(FXApplyEffect(&record), 1) << c.kind << " " << c.text;
        EXPECT_TRUE(DestinationUntouched()) << c.kind << " " << c.text;
    }
}

TEST_F(EffectRun, ApplyLeavesTheParametersAsTheyWere) {
    ASSERT_EQ(FXBeginEffect(&record, "2 4 30 77"), 1);
    EXPECT_EQ(FXApplyEffect(&record), 1);
    EXPECT_EQ(record.parms->direction, IDC_HORZ);
    EXPECT_EQ(record.parms->strokeLength, 4);
    EXPECT_EQ(record.parms->brightness, 30);
    EXPECT_EQ(record.parms->seed, 77u);
}

TEST_F(EffectRun, NullRecordIsRefused) {
    EXPECT_EQ(FXBeginEffect(nullptr, nullptr), 0);
    EXPECT_EQ(FXApplyEffect(nullptr), 0);
    EXPECT_EQ(FXEndEffect(nullptr), 1);
}

#ifndef _WIN32
TEST_F(EffectRun, NoMemoryForTheBlock) {
    ASSERT_EQ(FXBeginEffect(&record, nullptr), 1);
    platform::FailGlobalAllocs(1);
    // The old block is released before the new one is requested, so a failure leaves parms null
    // instead of pointing at freed memory.
    EXPECT_EQ(FXBeginEffect(&record, nullptr), 0);
    platform::FailGlobalAllocs(0);
    EXPECT_EQ(record.parms, nullptr) << "the old block is gone, no new one took its place";
    EXPECT_EQ(FXApplyEffect(&record), 0);
}
#endif

}  // namespace
