/*
 * Prepares what all strokes of one walker call share, and releases the sampler afterwards.
 */
#include "render/stroke.h"

bool StrokeRunBegin(StrokeRun* run, FXEffectRec* record, PenParms* parms) {
    std::memcpy(&run->active, &record->activeColor, sizeof(FXColor));
    std::memcpy(&run->alternate, &record->alternateColor, sizeof(FXColor));
    run->destination = record->destination;
    run->tones = parms->toneTable;
    run->length = parms->strokeLength == 0 ? 1 : parms->strokeLength;
    // |L| as unsigned, INT32_MIN included.
    run->divisor = run->length < 0 ? 0u - static_cast<uint32_t>(run->length)
                                   : static_cast<uint32_t>(run->length);
    const bool quick = run->divisor < (1u << 16);
    // Rounded up, since rounding down falls short at exact multiples: for length 10 it is
    // 214748365, and a draw of 10 gives quotient 1, remainder 0; 214748364 would give quotient 0.
    run->reciprocal =
        quick ? static_cast<uint32_t>(((uint64_t{1} << 31) + run->divisor - 1) / run->divisor) : 0;
    run->quickDraws = quick ? 1u << 15 : 0;
    // The fallback is read from the run, so the active colour must be copied before this.
    run->sampler = SamplerCreate(record->source, record->frameKind, record->left, record->top,
                                 record->right, record->bottom, &run->active);
    return run->sampler != nullptr;
}

void StrokeRunEnd(StrokeRun* run) {
    SamplerRelease(run->sampler);
    run->sampler = nullptr;
}
