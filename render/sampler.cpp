/*
 * Creates and frees the sampler block, gives the pixel reads fixed-size entry points for 1, 3 and
 * 4 bytes, and maps a walk's progress onto the host's range.
 */
#include "render/sampler.h"

#include "interface/blocks.h"

FrameSampler* SamplerCreate(CFrame* frame, int32_t frameKind, int32_t left, int32_t top,
                            int32_t right, int32_t bottom, const FXColor* fallback) {
    auto* sampler = static_cast<FrameSampler*>(BlockAlloc(sizeof(FrameSampler)));
    if (!sampler) return nullptr;
    sampler->frameKind = frameKind;
    // Reads on the current row skip the row test, so this starts on a row of the rectangle;
    // columns are still tested.
    sampler->currentRow = top;
    sampler->left = left;
    sampler->top = top;
    sampler->right = right;
    sampler->bottom = bottom;
    std::memcpy(&sampler->fallback, fallback, sizeof(FXColor));
    // Borrowed: SamplerRelease frees the block alone and leaves the frame as it is.
    sampler->frame = frame;
    return sampler;
}

int32_t SamplerRelease(FrameSampler* sampler) {
    BlockFree(sampler);
    return 1;
}

int32_t SamplerRead1(FrameSampler* sampler, int32_t x, int32_t y, uint8_t out[1]) {
    return SamplerRead<1>(sampler, x, y, out);
}

int32_t SamplerRead3(FrameSampler* sampler, int32_t x, int32_t y, uint8_t out[3]) {
    return SamplerRead<3>(sampler, x, y, out);
}

int32_t SamplerRead4(FrameSampler* sampler, int32_t x, int32_t y, uint8_t out[4]) {
    return SamplerRead<4>(sampler, x, y, out);
}

int32_t ReportProgress(const FXEffectRec* record, int32_t done, int32_t total, int32_t flag) {
    if (!record->progress) return 0;  // no callback: nobody can ask to stop
    const FXProgressRange* range = record->progressRange;
    if (!range) return record->progress(done, total, flag);
    // An empty run gives no usable divisor: it reports the start of the range.
    int64_t position = range->start;
    if (total > 0) {
        const int64_t span = static_cast<int64_t>(range->end) - range->start;
        // Multiplied before dividing, or the fraction would be lost: for a range of 20 to 60, 1 of
        // 4 gives 20 + 40 / 4 = 30.
        position += span * done / total;  // |span * done| < 2^63
    }
    // The position is now in the range's units, so its total replaces the caller's.
    return record->progress(Wrap32(position), range->total, flag);
}
