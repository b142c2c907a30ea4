// The reference host: drives the effect module only through its exported
// entry points and the host records, as the editor does. The module is bound
// once per process (from scrivelle.dll on Windows, from the linked core
// natively); everything else here is the same on both builds.
#pragma once

#include <cstdint>
#include <string>

#include "interface/fxapi.h"
#include "interface/fxrecords.h"

// The module's entry points as the host calls them.
struct FxModule {
    decltype(&FXQuery) query = nullptr;
    decltype(&FXBeginEffect) beginEffect = nullptr;
    decltype(&FXApplyEffect) applyEffect = nullptr;
    decltype(&FXEndEffect) endEffect = nullptr;
    decltype(&FXGetParms) getParms = nullptr;
    // The parameter phase; null where the module has no panel (native).
    decltype(&FXBeginParms) beginParms = nullptr;
    decltype(&FXEndParms) endParms = nullptr;
};

// Binds the entry points and checks that the module answers FXQuery code 0.
// On failure returns false with a message in `error`.
bool BindModule(FxModule* module, std::string* error);

// A colour in every frame layout: the gray byte, the RGB bytes and the four
// ink bytes (ink amounts 0-2, darkening amount 3).
FXColor MakeColor(uint8_t gray, const uint8_t rgb[3], const uint8_t ink[4]);

// Asks the module (FXQuery code 2) whether it accepts the text's stroke length.
bool ModuleAcceptsParms(const FxModule& module, const char* text, int32_t unitsScale);

// A destination frame that starts as a copy of `source`; null on failure.
CFrame* CopyFrame(CFrame* source);

struct EffectJob {
    int32_t frameKind = kFrameRgb;
    int32_t unitsScale = 1;
    FXColor active{};
    FXColor alternate{};
    // The rectangle, inclusive, in frame coordinates.
    int32_t left = 0, top = 0, right = -1, bottom = -1;
    // Null: the module's defaults with a seed from the clock.
    const char* parmsText = nullptr;
    // Called by the module as it works; nonzero answers stop it. Null: never stop.
    FXProgressProc progress = nullptr;
    FXProgressRange* progressRange = nullptr;
};

enum class EffectStatus {
    kDone,
    kStopped,       // the progress callback asked to stop
    kRefusedParms,  // FXQuery code 2 refused the parameter text
    kBeginFailed,   // FXBeginEffect had no memory for the run
};

struct EffectResult {
    EffectStatus status = EffectStatus::kBeginFailed;
    // The parameter text of the run as the module writes it (FXGetParms), so
    // that the run can be made again; empty when the module gave none.
    std::string parmsText;
    // The same at units scale 1, so with the stroke length in whole pixels:
    // what the run's picture follows from, whatever its scale.
    std::string pixelParmsText;
};

// What the module reads from `text` at `unitsScale`, written back by the
// module at units scale 1 (the stroke length in whole pixels). Two texts that
// give the same reading make the same picture. Empty when the module gives
// no text back.
std::string ModuleReadsParms(const FxModule& module, const char* text, int32_t unitsScale);

// One effect run: FXQuery code 2 on the text, FXBeginEffect, FXApplyEffect,
// FXEndEffect. `destination` should start as a copy of `source`.
EffectResult RunEffect(const FxModule& module, const EffectJob& job, CFrame* source,
                       CFrame* destination);

// --- the parameter phase -----------------------------------------------------

// The host's side of a parameter phase: the record that the module's panel
// lives by, kept by the host from FXBeginParms to FXEndParms.
struct ParmsPhase {
    FXParmsRec record{};
    bool begun = false;
};

// Fills the record (the window the panel is made in, the host's dialog font
// by handle, face and point size, the units scale) and calls FXBeginParms
// with `parmsText` (null: the module's defaults). Returns FXBeginParms's
// answer; the phase must be ended with EndParmsPhase either way.
bool BeginParmsPhase(const FxModule& module, ParmsPhase* phase, HWND window, HFONT font,
                     const char* face, uint16_t pointSize, int32_t unitsScale,
                     const char* parmsText);
// The parameter text of the phase's block now (FXGetParms), or empty.
std::string PhaseParmsText(const FxModule& module, ParmsPhase* phase);
// FXEndParms: the panel is destroyed and the block released.
void EndParmsPhase(const FxModule& module, ParmsPhase* phase);
