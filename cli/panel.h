// The `panel IN OUT` command of the scrivelle command line: the module's
// parameter panel in a host dialog beside a preview of the result on IN; OK
// writes IN rendered with the chosen parameters to OUT and prints them as
// render takes them. A parameter text that render refuses opens no window.
// It needs Windows (or Wine): elsewhere it says so and fails.
#pragma once

#include <ostream>
#include <string>

#include "cli/commands.h"

namespace CLI {
class App;
}

void AddPanelCommand(CLI::App* app, CommandRun* run);
