// The frame library stand-in. A CFrame pointer points at a FrameBody: the
// library's own record, whose 32-bit value at byte 20 is the bytes per pixel,
// as the module expects of the host's library.
#define KVXFRM_BUILDING 1
#include "host/frame/kvxframe.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace {

constexpr uint32_t kFrameMagic = 0x4D415246u;  // "FRAM"

struct FrameBody {
    uint32_t magic;          // +0
    int32_t width;           // +4
    int32_t height;          // +8
    int32_t stride;          // +12
    int32_t reserved16;      // +16
    int32_t bytesPerPixel;   // +20, read by the module
    uint8_t* pixels;
    size_t mapped;  // bytes mapped for the pixels; 0 when they come from calloc
    int32_t refusedFirst;
    int32_t refusedLast;
    FrameObserver observer;
    void* observerContext;
    uint32_t calls[2];
    // Rows 0 to filledRows - 1 hold their pixels; while `filling`, more
    // are coming. Set by another thread than the one calling BuildLine.
    std::atomic<int32_t> filledRows;
    std::atomic<bool> filling;
    // Observed, some rows refused, or some not filled: every call then takes
    // the watched path. Loaded with acquire, which on x86 costs nothing and
    // makes a frame's pixels filled by another thread visible once it ends.
    std::atomic<bool> watched;
};
static_assert(offsetof(FrameBody, bytesPerPixel) == 20, "bytes per pixel sits at byte 20");

#ifndef _WIN32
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

void FreePixels(uint8_t* pixels, size_t mapped) {
#ifndef _WIN32
    if (mapped) {
        munmap(pixels, mapped);
        return;
    }
#endif
    (void)mapped;
    std::free(pixels);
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

// A call on an observed frame or one with refused rows; kept out of line so
// that the usual call saves no registers for it.
// Whether row y of a frame being filled holds its pixels, waiting for them
// while they are still coming. Rows outside the frame are not waited for.
bool RowFilled(FrameBody* body, int y) {
    if (static_cast<uint32_t>(y) >= static_cast<uint32_t>(body->height)) return true;
    for (int tries = 0;; ++tries) {
        if (y < body->filledRows.load(std::memory_order_acquire)) return true;
        if (!body->filling.load(std::memory_order_acquire))
            return y < body->filledRows.load(std::memory_order_acquire);
        // A row comes every few microseconds from a decoder: a few quick
        // looks first, then short sleeps.
        if (tries < 100) std::this_thread::yield();
        else std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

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
                            body->filledRows.load(std::memory_order_relaxed) < body->height,
                        std::memory_order_release);
}

}  // namespace

// The module calls this once a pixel on some walks: the usual call, on a
// frame nobody observes and without refused rows, makes one test for both.
unsigned char* CFrame::BuildLine(int x, int y, unsigned int mode, int* count) {
    FrameBody* body = Body(this);
    if (__builtin_expect(body->watched.load(std::memory_order_acquire), 0))
        return BuildLineWatched(this, body, x, y, mode, count);
    ++body->calls[mode == kFrameWrite ? 1 : 0];
    return PixelAt(body, x, y);
}

CFrame* FrameCreate(int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (width <= 0 || height <= 0) return nullptr;
    if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) return nullptr;
    const int64_t stride = static_cast<int64_t>(width) * bytesPerPixel;
    if (stride > INT32_MAX) return nullptr;
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    if (size / static_cast<size_t>(height) != static_cast<size_t>(stride)) return nullptr;
    size_t mapped = 0;
    uint8_t* pixels = nullptr;
#ifndef _WIN32
    if (size >= kMapAtLeast) pixels = MapPixels(size, &mapped);
#endif
    if (!pixels) pixels = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!pixels) return nullptr;
    auto* body = new (std::nothrow) FrameBody{};
    if (!body) {
        FreePixels(pixels, mapped);
        return nullptr;
    }
    body->mapped = mapped;
    body->magic = kFrameMagic;
    body->width = width;
    body->height = height;
    body->stride = static_cast<int32_t>(stride);
    body->bytesPerPixel = bytesPerPixel;
    body->pixels = pixels;
    body->filledRows.store(height, std::memory_order_relaxed);
    body->refusedFirst = 1;
    body->refusedLast = 0;
    return reinterpret_cast<CFrame*>(body);
}

void FrameDestroy(CFrame* frame) {
    if (!frame) return;
    FrameBody* body = Body(frame);
    body->magic = 0;
    FreePixels(body->pixels, body->mapped);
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
    body->filling.store(true, std::memory_order_relaxed);
    body->filledRows.store(0, std::memory_order_relaxed);
    UpdateWatched(body);
}

void FrameRowsFilled(CFrame* frame, int32_t rows) {
    Body(frame)->filledRows.store(rows, std::memory_order_release);
}

void FrameEndFilling(CFrame* frame) {
    FrameBody* body = Body(frame);
    body->filling.store(false, std::memory_order_release);
    UpdateWatched(body);
}

uint32_t FrameCallCount(const CFrame* frame, uint32_t mode) {
    return Body(frame)->calls[mode == kFrameWrite ? 1 : 0];
}
