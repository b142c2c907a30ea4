#include "render/render.h"

StrokeWalker FindWalker(int32_t, int32_t) { return nullptr; }
