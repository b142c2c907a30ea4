// The commands of the command line, one file each: every command adds its
// options to the program's parser and binds its callback, which runs once
// the command line is parsed and leaves its exit code in the CommandRun.
#pragma once

#include <ostream>

#include "cli/exit_codes.h"

namespace CLI {
class App;
}

// Where a command writes (results to `out`, messages to `err`) and the exit
// code its callback leaves.
struct CommandRun {
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    int exitCode = kExitUsage;
};

void AddRenderCommand(CLI::App* app, CommandRun* run);
void AddDemoCommand(CLI::App* app, CommandRun* run);
void AddSampleCommand(CLI::App* app, CommandRun* run);
void AddBenchCommand(CLI::App* app, CommandRun* run);
