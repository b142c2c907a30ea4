// `scrivelle check-host PATH`: whether scrivelle.dll binds to the frame
// library KVXFRM40.dll in PATH (its folder, or the library itself), by the
// names the module imports. Exit 0 when it binds, 1 when not (or only
// through exports forwarded to another library), 2 for a path that holds no
// 32-bit PE library.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "host/pe/pe_exports.h"

namespace CLI {
class App;
}

void AddCheckHostCommand(CLI::App* app, CommandRun* run);

// The export table of the PE library at `file`, read from the file without
// loading it: a regular file only, never waited on, refused for its size
// before it is read. False with the reason in `error` (and `outOfMemory`
// set where memory ran out), also for a program without the DLL flag.
bool ExportsOf(const std::string& file, PeExports* exports, std::string* error, bool* outOfMemory = nullptr);

// For register: warns on `err` when the module `dll` would not bind to the
// frame library in its own folder (or there is none to bind to).
void WarnUnlessModuleBinds(const std::string& dll, std::ostream& err);
