// The scrivelle command line: render a picture with the effect, make the
// sample picture and the four-direction demo, and measure speed.
#pragma once

#include <ostream>

// Runs the command line `argv` (argv[0] the program name), writing results to
// `out` and messages to `err`. Returns the process exit code:
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;        // bad input, refused parameters, write failure
constexpr int kExitUsage = 2;         // unknown option, bad option value
constexpr int kExitInterrupted = 130; // stopped by Ctrl-C; by another signal, 128 + its number

int ScrivelleMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
