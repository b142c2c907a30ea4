// `scrivelle check-host PATH`: whether scrivelle.dll binds to the frame
// library KVXFRM40.dll in PATH (its folder, or the library itself), by the
// names the module imports. Exit 0 when it binds, 1 when not, 2 for a path
// that holds no 32-bit PE library.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace CLI {
class App;
}

void AddCheckHostCommand(CLI::App* app, CommandRun* run);

// The export names of the PE library at `file`, read from the file without
// loading it; false with the reason in `error`.
bool ExportsOf(const std::string& file, std::vector<std::string>* exports, std::string* error);

// For register: warns on `err` when the module `dll` would not bind to the
// frame library in its own folder (or there is none to bind to).
void WarnUnlessModuleBinds(const std::string& dll, std::ostream& err);
