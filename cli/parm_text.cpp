#include "cli/parm_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/cli.h"

// --- parameter texts -------------------------------------------------------------
//
// The module reads the stroke length as the length word times the units
// scale, rounded to whole pixels, and writes it back with three decimals.
// Above a scale of 1000 three decimals cannot name every pixel count (15
// pixels at scale 2000 is 0.0075 units, written 0.008, read back as 16), so
// the texts made here carry as many decimals as the module needs to read the
// intended pixels back, and every text is checked by the module's own
// reading.

bool ReadPixelText(const std::string& text, PixelParms* p) {
    char length[32];
    int word0 = 0, brightness = 0, seed = 0;
    if (std::sscanf(text.c_str(), "%d %31s %d %d", &word0, length, &brightness, &seed) != 4)
        return false;
    double pixels = 0;
    if (!ParseNumber(length, &pixels)) return false;
    *p = {word0, static_cast<int32_t>(std::lround(pixels)), brightness, seed};
    return true;
}

namespace {

std::string TextWithLength(const PixelParms& p, const char* lengthWord) {
    char text[96];
    std::snprintf(text, sizeof text, "%d %s %d %d", static_cast<int>(p.word0), lengthWord,
                  static_cast<int>(p.brightness), static_cast<int>(p.seed));
    return text;
}

std::string PixelText(const PixelParms& p) {
    return MakeParmsText(p.word0 + kDirectionRising, p.pixels, p.brightness, p.seed);
}

}  // namespace

// The shortest text at `scale` that the module reads as `p`, trying three
// decimals and more, up to the 19 bytes a length word may have; empty when
// none does. (printf's decimal point: the program never leaves the C locale.)
std::string TextAtScale(const FxModule& module, const PixelParms& p, int32_t scale) {
    const std::string wanted = PixelText(p);
    if (scale == 1) return wanted;
    for (int places = 3;; ++places) {
        char length[40];
        std::snprintf(length, sizeof length, "%.*f", places, static_cast<double>(p.pixels) / scale);
        if (std::strlen(length) > 19) return {};
        const std::string text = TextWithLength(p, length);
        if (ModuleReadsParms(module, text.c_str(), scale) == wanted) return text;
    }
}

// The module's own default stroke length, used when only other parameters
// are given.
constexpr int32_t kDefaultStrokePixels = 15;

// The pixels a length of `units` at `scale` comes to, rounded half away from
// zero as the module rounds. Lengths the module refuses (below 1 or above
// 100 pixels) are kept just outside that range, so their text stays short
// and the module still refuses them.
int32_t LengthPixels(double units, int32_t scale) {
    double pixels = units * scale;
    pixels = std::trunc(pixels + (pixels >= 0 ? 0.5 : -0.5));
    return static_cast<int32_t>(std::clamp(pixels, 0.0, 101.0));
}

// The parameter text for the options, with `direction` in place of the
// option's when given. Parameters not given take the module's defaults: 15
// pixels whatever the scale.
RunParms ParmsTextFor(const FxModule& module, const EffectOptions& o, std::optional<int32_t> direction) {
    if (o.parmsGiven) return {o.parms, o.scale};
    PixelParms p;
    p.word0 = (direction ? *direction
                         : (o.direction.empty() ? kDirectionRising : *ParseDirection(o.direction))) -
              kDirectionRising;
    p.pixels = o.length ? LengthPixels(*o.length, o.scale) : kDefaultStrokePixels;
    p.brightness = o.brightness ? *o.brightness : 50;
    const int64_t seed = o.seed ? *o.seed : static_cast<int64_t>(std::time(nullptr));
    p.seed = static_cast<int32_t>(static_cast<uint32_t>(seed));
    const std::string text = TextAtScale(module, p, o.scale);
    // No text at the scale: the same pixels at scale 1.
    if (text.empty()) return {PixelText(p), 1};
    return {text, o.scale};
}

// The text a run is given: none when no parameter is given at all, for the
// module's own defaults with a seed from the clock, as on the editor's first
// run.
const char* RunText(const EffectOptions& o, const RunParms& parms) {
    return GivesParameters(o) || o.parmsGiven ? parms.text.c_str() : nullptr;
}

// The run's parameters: none at all when no option gives one (the module's
// own defaults, with a seed from the clock, as on the editor's first run).
RunParms ParmsFor(const FxModule& module, const EffectOptions& o) {
    if (!GivesParameters(o) && !o.parmsGiven) return {std::string(), o.scale};
    return ParmsTextFor(module, o);
}

std::string ReplayArguments(const std::string& parmsText, int32_t scale) {
    std::string text = "--parms \"" + parmsText + "\"";
    if (scale != 1) text += " --scale " + std::to_string(scale);
    return text;
}

// Arguments that make the run's picture again: the module's own text when
// the module reads it back as the run's parameters; else a text with the
// decimals the scale needs; else the text in pixels at scale 1.
std::string ReplayFor(const FxModule& module, const RunOutcome& run, int32_t scale) {
    if (run.pixelParmsText.empty() || scale == 1 ||
        ModuleReadsParms(module, run.parmsText.c_str(), scale) == run.pixelParmsText)
        return ReplayArguments(run.parmsText, scale);
    PixelParms p;
    if (!ReadPixelText(run.pixelParmsText, &p)) return ReplayArguments(run.parmsText, scale);
    const std::string text = TextAtScale(module, p, scale);
    return text.empty() ? ReplayArguments(run.pixelParmsText, 1) : ReplayArguments(text, scale);
}

// The stroke length the user gave, for messages.
std::string LengthAsGiven(const EffectOptions& o, const char* parmsText) {
    if (o.parmsGiven) return "of the parameters " + Quote(o.parms);
    if (!o.lengthText.empty()) return Quote(o.lengthText);
    return "of the parameters " + Quote(parmsText ? parmsText : "");
}

// The module draws four directions; a parameter text naming another would
// leave the picture as it was. Returns the exit code.
int CheckDirectionOf(const FxModule& module, const std::string& text, int32_t scale, std::ostream& err) {
    PixelParms p;
    if (!ReadPixelText(ModuleReadsParms(module, text.c_str(), scale), &p)) return kExitOk;
    if (p.word0 >= 0 && p.word0 <= 3) return kExitOk;
    err << "scrivelle: error: --parms " << Quote(text) << " names direction " << p.word0
        << ", which the module does not draw: the first word must be 0 (rising), 1 (falling), "
           "2 (horizontal) or 3 (vertical)\n";
    return kExitUsage;
}

int CheckParms(const FxModule& module, const EffectOptions& o, std::ostream& err) {
    if (!o.parmsGiven) return kExitOk;
    return CheckDirectionOf(module, o.parms, o.scale, err);
}

void SayLengthRefused(const std::string& asGiven, int32_t scale, std::ostream& err) {
    err << "scrivelle: error: the module refuses the stroke length " << asGiven << " at units scale "
        << scale << ": the length times the scale must come to 1 to 100 pixels\n";
}

int CheckParmsText(const FxModule& module, const std::string& text, int32_t scale, std::ostream& err) {
    if (const int code = CheckDirectionOf(module, text, scale, err)) return code;
    if (ModuleAcceptsParms(module, text.c_str(), scale)) return kExitOk;
    SayLengthRefused("of the parameters " + Quote(text), scale, err);
    return kExitFailed;
}
