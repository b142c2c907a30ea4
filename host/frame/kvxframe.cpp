// The frame library stand-in. A CFrame pointer points at a FrameBody: the
// library's own record, whose 32-bit value at byte 20 is the bytes per pixel,
// as the module expects of the host's library.
#define KVXFRM_BUILDING 1
#include "host/frame/kvxframe.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "host/sync/count_gate.h"

// Large frames have mappings of their own where the system can map and
// unmap parts of one: not on Windows, nor under emscripten, whose mmap comes
// from its heap and can only give back a mapping whole.
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#define KVXFRAME_MAPS_PIXELS 1
#include <sys/mman.h>
#endif

namespace {

constexpr uint32_t kFrameMagic = 0x4D415246u;  // "FRAM"

// Memory that holds the pixels of one frame, or of an in-place pair.
struct Block {
    uint8_t* base;
    size_t mapped;  // bytes mapped; 0 when they come from calloc
    size_t size;      // bytes its frames use
    size_t capacity;  // bytes it could hold
    FrameStore* store;  // where it goes when its last user leaves, or null
    // Its maker while making frames over it, and those frames. The frames of
    // one block are made and destroyed one at a time.
    int32_t users;
};

struct FrameBody {
    uint32_t magic;          // +0
    int32_t width;           // +4
    int32_t height;          // +8
    int32_t stride;          // +12
    int32_t reserved16;      // +16
    int32_t bytesPerPixel;   // +20, read by the module
    uint8_t* pixels;
    Block* block;  // the memory the pixels lie in
    int32_t refusedFirst;
    int32_t refusedLast;
    FrameObserver observer;
    void* observerContext;
    uint32_t calls[2];
    // Its count of rows: rows 0 to count - 1 hold their pixels; until the
    // gate ends, more are coming. Raised by another thread than the one
    // calling BuildLine.
    CountGate rows;
    // Observed, some rows refused, or some not filled: every call then takes
    // the watched path. Loaded with acquire, which on x86 costs nothing and
    // makes a frame's pixels filled by another thread visible once it ends.
    std::atomic<bool> watched;
};
static_assert(offsetof(FrameBody, bytesPerPixel) == 20, "bytes per pixel sits at byte 20");

#ifdef KVXFRAME_MAPS_PIXELS
// Large frames are mapped on their own, aligned to 2 MiB and offered to the
// kernel's transparent huge pages: walks across rows touch a new 4 KiB page at
// nearly every pixel, and huge pages spare them most of the address
// translation misses, and the frame most of its page faults. Mapped memory
// starts cleared, as calloc's does.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMapAtLeast = size_t{4} << 20;

uint8_t* MapPixels(size_t size, size_t* mapped) {
    const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    if (rounded < size) return nullptr;
    const size_t span = rounded + kHugePage;
    void* area = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (aligned > start) munmap(area, aligned - start);
    const size_t tail = span - (aligned - start) - rounded;
    if (tail) munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
    *mapped = rounded;
    return reinterpret_cast<uint8_t*>(aligned);
}
#endif

FrameBody* Body(CFrame* frame) { return reinterpret_cast<FrameBody*>(frame); }
const FrameBody* Body(const CFrame* frame) { return reinterpret_cast<const FrameBody*>(frame); }

void FreeBlock(Block* block) {
#ifdef KVXFRAME_MAPS_PIXELS
    if (block->mapped) munmap(block->base, block->mapped);
    else
#endif
        std::free(block->base);
    delete block;
}

}  // namespace

struct FrameStore {
    std::mutex lock;
    Block* kept[2] = {nullptr, nullptr};  // kept[0] the older
    bool destroyed = false;
    int32_t blocksOut = 0;  // blocks of the store's frames still in use
};

namespace {

constexpr size_t kKeepAtLeast = size_t{4} << 20;

// Heap blocks of a store are had in whole MiB, so that frames a little
// larger than the last ones (a row longer for a lag) still fit.
constexpr size_t kStoreUnit = size_t{1} << 20;

size_t Capacity(const Block* block) { return block->capacity; }

// A kept block of the store cut down to `size` bytes and cleared, or null
// when none is large enough; kept blocks too small for it are returned.
Block* ReuseBlock(FrameStore* store, size_t size) {
    Block* found = nullptr;
    {
        std::lock_guard<std::mutex> hold(store->lock);
        int best = -1;
        for (int i = 0; i < 2; ++i) {
            Block* b = store->kept[i];
            if (b && Capacity(b) >= size && (best < 0 || Capacity(b) < Capacity(store->kept[best]))) best = i;
        }
        if (best >= 0) {
            found = store->kept[best];
            store->kept[best] = nullptr;
        }
    }
#ifdef KVXFRAME_MAPS_PIXELS
    if (found && found->mapped) {
        const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
        if (found->mapped > rounded) {
            munmap(found->base + rounded, found->mapped - rounded);
            found->mapped = found->capacity = rounded;
        }
    }
#endif
    // Heap memory cannot be cut down: far too large, it is returned instead.
    if (found && !found->mapped && found->capacity / 2 > size) {
        FreeBlock(found);
        found = nullptr;
    }
    if (found) {
        found->size = size;
        std::memset(found->base, 0, size);
    }
    return found;
}

// A block of `size` bytes, cleared, held by its maker until it leaves it;
// null when there is no memory for it. From `store`'s kept memory when it
// has some that fits; a new block made for a store goes back to it.
Block* NewBlock(size_t size, FrameStore* store = nullptr) {
    if (store && size >= kKeepAtLeast) {
        if (Block* reused = ReuseBlock(store, size)) {
            reused->users = 1;
            std::lock_guard<std::mutex> hold(store->lock);
            ++store->blocksOut;
            return reused;
        }
    }
    auto* block = new (std::nothrow) Block{};
    if (!block) return nullptr;
    block->users = 1;
    block->size = block->capacity = size;
    const bool kept = store && size >= kKeepAtLeast;
#ifdef KVXFRAME_MAPS_PIXELS
    if (size >= kMapAtLeast) block->base = MapPixels(size, &block->mapped);
    if (block->base) block->capacity = block->mapped;
#endif
    if (!block->base && kept && size <= SIZE_MAX - kStoreUnit) {
        block->capacity = (size + kStoreUnit - 1) / kStoreUnit * kStoreUnit;
        block->base = static_cast<uint8_t*>(std::calloc(block->capacity, 1));
    }
    if (!block->base) {
        block->capacity = size;
        block->base = static_cast<uint8_t*>(std::calloc(size, 1));
    }
    if (!block->base) {
        delete block;
        return nullptr;
    }
    if (kept) {
        block->store = store;
        std::lock_guard<std::mutex> hold(store->lock);
        ++store->blocksOut;
    }
    return block;
}

void LeaveBlock(Block* block) {
    if (--block->users > 0) return;
    FrameStore* store = block->store;
    if (!store) return FreeBlock(block);
    Block* returned = block;
    bool lastOfDestroyed = false;
    {
        std::lock_guard<std::mutex> hold(store->lock);
        --store->blocksOut;
        if (!store->destroyed) {
            returned = store->kept[0];
            store->kept[0] = store->kept[1];
            store->kept[1] = block;
        }
        lastOfDestroyed = store->destroyed && store->blocksOut == 0;
    }
    if (returned) FreeBlock(returned);
    if (lastOfDestroyed) delete store;
}

// The bytes of a frame of `height` rows of `rowPixels` pixels, with a row's
// bytes in `rowBytes`; 0 for sizes the library does not make.
size_t FrameBytes(int32_t width, int32_t height, int32_t bytesPerPixel, int64_t rowPixels, int64_t* rowBytes) {
    if (width <= 0 || height <= 0) return 0;
    if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) return 0;
    *rowBytes = rowPixels * bytesPerPixel;
    if (*rowBytes > INT32_MAX) return 0;
    const size_t size = static_cast<size_t>(*rowBytes) * static_cast<size_t>(height);
    if (size / static_cast<size_t>(height) != static_cast<size_t>(*rowBytes)) return 0;
    return size;
}

// A frame over `pixels` in `block`, which it joins; null without memory.
CFrame* NewFrame(Block* block, uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                 int32_t bytesPerPixel) {
    auto* body = new (std::nothrow) FrameBody{};
    if (!body) return nullptr;
    ++block->users;
    body->block = block;
    body->magic = kFrameMagic;
    body->width = width;
    body->height = height;
    body->stride = stride;
    body->bytesPerPixel = bytesPerPixel;
    body->pixels = pixels;
    CountGateStart(&body->rows, height);
    CountGateEnd(&body->rows);
    body->refusedFirst = 1;
    body->refusedLast = 0;
    return reinterpret_cast<CFrame*>(body);
}

}  // namespace

namespace {

// The address of pixel (x, y), null outside the frame.
uint8_t* PixelAt(FrameBody* body, int x, int y) {
    // Negative coordinates wrap to values past every size.
    if (static_cast<uint32_t>(x) >= static_cast<uint32_t>(body->width) ||
        static_cast<uint32_t>(y) >= static_cast<uint32_t>(body->height)) {
        return nullptr;
    }
    return body->pixels + static_cast<ptrdiff_t>(y) * body->stride +
           static_cast<ptrdiff_t>(x) * body->bytesPerPixel;
}

// A reader that runs ahead of the filler sleeps until this many rows more
// than it needs are there. Woken for every row, a reader as quick as the
// tone analysis cost a render some 6 % of its processor time in wakes.
int32_t RowsAWake(int32_t height) { return height / 64; }

// Whether row y of a frame being filled holds its pixels, waiting for them
// while they are still coming. Rows outside the frame are not waited for.
bool RowFilled(FrameBody* body, int y) {
    if (static_cast<uint32_t>(y) >= static_cast<uint32_t>(body->height)) return true;
    if (y < CountGateCount(&body->rows)) return true;
    const int32_t target = y + 1 + std::min(RowsAWake(body->height), body->height - 1 - y);
    return y < CountGateWait(&body->rows, target);
}

// A call on an observed frame, one with refused rows or one being filled;
// kept out of line so that the usual call saves no registers for it.
__attribute__((noinline)) uint8_t* BuildLineWatched(CFrame* frame, FrameBody* body, int x, int y, unsigned int mode, int* count) {
    if (!RowFilled(body, y)) return nullptr;
    if (body->observer) {
        const FrameCall call{x, y, mode, count ? *count : 0};
        body->observer(body->observerContext, frame, &call);
    }
    ++body->calls[mode == kFrameWrite ? 1 : 0];
    if (y >= body->refusedFirst && y <= body->refusedLast) return nullptr;
    return PixelAt(body, x, y);
}

// Whether calls on the frame take the watched path.
void UpdateWatched(FrameBody* body) {
    body->watched.store(body->observer != nullptr || body->refusedFirst <= body->refusedLast ||
                            CountGateCount(&body->rows) < body->height,
                        std::memory_order_release);
}

}  // namespace

// The module calls this once a pixel on some walks: the usual call, on a
// frame nobody observes, without refused rows and with every row filled,
// makes one test for all three.
unsigned char* CFrame::BuildLine(int x, int y, unsigned int mode, int* count) {
    FrameBody* body = Body(this);
    if (__builtin_expect(body->watched.load(std::memory_order_acquire), 0))
        return BuildLineWatched(this, body, x, y, mode, count);
    ++body->calls[mode == kFrameWrite ? 1 : 0];
    return PixelAt(body, x, y);
}

CFrame* FrameCreateFrom(FrameStore* store, int32_t width, int32_t height, int32_t bytesPerPixel) {
    int64_t stride = 0;
    const size_t size = FrameBytes(width, height, bytesPerPixel, width, &stride);
    if (!size) return nullptr;
    Block* block = NewBlock(size, store);
    if (!block) return nullptr;
    CFrame* frame = NewFrame(block, block->base, width, height, static_cast<int32_t>(stride), bytesPerPixel);
    LeaveBlock(block);  // the frame, if made, holds it now
    return frame;
}

CFrame* FrameCreate(int32_t width, int32_t height, int32_t bytesPerPixel) {
    return FrameCreateFrom(nullptr, width, height, bytesPerPixel);
}

int32_t FrameCreateInPlacePairFrom(FrameStore* store, int32_t width, int32_t height, int32_t bytesPerPixel,
                                   int32_t lag, CFrame** source, CFrame** destination) {
    *source = *destination = nullptr;
    if (lag < 0 || lag > 16) return 0;
    int64_t stride = 0;
    const size_t size = FrameBytes(width, height, bytesPerPixel, int64_t{width} + lag, &stride);
    if (!size) return 0;
    Block* block = NewBlock(size, store);
    if (!block) return 0;
    *destination = NewFrame(block, block->base, width, height, static_cast<int32_t>(stride), bytesPerPixel);
    *source = NewFrame(block, block->base + static_cast<ptrdiff_t>(lag) * bytesPerPixel, width, height,
                       static_cast<int32_t>(stride), bytesPerPixel);
    const bool made = *source && *destination;
    if (!made) {
        FrameDestroy(*source);
        FrameDestroy(*destination);
        *source = *destination = nullptr;
    }
    LeaveBlock(block);
    return made ? 1 : 0;
}

int32_t FrameCreateInPlacePair(int32_t width, int32_t height, int32_t bytesPerPixel, int32_t lag,
                               CFrame** source, CFrame** destination) {
    return FrameCreateInPlacePairFrom(nullptr, width, height, bytesPerPixel, lag, source, destination);
}

FrameStore* FrameStoreCreate(void) { return new (std::nothrow) FrameStore; }

// The blocks the store keeps, taken out of it.
static void TakeKept(FrameStore* store, Block* taken[2]) {
    std::lock_guard<std::mutex> hold(store->lock);
    for (int i = 0; i < 2; ++i) {
        taken[i] = store->kept[i];
        store->kept[i] = nullptr;
    }
}

void FrameStoreEmpty(FrameStore* store) {
    if (!store) return;
    Block* taken[2];
    TakeKept(store, taken);
    for (Block* block : taken)
        if (block) FreeBlock(block);
}

void FrameStoreDestroy(FrameStore* store) {
    if (!store) return;
    FrameStoreEmpty(store);
    bool last;
    {
        std::lock_guard<std::mutex> hold(store->lock);
        store->destroyed = true;
        last = store->blocksOut == 0;
    }
    if (last) delete store;
}

uint64_t FrameStoreKept(const FrameStore* store) {
    if (!store) return 0;
    auto* s = const_cast<FrameStore*>(store);
    std::lock_guard<std::mutex> hold(s->lock);
    uint64_t bytes = 0;
    for (const Block* block : s->kept)
        if (block) bytes += block->capacity;
    return bytes;
}

void FrameDestroy(CFrame* frame) {
    if (!frame) return;
    FrameBody* body = Body(frame);
    body->magic = 0;
    LeaveBlock(body->block);
    delete body;
}

int32_t FrameWidth(const CFrame* frame) { return Body(frame)->width; }
int32_t FrameHeight(const CFrame* frame) { return Body(frame)->height; }
int32_t FrameBytesPerPixel(const CFrame* frame) { return Body(frame)->bytesPerPixel; }
int32_t FrameStride(const CFrame* frame) { return Body(frame)->stride; }
uint8_t* FramePixels(CFrame* frame) { return Body(frame)->pixels; }

void FrameRefuseRows(CFrame* frame, int32_t first, int32_t last) {
    Body(frame)->refusedFirst = first;
    Body(frame)->refusedLast = last;
    UpdateWatched(Body(frame));
}

void FrameObserve(CFrame* frame, FrameObserver observer, void* context) {
    Body(frame)->observer = observer;
    Body(frame)->observerContext = context;
    UpdateWatched(Body(frame));
}

void FrameBeginFilling(CFrame* frame) {
    FrameBody* body = Body(frame);
    CountGateStart(&body->rows, 0);
    UpdateWatched(body);
}

void FrameRowsFilled(CFrame* frame, int32_t rows) {
    CountGateRaise(&Body(frame)->rows, rows);
}

void FrameEndFilling(CFrame* frame) {
    FrameBody* body = Body(frame);
    CountGateEnd(&body->rows);
    UpdateWatched(body);
}

uint32_t FrameCallCount(const CFrame* frame, uint32_t mode) {
    return Body(frame)->calls[mode == kFrameWrite ? 1 : 0];
}
