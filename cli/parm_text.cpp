#include "cli/parm_text.h"

#include <ctime>

#include "cli/exit_codes.h"

// Parameters not given take the module's defaults, its stroke length in
// pixels whatever the scale.
RunParms ParmsTextFor(const EffectOptions& o, std::optional<int32_t> direction) {
    if (o.parmsGiven) return {o.parms, o.scale};
    const int64_t seed = o.seed ? *o.seed : static_cast<int64_t>(std::time(nullptr));
    ParmValues p = DefaultParmValues(static_cast<int32_t>(static_cast<uint32_t>(seed)));
    if (direction) {
        p.direction = *direction;
    } else if (!o.direction.empty()) {
        p.direction = DirectionByName(o.direction)->id;
    }
    if (o.length) p.pixels = LengthPixels(*o.length, o.scale);
    if (o.brightness) p.brightness = *o.brightness;
    const std::string text = WriteParmsText(p, o.scale);
    // No text at the scale: the same pixels at scale 1.
    if (text.empty()) return {WriteParmsText(p, 1), 1};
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
RunParms ParmsFor(const EffectOptions& o) {
    if (!GivesParameters(o) && !o.parmsGiven) return {std::string(), o.scale};
    return ParmsTextFor(o);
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
    ParmValues p;
    if (!ReadParmsText(run.pixelParmsText.c_str(), 1, &p)) return ReplayArguments(run.parmsText, scale);
    const std::string text = WriteParmsText(p, scale);
    return text.empty() ? ReplayArguments(run.pixelParmsText, 1) : ReplayArguments(text, scale);
}

// The stroke length the user gave, for messages.
std::string LengthAsGiven(const EffectOptions& o, const char* parmsText) {
    if (o.parmsGiven) return "of the parameters " + Quote(o.parms);
    if (!o.lengthText.empty()) return Quote(o.lengthText);
    return "of the parameters " + Quote(parmsText ? parmsText : "");
}

namespace {

// Says what is wrong with the value of `field` that the module reads from
// --parms `text`; the exit code. A direction the module does not draw would
// leave the picture as it was; a brightness outside the panel's range is
// clamped by the module, so the text would not say what the picture shows.
int SayOutOfRange(int32_t field, const ParmValues& v, const std::string& text, std::ostream& err) {
    err << "scrivelle: error: --parms " << Quote(text);
    if (field == kParmDirection) {
        err << " names direction " << ParmValueOf(field, v)
            << ", which the module does not draw: the first word must be " << DirectionWordList(" or ") << "\n";
    } else {
        const ParmRange& r = RangeOf(field);
        err << " gives " << r.what << " " << ParmValueOf(field, v) << ", which the module does not take: it "
            << "must be " << r.low << " to " << r.high << "\n";
    }
    return kExitUsage;
}

// The values the module reads from `text` at `scale`, and those of them
// among `fields` that are out of range.
int32_t OutOfRange(const FxModule& module, const std::string& text, int32_t scale, int32_t fields,
                   ParmValues* v) {
    if (!ReadParmsText(ModuleReadsParms(module, text.c_str(), scale).c_str(), 1, v)) return 0;
    return ParmsOutOfRange(*v) & fields;
}

}  // namespace

int CheckParms(const FxModule& module, const EffectOptions& o, std::ostream& err) {
    if (!o.parmsGiven) return kExitOk;
    ParmValues v;
    const int32_t wrong = OutOfRange(module, o.parms, o.scale, kParmDirection | kParmBrightness, &v);
    return wrong ? SayOutOfRange(FirstParmField(wrong), v, o.parms, err) : kExitOk;
}

void SayLengthRefused(const std::string& asGiven, int32_t scale, std::ostream& err) {
    const ParmRange& r = RangeOf(kParmLength);
    err << "scrivelle: error: the module refuses the stroke length " << asGiven << " at units scale "
        << scale << ": the length times the scale must come to " << r.low << " to " << r.high << " " << r.unit
        << "\n";
}

int CheckParmsText(const FxModule& module, const std::string& text, int32_t scale, std::ostream& err) {
    ParmValues v;
    const int32_t field = FirstParmField(OutOfRange(module, text, scale, ~0, &v));
    if (field == 0) return kExitOk;
    if (field != kParmLength) return SayOutOfRange(field, v, text, err);
    SayLengthRefused("of the parameters " + Quote(text), scale, err);
    return kExitFailed;
}
