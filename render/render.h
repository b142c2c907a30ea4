// The pen-stroke renderer as FXApplyEffect sees it.
#pragma once

#include <cstdint>

#include "interface/fxrecords.h"
#include "interface/parms.h"

// A stroke walker: 1 when the rectangle has been walked, 0 when the tone
// analysis or a progress report asked to stop (or no sampler could be made).
typedef uint32_t (*StrokeWalker)(FXEffectRec* record, PenParms* parms);

// The walker for a frame kind and direction, or null when that pair is not
// rendered.
StrokeWalker FindWalker(int32_t frameKind, int32_t direction);
