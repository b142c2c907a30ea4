// The count gate: waits that are met at once, waiters that sleep until their
// count and no longer, the end releasing everyone, and no raise missed or
// its writes unseen when many waiters come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "host/sync/count_gate.h"

namespace {

using std::chrono::milliseconds;

TEST(CountGate, AWaitThatIsMetOrHasNothingComingReturnsAtOnce) {
    struct Case {
        const char* what;
        bool start;
        int32_t count;
        bool end;
        int32_t target;
        int32_t expected;
    } cases[] = {
        {"a gate never started", false, 0, false, 5, 0},
        {"count past the target", true, 3, false, 2, 3},
        {"count at the target", true, 3, false, 3, 3},
        {"ended below the target", true, 3, true, 10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountGate gate;
        if (c.start) CountGateStart(&gate, c.count);
        if (c.end) CountGateEnd(&gate);
        EXPECT_EQ(CountGateWait(&gate, c.target), c.expected);
    }
}

TEST(CountGate, AWaiterSleepsThroughRaisesBelowItsCountAndWakesAtIt) {
    CountGate gate;
    CountGateStart(&gate, 0);
    std::atomic<int32_t> got{-1};
    std::thread waiter([&] { got = CountGateWait(&gate, 5); });
    for (int32_t count = 1; count < 5; ++count) {
        CountGateRaise(&gate, count);
        std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(got.load(), -1) << "let through at " << count;
    }
    CountGateRaise(&gate, 6);
    waiter.join();
    EXPECT_EQ(got.load(), 6);
    CountGateEnd(&gate);
}

TEST(CountGate, TheEndReleasesEveryWaiterWithTheCountSoFar) {
    CountGate gate;
    CountGateStart(&gate, 0);
    const int32_t targets[] = {4, 8, 100};
    std::atomic<int32_t> got[3] = {{-1}, {-1}, {-1}};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&, i] { got[i] = CountGateWait(&gate, targets[i]); });
    std::this_thread::sleep_for(milliseconds(20));
    CountGateRaise(&gate, 5);
    waiters[0].join();
    EXPECT_EQ(got[0].load(), 5);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(got[1].load(), -1);
    EXPECT_EQ(got[2].load(), -1);
    CountGateEnd(&gate);
    for (int i = 1; i < 3; ++i) {
        waiters[i].join();
        EXPECT_EQ(got[i].load(), 5) << "waiter for " << targets[i];
    }
}

// Waiters hop from target to target while the count climbs one by one, each
// checking the value written before the raise that let it through. A wake
// that goes missing leaves its waiter asleep after the last raise: the gate
// is ended only once every waiter is done, or after a long wait, failing.
TEST(CountGate, ManyWaitersMissNoRaiseAndSeeWhatWasWrittenBeforeIt) {
    constexpr int32_t kCount = 20000;
    constexpr int kWaiters = 4;
    CountGate gate;
    CountGateStart(&gate, 0);
    std::vector<int32_t> values(kCount, 0);
    std::atomic<int> done{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
        waiters.emplace_back([&, w] {
            std::mt19937 random(static_cast<uint32_t>(w + 1));
            for (int32_t target = 1; target <= kCount; target += 1 + static_cast<int32_t>(random() % 40)) {
                const int32_t count = CountGateWait(&gate, target);
                if (count < target || values[static_cast<size_t>(target - 1)] != target * 7) ++wrong;
            }
            if (CountGateWait(&gate, kCount) != kCount) ++wrong;
            ++done;
        });
    }
    for (int32_t i = 0; i < kCount; ++i) {
        values[static_cast<size_t>(i)] = (i + 1) * 7;
        CountGateRaise(&gate, i + 1);
        if (i % 1000 == 0) std::this_thread::sleep_for(milliseconds(1));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done < kWaiters && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(done.load(), kWaiters) << "waiters left asleep after the last raise";
    CountGateEnd(&gate);
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Two threads hand a count back and forth through two gates, so that nearly
// every wait sleeps just as the other side raises: a wake lost in that race
// stops both for good, and the gates are ended after a long wait, failing.
TEST(CountGate, ThreadsTakingTurnsNeverMissAWake) {
    constexpr int32_t kTurns = 20000;
    CountGate there, back;
    CountGateStart(&there, 0);
    CountGateStart(&back, 0);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread other([&] {
        for (int32_t turn = 1; turn <= kTurns; ++turn) {
            if (CountGateWait(&there, turn) < turn) return;
            CountGateRaise(&back, turn);
        }
    });
    std::thread one([&] {
        for (int32_t turn = 1; turn <= kTurns; ++turn) {
            CountGateRaise(&there, turn);
            if (CountGateWait(&back, turn) < turn) {
                ++wrong;
                return;
            }
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(done.load()) << "both sides asleep, a wake missed";
    CountGateEnd(&there);
    CountGateEnd(&back);
    one.join();
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
