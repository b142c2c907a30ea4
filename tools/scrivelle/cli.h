// The scrivelle command line: render a picture with the effect, make the
// sample picture and the four-direction demo, and measure speed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

struct FxModule;

// Runs the command line `argv` (argv[0] the program name), writing results to
// `out` and messages to `err`. Returns the process exit code:
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;        // bad input, refused parameters, write failure
constexpr int kExitUsage = 2;         // unknown option, bad option value
constexpr int kExitInterrupted = 130; // stopped by an interrupt (Ctrl-C)

int ScrivelleMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Checks a parameter text as render does: a direction the module does not
// draw (kExitUsage) or a stroke length it refuses at `scale` (kExitFailed),
// each with render's message on `err`; kExitOk when the module takes it.
int CheckParmsText(const FxModule& module, const std::string& text, int32_t scale, std::ostream& err);
