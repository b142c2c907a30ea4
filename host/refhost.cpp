#include "host/refhost.h"

#include <cstdio>
#include <cstring>

#include "host/frame/kvxframe.h"
#include "platform/win32.h"

namespace {

int32_t __cdecl NeverStop(int32_t, int32_t, int32_t) { return 0; }

// A text from FXGetParms: a global-heap block that belongs to the host, read
// and freed.
std::string TakeModuleText(char* text) {
    if (!text) return {};
    std::string result(text);
    HGLOBAL handle = GlobalHandle(text);
    if (handle) {
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
    return result;
}

// The text the module would write for the run's block at `unitsScale`. FXGetParms reads the
// four parameters from the block that a parameter record holds at +116, so the
// run's own block is lent to a blank parameter record for the call. The block
// stays the module's: the record is dropped before FXEndEffect releases it.
std::string ModuleParmsText(const FxModule& module, FXEffectRec* record, int32_t unitsScale) {
    if (!module.getParms || !record->parms) return {};
    FXParmsRec parmsRecord;
    std::memset(&parmsRecord, 0, sizeof parmsRecord);
    parmsRecord.unitsScale = unitsScale;
    parmsRecord.parms = record->parms;
    return TakeModuleText(module.getParms(&parmsRecord));
}

}  // namespace

FXColor MakeColor(uint8_t gray, const uint8_t rgb[3], const uint8_t ink[4]) {
    FXColor color;
    std::memset(&color, 0, sizeof color);
    color.gray = gray;
    std::memcpy(color.rgb, rgb, 3);
    std::memcpy(color.ink, ink, 4);
    return color;
}

bool ModuleAcceptsParms(const FxModule& module, const char* text, int32_t unitsScale) {
    FXParmsQuery query{unitsScale, text};
    int32_t answer = 0;
    return module.query(kQueryParmsText, &query, &answer) == 1 && answer != 0;
}

CFrame* CopyFrame(CFrame* source) {
    CFrame* copy = FrameCreate(FrameWidth(source), FrameHeight(source), FrameBytesPerPixel(source));
    if (!copy) return nullptr;
    std::memcpy(FramePixels(copy), FramePixels(source),
                static_cast<size_t>(FrameStride(source)) * static_cast<size_t>(FrameHeight(source)));
    return copy;
}

std::string ModuleReadsParms(const FxModule& module, const char* text, int32_t unitsScale) {
    // FXBeginEffect only reads the text into a block; no frame is touched.
    FXEffectRec record;
    std::memset(&record, 0, sizeof record);
    record.unitsScale = unitsScale;
    std::string reading;
    if (module.beginEffect(&record, text)) reading = ModuleParmsText(module, &record, 1);
    module.endEffect(&record);
    return reading;
}

EffectResult RunEffect(const FxModule& module, const EffectJob& job, CFrame* source,
                       CFrame* destination) {
    EffectResult result;
    // As the editor does before a run: the module tests the text's stroke
    // length (a null text, the module's defaults, is always accepted).
    if (!ModuleAcceptsParms(module, job.parmsText, job.unitsScale)) {
        result.status = EffectStatus::kRefusedParms;
        return result;
    }

    FXEffectRec record;
    std::memset(&record, 0, sizeof record);
    record.progress = job.progress ? job.progress : NeverStop;
    record.progressRange = job.progressRange;
    record.activeColor = job.active;
    record.alternateColor = job.alternate;
    record.source = source;
    record.destination = destination;
    record.unitsScale = job.unitsScale;
    record.frameKind = job.frameKind;
    record.left = job.left;
    record.top = job.top;
    record.right = job.right;
    record.bottom = job.bottom;

    if (!module.beginEffect(&record, job.parmsText)) {
        module.endEffect(&record);
        result.status = EffectStatus::kBeginFailed;
        return result;
    }
    const int32_t applied = module.applyEffect(&record);
    result.parmsText = ModuleParmsText(module, &record, record.unitsScale);
    result.pixelParmsText = ModuleParmsText(module, &record, 1);
    module.endEffect(&record);
    result.status = applied ? EffectStatus::kDone : EffectStatus::kStopped;
    return result;
}

bool BeginParmsPhase(const FxModule& module, ParmsPhase* phase, HWND window, HFONT font,
                     const char* face, uint16_t pointSize, int32_t unitsScale,
                     const char* parmsText) {
    std::memset(&phase->record, 0, sizeof phase->record);
    phase->record.hostWindow = window;
    phase->record.unitsScale = unitsScale;
    phase->record.hostFont = font;
    std::strncpy(phase->record.fontFace, face, sizeof phase->record.fontFace - 1);
    phase->record.fontPointSize = pointSize;
    phase->begun = true;
    if (!module.beginParms) return false;
    return module.beginParms(&phase->record, parmsText) == 1;
}

std::string PhaseParmsText(const FxModule& module, ParmsPhase* phase) {
    if (!phase->begun) return {};
    return TakeModuleText(module.getParms(&phase->record));
}

void EndParmsPhase(const FxModule& module, ParmsPhase* phase) {
    if (phase->begun && module.endParms) module.endParms(&phase->record);
    phase->begun = false;
}
