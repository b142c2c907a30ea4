// Many pictures rendered into a folder at once, the render command's
// --output-dir (batch.cpp).
#pragma once

#include <ostream>

#include "cli/render_file.h"

// Renders every input into the output folder, on several threads; the exit
// code.
int RenderBatch(const RenderArgs& a, std::ostream& out, std::ostream& err);
