// Frames made over memory a store keeps: the memory of one picture's frames
// reused for the next, always cleared, cut down to what a smaller frame
// needs, and returned when the store is emptied or destroyed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/frame/kvxframe.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Whether every byte of the frame's rows is 0.
bool Cleared(CFrame* frame) {
    for (int32_t y = 0; y < FrameHeight(frame); ++y) {
        const uint8_t* row = FramePixels(frame) + static_cast<ptrdiff_t>(y) * FrameStride(frame);
        for (int32_t i = 0; i < FrameWidth(frame) * FrameBytesPerPixel(frame); ++i)
            if (row[i] != 0) return false;
    }
    return true;
}

void Scribble(CFrame* frame) {
    std::memset(FramePixels(frame), 0xAB, static_cast<size_t>(FrameStride(frame)) * FrameHeight(frame));
}

TEST(FrameStore, TheNextFramesReuseTheLastOnesMemoryCleared) {
    FrameStore* store = FrameStoreCreate();
    ASSERT_NE(store, nullptr);
    FramePtr a(FrameCreateFrom(store, 2000, 1000, 3)), b(FrameCreateFrom(store, 2000, 1000, 3));
    ASSERT_TRUE(a && b);
    uint8_t* const memoryA = FramePixels(a.get());
    uint8_t* const memoryB = FramePixels(b.get());
    Scribble(a.get());
    Scribble(b.get());
    EXPECT_EQ(FrameStoreKept(store), 0u);
    a.reset();
    b.reset();
    EXPECT_GE(FrameStoreKept(store), 2 * 6 * kMiB - kMiB);

    // A pair in place of the same size, then a frame: the kept memory again.
    CFrame *source = nullptr, *destination = nullptr;
    ASSERT_EQ(FrameCreateInPlacePairFrom(store, 2000, 1000, 3, 1, &source, &destination), 1);
    FramePtr s(source), d(destination);
    FramePtr c(FrameCreateFrom(store, 1999, 1000, 3));
    ASSERT_TRUE(c);
    for (CFrame* f : {s.get(), d.get(), c.get()}) EXPECT_TRUE(Cleared(f));
    EXPECT_TRUE(FramePixels(d.get()) == memoryA || FramePixels(d.get()) == memoryB);
    EXPECT_TRUE(FramePixels(c.get()) == memoryA || FramePixels(c.get()) == memoryB);
    EXPECT_NE(FramePixels(c.get()), FramePixels(d.get()));
    EXPECT_EQ(FrameStoreKept(store), 0u);
    s.reset();
    d.reset();
    c.reset();
    FrameStoreDestroy(store);
}

TEST(FrameStore, KeepsTwoBlocksCutsThemDownAndReturnsTheRest) {
    FrameStore* store = FrameStoreCreate();
    ASSERT_NE(store, nullptr);
    {
        FramePtr a(FrameCreateFrom(store, 4000, 2000, 3)), b(FrameCreateFrom(store, 4000, 2000, 3)),
            c(FrameCreateFrom(store, 4000, 2000, 3));
        ASSERT_TRUE(a && b && c);
    }
    // Three went back: the last two are kept.
    const uint64_t two = FrameStoreKept(store);
    EXPECT_GE(two, 2 * 24000000u);
    EXPECT_LE(two, 2 * 26 * kMiB);
    {
        // A smaller frame takes one block, cut down to its size.
        FramePtr small(FrameCreateFrom(store, 1100, 1000, 4));
        ASSERT_TRUE(small);
        EXPECT_TRUE(Cleared(small.get()));
        EXPECT_LE(FrameStoreKept(store), two / 2 + kMiB);
    }
    EXPECT_LE(FrameStoreKept(store), two / 2 + 6 * kMiB);
    {
        // A larger one than any kept: fresh memory, the kept blocks stay
        // for frames that fit them.
        FramePtr large(FrameCreateFrom(store, 5000, 3000, 3));
        ASSERT_TRUE(large);
        EXPECT_TRUE(Cleared(large.get()));
    }
    FrameStoreEmpty(store);
    EXPECT_EQ(FrameStoreKept(store), 0u);
    // Small frames come from the heap and are not kept.
    {
        FramePtr tiny(FrameCreateFrom(store, 100, 100, 3));
        ASSERT_TRUE(tiny);
    }
    EXPECT_EQ(FrameStoreKept(store), 0u);
    FrameStoreDestroy(store);
}

TEST(FrameStore, MayBeDestroyedBeforeItsLastFrames) {
    FrameStore* store = FrameStoreCreate();
    ASSERT_NE(store, nullptr);
    FramePtr a(FrameCreateFrom(store, 3000, 2000, 3));
    ASSERT_TRUE(a);
    FrameStoreDestroy(store);
    Scribble(a.get());  // still its own memory
    a.reset();          // returned with it; the sanitizers see no leak
    // A null store makes frames as FrameCreate does.
    FramePtr b(FrameCreateFrom(nullptr, 3000, 2000, 3));
    ASSERT_TRUE(b);
    EXPECT_TRUE(Cleared(b.get()));
}

}  // namespace
