// `scrivelle check-host PATH`: whether scrivelle.dll binds to the frame
// library KVXFRM40.dll in PATH (its folder, or the library itself), by the
// names the module imports. Exit 0 when it binds, 1 when not, 2 for a path
// that holds no 32-bit PE library.
#pragma once

#include <ostream>
#include <string>

namespace CLI {
class App;
}

struct CheckHostCommand {
    CLI::App* command = nullptr;
    std::string path;
};

void AddCheckHostCommand(CLI::App* app, CheckHostCommand* command);

// Runs check-host when the parsed command line gave it: then returns true
// with the exit code in `exitCode`.
bool RunCheckHostCommand(const CheckHostCommand& command, std::ostream& out, std::ostream& err,
                         int* exitCode);

// For register: warns on `err` when the module `dll` would not bind to the
// frame library in its own folder (or there is none to bind to).
void WarnUnlessModuleBinds(const std::string& dll, std::ostream& err);
