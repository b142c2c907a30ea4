// The installer's commands of the scrivelle command line: `register DLL`
// runs the module's own DllRegisterServer and shows what the registry then
// holds; `unregister` removes the entries again. They need Windows (or
// Wine): elsewhere they say so and fail.
#pragma once

#include <ostream>
#include <string>

#include "cli/commands.h"

namespace CLI {
class App;
}

// Adds the commands to `app`; their callbacks leave the exit code in `run`.
void AddInstallCommands(CLI::App* app, CommandRun* run);
