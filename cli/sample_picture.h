// The project's own sample picture, drawn from a few shapes at any size: a
// sky with a sun, two ranges of hills, a house and a shaded ball. Smooth
// gradients and hard edges side by side, to show how strokes follow tones
// and stop at edges.
#pragma once

#include "host/frame_pictures.h"

// An RGB picture of width x height (both at least 1).
Picture MakeSamplePicture(int32_t width, int32_t height);
