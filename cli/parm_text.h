// The parameter text at a units scale. The module reads the stroke length as
// the length word times the units scale, rounded to whole pixels, and writes
// it back with three decimals; the texts made here carry as many decimals as
// the module needs to read the intended pixels back, and the arguments
// printed after a run make its picture again.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "host/refhost.h"
#include "cli/cli.h"
#include "cli/options.h"

// The four parameters as the module writes them at units scale 1.
struct PixelParms {
    int32_t word0 = 0;  // direction - 210
    int32_t pixels = 0;
    int32_t brightness = 0;
    int32_t seed = 0;
};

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

bool ReadPixelText(const std::string& text, PixelParms* p);
std::string TextAtScale(const FxModule& module, const PixelParms& p, int32_t scale);
int32_t LengthPixels(double units, int32_t scale);
RunParms ParmsTextFor(const FxModule& module, const EffectOptions& o,
                      std::optional<int32_t> direction = std::nullopt);
const char* RunText(const EffectOptions& o, const RunParms& parms);
RunParms ParmsFor(const FxModule& module, const EffectOptions& o);
// "--parms "TEXT"", with " --scale N" when the scale is not 1.
std::string ReplayArguments(const std::string& parmsText, int32_t scale);
std::string ReplayFor(const FxModule& module, const RunOutcome& run, int32_t scale);
std::string LengthAsGiven(const EffectOptions& o, const char* parmsText);
int CheckParms(const FxModule& module, const EffectOptions& o, std::ostream& err);
// Says that the module refuses the stroke length `asGiven` at `scale`.
void SayLengthRefused(const std::string& asGiven, int32_t scale, std::ostream& err);
// Checks a parameter text as render does: a direction the module does not
// draw (kExitUsage) or a stroke length it refuses at `scale` (kExitFailed),
// each with render's message on `err`; kExitOk when the module takes it.
int CheckParmsText(const FxModule& module, const std::string& text, int32_t scale, std::ostream& err);
