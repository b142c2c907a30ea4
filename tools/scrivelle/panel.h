// The `panel IN OUT` command of the scrivelle command line: the module's
// parameter panel in a host window beside a live preview of IN; OK renders
// IN with the chosen parameters into OUT and prints them as render takes
// them. It needs Windows (or Wine): elsewhere it says so and fails.
#pragma once

#include <ostream>
#include <string>

#include "tools/scrivelle/commands.h"

namespace CLI {
class App;
}

// The name of the host window's class, by which scripts and tests find it.
extern const char kPanelHostClass[];

void AddPanelCommand(CLI::App* app, CommandRun* run);
