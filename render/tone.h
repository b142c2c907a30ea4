// The tone analysis: the histogram of the source's gray levels inside the
// rectangle, the brightness percentile, and the tone table built from it.
#pragma once

#include <cstdint>

#include "interface/fxrecords.h"
#include "interface/parms.h"

// Fills the histogram and tone table of `parms` from the record's source
// frame and rectangle, reporting the first quarter of the progress, one
// report per row. 1 when the table is ready, 0 when a report asked to stop
// (the table is then left as it was).
int32_t ToneAnalysis(const FXEffectRec* record, PenParms* parms);

// The lowest level whose count, with those of all lower levels, reaches
// `target`: 0 when the target is 0 or less, 255 when it is never reached.
int32_t ToneLevelAt(const uint32_t histogram[256], int64_t target);

// Moves `level` to the middle of the range and pushes every tone a tenth of
// the way towards its end of the range.
void BuildToneTable(int32_t level, uint8_t table[256]);
