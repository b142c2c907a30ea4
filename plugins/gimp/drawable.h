// A GIMP drawable's selected area as the two frames of an effect run: read
// from the drawable in bands of rows, rendered by the module through its
// entry points, written back through the shadow buffer.
#pragma once

#include <cstdint>
#include <string>

#include "host/refhost.h"

// The plug-in's four values, as the procedure takes them: the direction as
// the parameter text's word 0 numbers it (host/parms), the stroke length in
// pixels, the brightness and the seed. GIMP keeps them between runs in this
// layout.
struct PlugInValues {
    int32_t direction;
    int32_t length;
    int32_t brightness;
    uint32_t seed;
    int32_t randomizeSeed;  // the seed widget's toggle: a new seed every run
};

// The module's defaults (FXBeginEffect with no text), seed from the clock.
PlugInValues ModuleDefaults(const FxModule& module);
// The parameter text of `values`, in the module's form, at units scale 1.
std::string ParmsTextOf(const PlugInValues& values);
// Empty when every value is in the range the module takes; otherwise what is
// wrong with the first that is not.
std::string CheckValues(const PlugInValues& values);

struct DrawableFrames {
    int32_t drawable = -1;
    // The selection's bounds inside the drawable: the frames' size.
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t frameKind = kFrameRgb;  // gray drawables on gray frames, colour on RGB
    int32_t channels = 3;           // bytes of a drawable pixel, alpha last
    CFrame* source = nullptr;
    CFrame* destination = nullptr;
};

enum class LoadStatus { kLoaded, kNothingSelected, kNoMemory };

// Reads the drawable's pixels inside the selection's bounds into a source
// frame and makes the destination frame.
LoadStatus LoadDrawableFrames(int32_t drawable, DrawableFrames* frames);
void FreeDrawableFrames(DrawableFrames* frames);

// The context's foreground colour is the active colour, its background
// colour the alternate one.
void ContextColors(FXColor* active, FXColor* alternate);

// Renders the whole source frame into the destination frame with `parmsText`,
// reporting to `progress` (null: never stop).
EffectStatus RenderFrames(const FxModule& module, DrawableFrames* frames, const std::string& parmsText,
                          FXProgressProc progress);

// Writes the destination frame through the drawable's shadow buffer, each
// pixel's alpha as it was, and merges it: one undo step, and pixels outside
// a non-rectangular selection stay as they were. False when GIMP refused the
// merge (gimp_get_pdb_error says why).
bool StoreDrawableFrames(const DrawableFrames& frames);

// The drawable's area (x, y, width, height) as the run makes it, into
// `pixels` (rows `rowStride` bytes apart) in the drawable's format: the
// rendered colours inside the frames, the drawable's own pixels outside
// them, and the drawable's alpha throughout.
void RenderedArea(const DrawableFrames& frames, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint8_t* pixels, int32_t rowStride);
