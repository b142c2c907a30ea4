// The scrivelle command line: render a picture with the effect, make the
// sample picture and the four-direction demo, and measure speed.
#pragma once

#include <ostream>

#include "cli/exit_codes.h"

// Runs the command line `argv` (argv[0] the program name), writing results to
// `out` and messages to `err`. Returns the process exit code (exit_codes.h).

int ScrivelleMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
