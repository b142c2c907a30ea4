// Our stand-in for the host frame library, KVXFRM40.dll: frames that own their
// pixels, with the API through which hosts and tests make and inspect them.
// The module itself sees only hostlib/kvxfrm40.h.
#pragma once

#include <cstdint>
#include <memory>

#include "hostlib/kvxfrm40.h"

// The stand-in's own functions, exported by their C names.
#if defined(_WIN32) && defined(KVXFRM_BUILDING)
#define KVXFRAME_API __declspec(dllexport)
#elif defined(_WIN32)
#define KVXFRAME_API __declspec(dllimport)
#else
#define KVXFRAME_API
#endif

// One BuildLine call as a frame observer sees it.
struct FrameCall {
    int32_t x;
    int32_t y;
    uint32_t mode;
    int32_t count;  // the caller's count at the time of the call
};

typedef void (*FrameObserver)(void* context, const CFrame* frame, const FrameCall* call);

extern "C" {
// A frame of width x height pixels of 1, 3 or 4 bytes, cleared to 0; null for
// sizes that are not positive or a bytesPerPixel outside {1, 3, 4}.
KVXFRAME_API CFrame* FrameCreate(int32_t width, int32_t height, int32_t bytesPerPixel);
KVXFRAME_API void FrameDestroy(CFrame* frame);
// Two frames of one size and kind over one block of memory, for a module run
// in place: the destination's pixel (x, y) lies `lag` pixels before the
// source's, so that writing it overwrites the source's (x - lag, y). Each row
// has room for the lag: rows are width + lag pixels apart in both. The pixels
// start cleared; either frame may be destroyed first, the memory going with
// the last. 0, with no frames made, for sizes FrameCreate refuses or a lag
// outside 0 to 16; 1 otherwise.
KVXFRAME_API int32_t FrameCreateInPlacePair(int32_t width, int32_t height, int32_t bytesPerPixel,
                                            int32_t lag, CFrame** source, CFrame** destination);

// Memory kept for the frames still to come: a program that makes frame after
// frame of like sizes reuses pixels the kernel has already given it, rather
// than having fresh ones faulted in for each. The memory of frames made from
// a store goes back to it when the last of them is destroyed; the store
// keeps the last two such blocks and returns older ones. A frame made over
// kept memory starts cleared like any other; kept memory larger than a new
// frame needs is cut down to it, the rest returned. FrameStoreEmpty returns
// everything kept; FrameStoreDestroy too, and may come before the store's
// last frames go (their memory is then returned with them). Small frames
// come from the heap as always and are not kept.
typedef struct FrameStore FrameStore;
KVXFRAME_API FrameStore* FrameStoreCreate(void);
KVXFRAME_API void FrameStoreDestroy(FrameStore* store);
KVXFRAME_API void FrameStoreEmpty(FrameStore* store);
// Bytes of memory the store keeps now, for frames to come.
KVXFRAME_API uint64_t FrameStoreKept(const FrameStore* store);
// FrameCreate and FrameCreateInPlacePair over memory from `store` (null: as
// they do).
KVXFRAME_API CFrame* FrameCreateFrom(FrameStore* store, int32_t width, int32_t height,
                                     int32_t bytesPerPixel);
KVXFRAME_API int32_t FrameCreateInPlacePairFrom(FrameStore* store, int32_t width, int32_t height,
                                                int32_t bytesPerPixel, int32_t lag, CFrame** source,
                                                CFrame** destination);
KVXFRAME_API int32_t FrameWidth(const CFrame* frame);
KVXFRAME_API int32_t FrameHeight(const CFrame* frame);
KVXFRAME_API int32_t FrameBytesPerPixel(const CFrame* frame);
// Bytes from one row to the next.
KVXFRAME_API int32_t FrameStride(const CFrame* frame);
// The first byte of row 0; rows follow each other `FrameStride` bytes apart.
KVXFRAME_API uint8_t* FramePixels(CFrame* frame);

// BuildLine answers null for every row from `first` to `last` inclusive
// (first > last restores normal service). Lets hosts and tests play a frame
// whose lines cannot be had.
KVXFRAME_API void FrameRefuseRows(CFrame* frame, int32_t first, int32_t last);
// Calls `observer` on every BuildLine call; null stops observing.
KVXFRAME_API void FrameObserve(CFrame* frame, FrameObserver observer, void* context);
// A frame filled row by row on another thread while a module works on it:
// after FrameBeginFilling, BuildLine for a row the filler has not yet
// announced with FrameRowsFilled (rows 0 to rows - 1 hold their pixels)
// waits for it, asleep. FrameEndFilling says no more rows are coming: rows
// not filled by then are answered null. A frame is filled from its creation
// until FrameBeginFilling. The filler's writes to the pixels are seen by
// BuildLine's caller once their rows are announced. A row already announced
// costs BuildLine one load more; a caller that has to wait sleeps until
// 1/64 of the frame's rows past its own are in (or the last row, or the
// end), so that it is woken some 64 times a frame rather than once a row:
// the filler must not wait on BuildLine's caller between announcements.
KVXFRAME_API void FrameBeginFilling(CFrame* frame);
KVXFRAME_API void FrameRowsFilled(CFrame* frame, int32_t rows);
KVXFRAME_API void FrameEndFilling(CFrame* frame);
// BuildLine calls made since creation, by mode (0 read, 1 write).
KVXFRAME_API uint32_t FrameCallCount(const CFrame* frame, uint32_t mode);
}

// Owns a frame: destroys it with FrameDestroy.
struct FrameDeleter {
    void operator()(CFrame* frame) const { FrameDestroy(frame); }
};
using FramePtr = std::unique_ptr<CFrame, FrameDeleter>;
