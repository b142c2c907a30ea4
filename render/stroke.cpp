#include "render/stroke.h"

bool StrokeRunBegin(StrokeRun* run, FXEffectRec* record, PenParms* parms) {
    std::memcpy(&run->active, &record->activeColor, sizeof(FXColor));
    std::memcpy(&run->alternate, &record->alternateColor, sizeof(FXColor));
    run->destination = record->destination;
    run->tones = parms->toneTable;
    run->length = parms->strokeLength == 0 ? 1 : parms->strokeLength;
    run->sampler = SamplerCreate(record->source, record->frameKind, record->left, record->top,
                                 record->right, record->bottom, &run->active);
    return run->sampler != nullptr;
}

void StrokeRunEnd(StrokeRun* run) {
    SamplerRelease(run->sampler);
    run->sampler = nullptr;
}
