// What both renderer benchmarks share: the two test pictures and the
// baseline, a pass that makes exactly the frame-library calls a walker must
// make, in its order, reading and writing the same pixels and doing nothing
// else: the price of the frame library itself, which a walker cannot go
// below.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/frame/kvxframe.h"
#include "interface/fxrecords.h"
#include "resources/resource.h"

namespace bench {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

inline int BytesOfKind(int32_t kind) { return kind == kFrameRgb ? 3 : kind == kFrameInk ? 4 : 1; }

typedef uint8_t (*Picture)(int32_t x, int32_t y, int channel);

// Two sources: a smooth one, gradients and soft blobs as in a photograph,
// where most strokes run to their drawn reach; and a busy one with hard edges
// every few pixels, where most strokes are cut short and the cost of each
// stroke's two draws and its mispredicted end weighs on every few pixels.
inline uint8_t SmoothPicture(int32_t x, int32_t y, int channel) {
    const int32_t u = (x * (2 + channel)) % 1600, v = (y * 3) % 1200;
    const int32_t blob = ((u - 800) * (u - 800) + (v - 600) * (v - 600)) / 9000;
    return static_cast<uint8_t>((x / 24 + y / 20 + blob + 40 * channel) & 0xFF);
}

inline uint8_t BusyPicture(int32_t x, int32_t y, int channel) {
    return static_cast<uint8_t>(((x / 7 + y / 5) & 1) * 100 + ((x * (3 + channel) + y) & 0x7F));
}

// A kWidth x kHeight frame of `bytes` a pixel filled with `picture`.
inline CFrame* MakeSource(int bytes, Picture picture) {
    CFrame* frame = FrameCreate(kWidth, kHeight, bytes);
    if (!frame) return nullptr;
    uint8_t* p = FramePixels(frame);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < bytes; ++c) *p++ = picture(x, y, c);
    return frame;
}

// The tone analysis's frame traffic: one line a row, every byte of it read.
inline uint32_t ReadRows(CFrame* source, int bytes) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        int count = kWidth;
        const uint8_t* line = source->BuildLine(0, y, kFrameRead, &count);
        for (int32_t i = 0; i < kWidth * bytes; ++i) sum += line[i];
    }
    return sum;
}

inline const uint8_t* ReadPixel(CFrame* source, int32_t x, int32_t y) {
    int count = 1;
    return source->BuildLine(x, y, kFrameRead, &count);
}

template <int kBytes>
inline void CopyPixel(CFrame* source, CFrame* destination, int32_t x, int32_t y) {
    const uint8_t* from = ReadPixel(source, x, y);
    int count = 1;
    uint8_t* to = destination->BuildLine(x, y, kFrameWrite, &count);
    std::memcpy(to, from, kBytes);
}

// One diagonal of the baseline, from (x, y) stepping (step, 1).
template <int kBytes>
inline void CopyDiagonal(CFrame* source, CFrame* destination, int32_t x, int32_t y, int step) {
    for (; x >= 0 && x < kWidth && y < kHeight; x += step, ++y)
        CopyPixel<kBytes>(source, destination, x, y);
}

// Each walker's pixel traffic: source pixels read one call each, in the
// walker's order, copied to the destination through the walker's writes.
template <int kBytes>
void CopyInWalkingOrder(CFrame* source, CFrame* destination, int32_t direction) {
    switch (direction) {
    case IDC_HORZ:
        for (int32_t y = 0; y < kHeight; ++y) {
            int count = kWidth;
            uint8_t* line = destination->BuildLine(0, y, kFrameWrite, &count);
            for (int32_t x = 0; x < kWidth; ++x)
                std::memcpy(line + x * kBytes, ReadPixel(source, x, y), kBytes);
        }
        break;
    case IDC_VERT:
        for (int32_t x = 0; x < kWidth; ++x)
            for (int32_t y = 0; y < kHeight; ++y) CopyPixel<kBytes>(source, destination, x, y);
        break;
    case IDC_DIAG_DOWN:
        for (int32_t x0 = 0; x0 < kWidth; ++x0) CopyDiagonal<kBytes>(source, destination, x0, 0, 1);
        for (int32_t y0 = 0; y0 < kHeight; ++y0) CopyDiagonal<kBytes>(source, destination, 0, y0, 1);
        break;
    default:
        for (int32_t x0 = 0; x0 < kWidth; ++x0) CopyDiagonal<kBytes>(source, destination, x0, 0, -1);
        for (int32_t y0 = 0; y0 < kHeight; ++y0)
            CopyDiagonal<kBytes>(source, destination, kWidth - 1, y0, -1);
        break;
    }
}

// The whole baseline of one run: the tone analysis's rows, then the walk.
inline uint32_t Baseline(CFrame* source, CFrame* destination, int32_t direction) {
    const int bytes = FrameBytesPerPixel(source);
    const uint32_t sum = ReadRows(source, bytes);
    switch (bytes) {
    case 1: CopyInWalkingOrder<1>(source, destination, direction); break;
    case 3: CopyInWalkingOrder<3>(source, destination, direction); break;
    default: CopyInWalkingOrder<4>(source, destination, direction); break;
    }
    return sum;
}

}  // namespace bench
