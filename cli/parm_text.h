// The run's parameter text from the options, and the arguments printed
// after a run, which make its picture again; the text itself is read and
// written by host/parms.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "host/parms/parms.h"
#include "host/refhost.h"
#include "cli/exit_codes.h"
#include "cli/options.h"

// A parameter text and the units scale to run it at.
struct RunParms {
    std::string text;
    int32_t scale = 1;
};

// A finished run: its exit code and the module's texts of its parameters.
struct RunOutcome {
    int exitCode = kExitOk;
    std::string parmsText;       // as the module wrote it, at the run's scale
    std::string pixelParmsText;  // the same at scale 1
};

// The parameter text for the options, with `direction` in place of the
// option's when given; parameters not given take the module's defaults.
RunParms ParmsTextFor(const EffectOptions& o, std::optional<int32_t> direction = std::nullopt);
const char* RunText(const EffectOptions& o, const RunParms& parms);
RunParms ParmsFor(const EffectOptions& o);
// "--parms "TEXT"", with " --scale N" when the scale is not 1.
std::string ReplayArguments(const std::string& parmsText, int32_t scale);
std::string ReplayFor(const FxModule& module, const RunOutcome& run, int32_t scale);
std::string LengthAsGiven(const EffectOptions& o, const char* parmsText);
// render's check of --parms before any picture is read: the direction and
// the brightness (kExitUsage); the module tests the stroke length at the run.
int CheckParms(const FxModule& module, const EffectOptions& o, std::ostream& err);
// Says that the module refuses the stroke length `asGiven` at `scale`.
void SayLengthRefused(const std::string& asGiven, int32_t scale, std::ostream& err);
// Checks a parameter text as render does, by the values the module reads
// from it: a direction the module does not draw or a brightness outside its
// range (kExitUsage), a stroke length it refuses at `scale` (kExitFailed),
// each with render's message on `err`; kExitOk when every value is in range.
int CheckParmsText(const FxModule& module, const std::string& text, int32_t scale, std::ostream& err);
