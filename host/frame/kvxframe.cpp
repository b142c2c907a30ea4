// The frame library stand-in. A CFrame pointer points at a FrameBody: the
// library's own record, whose 32-bit value at byte 20 is the bytes per pixel,
// as the module expects of the host's library.
#define KVXFRM_BUILDING 1
#include "host/frame/kvxframe.h"

#include <cstddef>
#include <cstdlib>
#include <new>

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
    int32_t refusedFirst;
    int32_t refusedLast;
    FrameObserver observer;
    void* observerContext;
    uint32_t calls[2];
};
static_assert(offsetof(FrameBody, bytesPerPixel) == 20, "bytes per pixel sits at byte 20");

FrameBody* Body(CFrame* frame) { return reinterpret_cast<FrameBody*>(frame); }
const FrameBody* Body(const CFrame* frame) { return reinterpret_cast<const FrameBody*>(frame); }

}  // namespace

unsigned char* CFrame::BuildLine(int x, int y, unsigned int mode, int* count) {
    FrameBody* body = Body(this);
    if (body->observer) {
        const FrameCall call{x, y, mode, count ? *count : 0};
        body->observer(body->observerContext, this, &call);
    }
    ++body->calls[mode == kFrameWrite ? 1 : 0];
    if (x < 0 || y < 0 || x >= body->width || y >= body->height) return nullptr;
    if (y >= body->refusedFirst && y <= body->refusedLast) return nullptr;
    return body->pixels + static_cast<ptrdiff_t>(y) * body->stride +
           static_cast<ptrdiff_t>(x) * body->bytesPerPixel;
}

CFrame* FrameCreate(int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (width <= 0 || height <= 0) return nullptr;
    if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) return nullptr;
    const int64_t stride = static_cast<int64_t>(width) * bytesPerPixel;
    if (stride > INT32_MAX) return nullptr;
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    if (size / static_cast<size_t>(height) != static_cast<size_t>(stride)) return nullptr;
    auto* pixels = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!pixels) return nullptr;
    auto* body = new (std::nothrow) FrameBody{};
    if (!body) {
        std::free(pixels);
        return nullptr;
    }
    body->magic = kFrameMagic;
    body->width = width;
    body->height = height;
    body->stride = static_cast<int32_t>(stride);
    body->bytesPerPixel = bytesPerPixel;
    body->pixels = pixels;
    body->refusedFirst = 1;
    body->refusedLast = 0;
    return reinterpret_cast<CFrame*>(body);
}

void FrameDestroy(CFrame* frame) {
    if (!frame) return;
    FrameBody* body = Body(frame);
    body->magic = 0;
    std::free(body->pixels);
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
}

void FrameObserve(CFrame* frame, FrameObserver observer, void* context) {
    Body(frame)->observer = observer;
    Body(frame)->observerContext = context;
}

uint32_t FrameCallCount(const CFrame* frame, uint32_t mode) {
    return Body(frame)->calls[mode == kFrameWrite ? 1 : 0];
}
