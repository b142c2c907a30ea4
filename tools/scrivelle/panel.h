// The `panel IN OUT` command of the scrivelle command line: the module's
// parameter panel in a host dialog beside a preview of the result on IN; OK
// writes IN rendered with the chosen parameters to OUT and prints them as
// render takes them. A parameter text that render refuses opens no window.
// It needs Windows (or Wine): elsewhere it says so and fails.
#pragma once

#include <ostream>
#include <string>

namespace CLI {
class App;
}

struct PanelCommand {
    CLI::App* command = nullptr;
    std::string input, output;
    std::string parms;  // the text the panel starts from; empty: the defaults
};

// The name of the host window's class, by which scripts and tests find it.
extern const char kPanelHostClass[];

void AddPanelCommand(CLI::App* app, PanelCommand* command);

// Runs the panel command when the parsed command line gave it: then returns
// true with the exit code in `exitCode`.
bool RunPanelCommand(const PanelCommand& command, std::ostream& out, std::ostream& err,
                     int* exitCode);
