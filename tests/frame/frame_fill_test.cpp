// Frames filled row by row on another thread while BuildLine is called on
// them: each row waited for and seen whole, rows never filled answered null,
// rows outside the frame not waited for, and the wait costing no processor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "host/frame/kvxframe.h"

namespace {

using std::chrono::milliseconds;

// The processor time the calling thread has had, in seconds.
double ThreadCpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

// The byte a filler writes at byte i of row y.
uint8_t Pattern(int32_t y, int32_t i) { return static_cast<uint8_t>(y * 31 + i); }

// A frame of kWidth x kHeight RGB pixels being filled.
constexpr int32_t kWidth = 9, kHeight = 300;

struct Filling : ::testing::Test {
    void SetUp() override {
        frame = FrameCreate(kWidth, kHeight, 3);
        ASSERT_NE(frame, nullptr);
        FrameBeginFilling(frame);
    }
    void TearDown() override { FrameDestroy(frame); }

    // Writes rows first to last - 1 and announces them one by one, pausing
    // now and then so that the reader catches up and has to wait.
    void Fill(int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            uint8_t* row = FramePixels(frame) + y * FrameStride(frame);
            for (int32_t i = 0; i < kWidth * 3; ++i) row[i] = Pattern(y, i);
            FrameRowsFilled(frame, y + 1);
            if (y % 16 == 0) std::this_thread::sleep_for(milliseconds(1));
        }
    }

    CFrame* frame = nullptr;
};

TEST_F(Filling, EachRowIsWaitedForAndSeenWhole) {
    std::thread filler([this] {
        Fill(0, kHeight);
        FrameEndFilling(frame);
    });
    int wrong = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        int count = kWidth;
        // Reads and writes wait alike.
        unsigned char* row = frame->BuildLine(0, y, y % 2 ? kFrameWrite : kFrameRead, &count);
        ASSERT_NE(row, nullptr) << "row " << y;
        for (int32_t i = 0; i < kWidth * 3; ++i) wrong += row[i] != Pattern(y, i);
    }
    filler.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(FrameCallCount(frame, kFrameRead) + FrameCallCount(frame, kFrameWrite), uint32_t{kHeight});
}

TEST_F(Filling, RowsNotFilledWhenFillingEndsAreNull) {
    std::atomic<bool> answered{false};
    unsigned char unanswered = 0;
    unsigned char* waited = &unanswered;
    std::thread reader([&] {
        int count = 1;
        waited = frame->BuildLine(0, 200, kFrameRead, &count);
        answered = true;
    });
    Fill(0, 100);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(answered.load()) << "row 200 answered before it was filled or the filling ended";
    FrameEndFilling(frame);
    reader.join();
    EXPECT_EQ(waited, nullptr);
    int count = 1;
    EXPECT_NE(frame->BuildLine(0, 99, kFrameRead, &count), nullptr);
    EXPECT_EQ(frame->BuildLine(0, 100, kFrameRead, &count), nullptr);
    EXPECT_EQ(frame->BuildLine(0, kHeight - 1, kFrameWrite, &count), nullptr);
}

TEST_F(Filling, RowsOutsideTheFrameAreNotWaitedFor) {
    int count = 1;
    for (int32_t y : {-1, kHeight, INT32_MIN, INT32_MAX}) EXPECT_EQ(frame->BuildLine(0, y, kFrameRead, &count), nullptr) << y;
    FrameEndFilling(frame);
}

// The fault this guards against: a reader that spins or naps in a loop
// while the filler is slow, taking a processor from the filler.
TEST_F(Filling, AReaderWaitingForARowTakesNoProcessor) {
    double spent = -1;
    unsigned char* row = nullptr;
    std::thread reader([&] {
        const double before = ThreadCpuSeconds();
        int count = kWidth;
        row = frame->BuildLine(0, 0, kFrameRead, &count);
        spent = ThreadCpuSeconds() - before;
    });
    std::this_thread::sleep_for(milliseconds(400));
    Fill(0, kHeight);
    reader.join();
    FrameEndFilling(frame);
    EXPECT_NE(row, nullptr);
    EXPECT_LT(spent, 0.004) << "seconds of processor spent waiting 0.4 s";
}

}  // namespace
