// Source-pixel reads for the stroke walkers, and the progress report.
#pragma once

#include <cstdint>
#include <cstring>

#include "hostlib/kvxfrm40.h"
#include "interface/fxrecords.h"

// Reads single source pixels of a rectangle; pixels outside it read as the
// fallback colour. A module block, owned by the walker that made it.
struct FrameSampler {
    int32_t frameKind;   // the reads do not consult it
    int32_t currentRow;  // the last row a read accepted; the top row at first
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    FXColor fallback;
    CFrame* frame;
};

// Null when no block could be had.
FrameSampler* SamplerCreate(CFrame* frame, int32_t frameKind, int32_t left, int32_t top,
                            int32_t right, int32_t bottom, const FXColor* fallback);
// Always 1; a null sampler is accepted.
int32_t SamplerRelease(FrameSampler* sampler);

// The fallback colour's bytes for a read of kBytes bytes: the gray byte, the
// RGB bytes or the four-channel bytes of the colour record.
template <int kBytes>
inline const uint8_t* FallbackBytes(const FXColor& colour) {
    static_assert(kBytes == 1 || kBytes == 3 || kBytes == 4, "1, 3 or 4 bytes a pixel");
    if (kBytes == 1) return &colour.gray;
    if (kBytes == 3) return colour.rgb;
    return colour.ink;
}

// The kBytes bytes of pixel (x, y): the frame's own when the pixel lies in
// the rectangle and the library gives its address, else the fallback
// colour's. A row equal to the current row is not tested against the
// rectangle again. `fromFrame` says which it was.
template <int kBytes>
inline const uint8_t* SamplerPixel(FrameSampler* sampler, int32_t x, int32_t y, bool* fromFrame) {
    bool inside = true;
    if (y != sampler->currentRow) {
        if (y < sampler->top || y > sampler->bottom) {
            inside = false;
        } else {
            sampler->currentRow = y;
        }
    }
    if (inside && (x < sampler->left || x > sampler->right)) inside = false;
    if (inside) {
        int count = 1;
        const unsigned char* pixel = sampler->frame->BuildLine(x, y, kFrameRead, &count);
        // A pixel the library cannot give reads as the fallback rather than
        // through a null address.
        if (pixel) {
            *fromFrame = true;
            return pixel;
        }
    }
    *fromFrame = false;
    return FallbackBytes<kBytes>(sampler->fallback);
}

// Copies the kBytes bytes of pixel (x, y) into `out`: 1 when they came from
// the frame, 0 when the fallback colour was given instead.
template <int kBytes>
inline int32_t SamplerRead(FrameSampler* sampler, int32_t x, int32_t y, uint8_t* out) {
    bool fromFrame;
    std::memcpy(out, SamplerPixel<kBytes>(sampler, x, y, &fromFrame), kBytes);
    return fromFrame ? 1 : 0;
}

int32_t SamplerRead1(FrameSampler* sampler, int32_t x, int32_t y, uint8_t out[1]);
int32_t SamplerRead3(FrameSampler* sampler, int32_t x, int32_t y, uint8_t out[3]);
int32_t SamplerRead4(FrameSampler* sampler, int32_t x, int32_t y, uint8_t out[4]);

// Passes progress to the host's callback, mapped into its sub-range when the
// record has one. Returns the callback's answer: nonzero asks to stop.
int32_t ReportProgress(const FXEffectRec* record, int32_t done, int32_t total, int32_t flag);

// The low 32 bits of a 64-bit count, as the signed 32-bit value the host's
// interfaces take (sizes of extreme rectangles wrap as in 32-bit arithmetic).
inline int32_t Wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
