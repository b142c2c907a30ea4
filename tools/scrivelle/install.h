// The installer's commands of the scrivelle command line: `register DLL`
// runs the module's own DllRegisterServer and shows what the registry then
// holds; `unregister` removes the entries again. They need Windows (or
// Wine): elsewhere they say so and fail.
#pragma once

#include <ostream>
#include <string>

namespace CLI {
class App;
}

struct InstallCommands {
    CLI::App* registerCommand = nullptr;
    CLI::App* unregisterCommand = nullptr;
    std::string dll;  // register's argument
};

// Adds the commands to `app`, their arguments to be kept in `commands`.
void AddInstallCommands(CLI::App* app, InstallCommands* commands);

// Runs the install command that the parsed command line gave, if any: then
// returns true with the exit code in `exitCode`.
bool RunInstallCommand(const InstallCommands& commands, std::ostream& out, std::ostream& err,
                       int* exitCode);
