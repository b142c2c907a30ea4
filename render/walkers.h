// The four stroke walks, each written once over a pixel layout (GrayPixels,
// RgbPixels, InkPixels); together they make the twelve walkers.
#pragma once

#include <cstdint>

#include "interface/fxapi.h"
#include "interface/fxrecords.h"
#include "interface/parms.h"
#include "resources/resource.h"

// Strokes run to the right along each row, rows from the top.
template <class Layout>
uint32_t WalkHorizontal(FXEffectRec* record, PenParms* parms);
// Strokes run down each column, columns from the left.
template <class Layout>
uint32_t WalkVertical(FXEffectRec* record, PenParms* parms);
// Strokes run down and to the right, over the diagonals in two passes.
template <class Layout>
uint32_t WalkFalling(FXEffectRec* record, PenParms* parms);
// Strokes rise to the right; each is walked from its top-right end down and
// to the left, over the diagonals in two passes.
template <class Layout>
uint32_t WalkRising(FXEffectRec* record, PenParms* parms);

// InPlaceLag, the lag a walk allows a host that runs it in place, is part of
// the module's public header, interface/fxapi.h.
