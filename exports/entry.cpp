// The entry points of an effect run, FXQuery and FXGetParms: each checks
// the host's record and hands the work to the parameter code or the walkers.
#include <cstdlib>

#include "interface/blocks.h"
#include "interface/fxapi.h"
#include "interface/parms.h"
#include "render/render.h"

extern "C" int32_t __cdecl FXQuery(int32_t code, void* info, int32_t* answer) {
    switch (code) {
    case kQueryPresent:
        if (answer) *answer = 1;
        return 1;
    case kQueryParmsText: {
        // Only the stroke length of the text is tested.
        int32_t ok = 1;
        const auto* query = static_cast<const FXParmsQuery*>(info);
        if (query && query->text) {
            const double length = ScanLengthWord(query->text, query->unitsScale, 1);
            if (length < kShortestStroke || length > kLongestStroke) ok = 0;
        }
        if (answer) *answer = ok;
        return 1;
    }
    default:
        return 0;
    }
}

extern "C" int32_t __cdecl FXBeginEffect(FXEffectRec* record, const char* parmsText) {
    if (!record) return 0;
    BlockFree(record->parms);
    record->parms = nullptr;
    auto* parms = static_cast<PenParms*>(BlockAlloc(sizeof(PenParms)));
    if (!parms) return 0;
    record->parms = parms;
    ReadParms(parmsText, parms, record->unitsScale);
    return 1;
}

extern "C" int32_t __cdecl FXApplyEffect(FXEffectRec* record) {
    if (!record || !record->parms) return 0;
    PenParms* parms = record->parms;
    // Seeded on every call, so each call paints the same picture.
    std::srand(parms->seed);
    const StrokeWalker walker = FindWalker(record->frameKind, parms->direction);
    if (!walker) return 1;  // a kind or direction that is not rendered
    return walker(record, parms) ? 1 : 0;
}

extern "C" int32_t __cdecl FXEndEffect(FXEffectRec* record) {
    if (record) {
        BlockFree(record->parms);
        record->parms = nullptr;
    }
    return 1;
}

extern "C" char* __cdecl FXGetParms(FXParmsRec* record) {
    if (!record || !record->parms) return nullptr;
    return WriteParms(record->parms, record->unitsScale);
}
