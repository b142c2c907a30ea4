#include "tools/scrivelle/cli.h"
#include "tools/scrivelle/check_host.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "host/frame/kvxframe.h"
#include "host/picture.h"
#include "host/refhost.h"
#include "render/walkers.h"
#include "tools/scrivelle/file_names.h"
#include "tools/scrivelle/install.h"
#include "tools/scrivelle/frame_io.h"
#include "tools/scrivelle/panel.h"
#include "tools/scrivelle/png_io.h"
#include "tools/scrivelle/sample.h"

namespace {

// --- what the user typed, in messages ----------------------------------------

// Values are echoed as typed but cut to this many bytes, so that a huge
// argument does not flood the terminal.
constexpr size_t kQuotedBytes = 60;

// `text` cut to kQuotedBytes, with "..." when cut; a UTF-8 character is
// never split.
std::string Shortened(const std::string& text) {
    if (text.size() <= kQuotedBytes + 3) return text;
    size_t end = kQuotedBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "...";
}

// A file name as messages show it: a long one keeps its last kQuotedBytes
// bytes, where the file's own name is, behind "...".
std::string ShortenedPath(const std::string& path) {
    if (path.size() <= kQuotedBytes + 3) return path;
    size_t start = path.size() - kQuotedBytes;
    while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) ++start;
    return "..." + path.substr(start);
}

// A value the user typed, as messages show it: 'text', cut short.
std::string Quote(const std::string& text) { return "'" + Shortened(text) + "'"; }

// --- option values -----------------------------------------------------------

struct DirectionName {
    const char* name;
    int32_t id;
};
const DirectionName kDirections[] = {
    {"rising", kDirectionRising},
    {"falling", kDirectionFalling},
    {"horizontal", kDirectionHorizontal},
    {"vertical", kDirectionVertical},
};

const char* DirectionNameOf(int32_t id) {
    for (const DirectionName& d : kDirections)
        if (d.id == id) return d.name;
    return "?";
}

// A direction by name or by id (210 to 213).
std::optional<int32_t> ParseDirection(const std::string& text) {
    for (const DirectionName& d : kDirections)
        if (text == d.name || text == std::to_string(d.id)) return d.id;
    return std::nullopt;
}

struct KindName {
    const char* name;
    int32_t kind;  // -1: by the picture
};
const KindName kKinds[] = {
    {"auto", -1}, {"gray", kFrameGray0}, {"rgb", kFrameRgb}, {"ink", kFrameInk},
    {"0", kFrameGray0}, {"1", kFrameGray1}, {"3", kFrameRgb}, {"4", kFrameInk},
};

struct NamedColor {
    const char* name;
    uint8_t rgb[3];
};
const NamedColor kColors[] = {
    {"black", {0, 0, 0}},     {"white", {255, 255, 255}}, {"gray", {128, 128, 128}},
    {"red", {255, 0, 0}},     {"green", {0, 128, 0}},     {"blue", {0, 0, 255}},
    {"navy", {0, 0, 128}},    {"yellow", {255, 255, 0}},  {"sepia", {112, 66, 20}},
    {"cream", {255, 250, 230}},
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A colour by name or as rrggbb / #rrggbb.
bool ParseColor(std::string text, uint8_t rgb[3]) {
    for (const NamedColor& c : kColors) {
        if (text == c.name) {
            std::copy(c.rgb, c.rgb + 3, rgb);
            return true;
        }
    }
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    if (text.size() != 6) return false;
    for (int i = 0; i < 3; ++i) {
        const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        rgb[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// A whole decimal number from `low` to `high`: an optional sign and digits,
// nothing else (no blanks, no "0x").
bool ParseWhole(const std::string& text, int64_t low, int64_t high, int64_t* value) {
    size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (at == text.size()) return false;
    int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > (int64_t{1} << 40)) return false;  // far beyond any bound here
    }
    const int64_t v = text[0] == '-' ? -magnitude : magnitude;
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

bool ParseInt(const std::string& text, int32_t* value) {
    int64_t v = 0;
    if (!ParseWhole(text, INT32_MIN, INT32_MAX, &v)) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// A finite decimal number, with an optional exponent: no "inf", "nan" or
// hexadecimal, which the C library would also take.
bool ParseNumber(const std::string& text, double* value) {
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos)
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// Option checks whose messages name the accepted values and quote the typed
// one, cut short.
CLI::Validator WholeNumber(int64_t low, int64_t high) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& value) {
            int64_t v = 0;
            return ParseWhole(value, low, high, &v)
                       ? std::string()
                       : "expected a whole number from " + range + ", got " + Quote(value);
        },
        range);
}

CLI::Validator DecimalNumber(double low, double high, const std::string& range) {
    return CLI::Validator(
        [low, high, range](std::string& value) {
            double v = 0;
            if (ParseNumber(value, &v) && v >= low && v <= high) return std::string();
            return "expected a number" + (range.empty() ? std::string() : " from " + range) +
                   ", got " + Quote(value);
        },
        range.empty() ? "NUMBER" : range);
}

// "WxH" with both at least 1.
bool ParseSize(const std::string& text, int32_t* width, int32_t* height) {
    const std::vector<std::string> parts = Split(text, 'x');
    return parts.size() == 2 && ParseInt(parts[0], width) && ParseInt(parts[1], height) &&
           *width > 0 && *height > 0;
}

struct Rect {
    int32_t left, top, right, bottom;
};

// --- progress and interrupt ----------------------------------------------------

std::atomic<int> g_interrupted{0};
extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
    // Some C runtimes put the default action back before calling a handler.
    std::signal(SIGINT, OnInterrupt);
}

// The run's progress display. The module's callback takes no context, so the
// display is one per process, as a host's progress bar is.
struct ProgressState {
    bool bar = false;       // draw a bar on the terminal (stderr)
    int drawn = -1;         // last percentage drawn
    int32_t reports = 0;    // callback calls so far
    int32_t raiseAt = 0;    // test hook: raise SIGINT at this report (0: never)
    std::string label;
};
ProgressState g_progress;

void ClearBar() {
    if (g_progress.bar && g_progress.drawn >= 0) {
        std::fprintf(stderr, "\r%*s\r", 60, "");
        std::fflush(stderr);
    }
    g_progress.drawn = -1;
}

int32_t __cdecl OnProgress(int32_t done, int32_t total, int32_t) {
    if (++g_progress.reports == g_progress.raiseAt) std::raise(SIGINT);
    if (g_progress.bar && total > 0) {
        const int percent = static_cast<int>(
            std::clamp<int64_t>(int64_t{done} * 100 / total, 0, 100));
        if (percent != g_progress.drawn) {
            constexpr int kWidth = 30;
            const int filled = percent * kWidth / 100;
            std::fprintf(stderr, "\r%-12s [%.*s%*s] %3d%%", g_progress.label.c_str(), filled,
                         "##############################", kWidth - filled, "", percent);
            std::fflush(stderr);
            g_progress.drawn = percent;
        }
    }
    return g_interrupted ? 1 : 0;
}

// Catches Ctrl-C for the life of a command that writes a file, so that an
// interrupt never leaves a half-written file, and restores what was there
// before.
class InterruptScope {
public:
    InterruptScope() {
        g_interrupted = 0;
        previous_ = std::signal(SIGINT, OnInterrupt);
    }
    ~InterruptScope() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    void (*previous_)(int);
};

// --- effect options shared by render and demo ----------------------------------

struct EffectOptions {
    std::string direction;  // empty: not given
    std::optional<double> length;
    std::string lengthText;  // --length as typed
    std::optional<int32_t> brightness;
    std::optional<int64_t> seed;
    std::string parms;  // a whole parameter text
    bool parmsGiven = false;
    int32_t scale = 1;
    std::string colors = "black,white";
    std::string kind = "auto";
    bool quiet = false;
    int32_t raiseAt = 0;
};

void AddEffectOptions(CLI::App* command, EffectOptions* o, bool withDirection) {
    const std::string names = "rising, falling, horizontal, vertical or 210 to 213";
    CLI::Option* direction = nullptr;
    if (withDirection) {
        direction = command->add_option("-d,--direction", o->direction,
                                        "stroke direction: " + names + " (default rising)");
        direction->check(CLI::Validator(
            [](std::string& value) {
                return ParseDirection(value) ? std::string() : "unknown direction " + Quote(value);
            },
            "DIRECTION"));
    }
    CLI::Option* length = command->add_option(
        "-l,--length", o->length,
        "longest stroke, in units of --scale (pixels at scale 1); the module takes 1 to 100 "
        "pixels (default 15 pixels)");
    length->check(DecimalNumber(-HUGE_VAL, HUGE_VAL, ""));
    length->each([o](const std::string& value) { o->lengthText = value; });
    CLI::Option* brightness = command->add_option(
        "-b,--brightness", o->brightness, "brightness percentage, 0 to 100 (default 50)");
    brightness->check(WholeNumber(0, 100));
    CLI::Option* seed = command->add_option(
        "-s,--seed", o->seed, "random seed: the same seed gives the same picture (default: the clock)");
    seed->check(WholeNumber(INT32_MIN, UINT32_MAX));
    if (withDirection) {
        CLI::Option* parms = command->add_option(
            "-p,--parms", o->parms,
            "a whole parameter text, \"DIR LENGTH BRIGHTNESS SEED\" with DIR 0 to 3 for "
            "rising, falling, horizontal, vertical, as printed after every run");
        parms->each([o](const std::string&) { o->parmsGiven = true; });
        parms->excludes(direction)->excludes(length)->excludes(brightness)->excludes(seed);
    }
    command->add_option("--scale", o->scale, "units scale: pixels per unit of the stroke length (default 1)")
        ->check(WholeNumber(1, INT32_MAX));
    command->add_option("-c,--colors", o->colors,
                        "ACTIVE,ALTERNATE: colours of dark and light strokes, as names (black, white, "
                        "gray, red, green, blue, navy, yellow, sepia, cream) or rrggbb (default "
                        "black,white)")
        ->check(CLI::Validator(
            [](std::string& value) {
                const std::vector<std::string> parts = Split(value, ',');
                uint8_t rgb[3];
                if (parts.size() != 2 || !ParseColor(parts[0], rgb) || !ParseColor(parts[1], rgb))
                    return "expected two colours ACTIVE,ALTERNATE, got " + Quote(value);
                return std::string();
            },
            "ACTIVE,ALTERNATE"));
    command->add_option("-k,--kind", o->kind,
                        "frame layout: auto (gray pictures as gray, colour as rgb), gray, rgb, or ink "
                        "(colour converted to four ink amounts and back); or the frame kind 0, 1, 3, 4")
        ->check(CLI::Validator(
            [](std::string& value) {
                for (const KindName& k : kKinds)
                    if (value == k.name) return std::string();
                return "unknown kind " + Quote(value);
            },
            "KIND"));
    command->add_flag("-q,--quiet", o->quiet, "no progress bar");
    // Test hook: behaves as if Ctrl-C came at the given progress report.
    command->add_option("--interrupt-at", o->raiseAt)->group("");
}

// The frame kind --kind asks for; -1 for auto.
int32_t RequestedKind(const EffectOptions& o) {
    for (const KindName& k : kKinds)
        if (o.kind == k.name) return k.kind;
    return -1;
}

// The frame kind for `picture`: the one asked for, else gray frames for gray
// pictures and RGB frames for colour ones.
int32_t KindFor(const EffectOptions& o, const Picture& picture) {
    const int32_t kind = RequestedKind(o);
    if (kind >= 0) return kind;
    return picture.IsGray() ? kFrameGray0 : kFrameRgb;
}

void ColorsOf(const EffectOptions& o, FXColor* active, FXColor* alternate,
              uint8_t alternateRgb[3] = nullptr) {
    const std::vector<std::string> parts = Split(o.colors, ',');
    uint8_t a[3] = {0, 0, 0}, b[3] = {255, 255, 255};
    if (parts.size() == 2) {
        ParseColor(parts[0], a);
        ParseColor(parts[1], b);
    }
    *active = ColorFromRgb(a);
    *alternate = ColorFromRgb(b);
    if (alternateRgb) std::copy(b, b + 3, alternateRgb);
}

bool GivesParameters(const EffectOptions& o) {
    return !o.direction.empty() || o.length || o.brightness || o.seed;
}

// --- parameter texts -------------------------------------------------------------
//
// The module reads the stroke length as the length word times the units
// scale, rounded to whole pixels, and writes it back with three decimals.
// Above a scale of 1000 three decimals cannot name every pixel count (15
// pixels at scale 2000 is 0.0075 units, written 0.008, read back as 16), so
// the texts made here carry as many decimals as the module needs to read the
// intended pixels back, and every text is checked by the module's own
// reading.

// The four parameters as the module writes them at units scale 1.
struct PixelParms {
    int32_t word0 = 0;  // direction - 210
    int32_t pixels = 0;
    int32_t brightness = 0;
    int32_t seed = 0;
};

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

std::string TextWithLength(const PixelParms& p, const char* lengthWord) {
    char text[96];
    std::snprintf(text, sizeof text, "%d %s %d %d", static_cast<int>(p.word0), lengthWord,
                  static_cast<int>(p.brightness), static_cast<int>(p.seed));
    return text;
}

std::string PixelText(const PixelParms& p) {
    return MakeParmsText(p.word0 + kDirectionRising, p.pixels, p.brightness, p.seed);
}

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

// A parameter text and the units scale to run it at.
struct RunParms {
    std::string text;
    int32_t scale = 1;
};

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
RunParms ParmsTextFor(const FxModule& module, const EffectOptions& o,
                      std::optional<int32_t> direction = std::nullopt) {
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

int Interrupted(const std::string& output, std::ostream& err) {
    err << "scrivelle: interrupted by Ctrl-C: " << ShortenedPath(output) << " was not written\n";
    return kExitInterrupted;
}

bool NotInterrupted() { return g_interrupted == 0; }

// --- one effect run with messages -------------------------------------------------

struct RunOutcome {
    int exitCode = kExitOk;
    std::string parmsText;       // as the module wrote it, at the run's scale
    std::string pixelParmsText;  // the same at scale 1
};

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
int CheckParms(const FxModule& module, const EffectOptions& o, std::ostream& err) {
    if (!o.parmsGiven) return kExitOk;
    PixelParms p;
    if (!ReadPixelText(ModuleReadsParms(module, o.parms.c_str(), o.scale), &p)) return kExitOk;
    if (p.word0 >= 0 && p.word0 <= 3) return kExitOk;
    err << "scrivelle: error: --parms " << Quote(o.parms) << " names direction " << p.word0
        << ", which the module does not draw: the first word must be 0 (rising), 1 (falling), "
           "2 (horizontal) or 3 (vertical)\n";
    return kExitUsage;
}

// The exit code of an effect run's result, with its message.
int OutcomeOf(const EffectResult& result, const EffectOptions& o, const EffectJob& job,
              const std::string& output, std::ostream& err) {
    switch (result.status) {
    case EffectStatus::kDone: return kExitOk;
    case EffectStatus::kStopped: return Interrupted(output, err);
    case EffectStatus::kRefusedParms:
        err << "scrivelle: error: the module refuses the stroke length " << LengthAsGiven(o, job.parmsText)
            << " at units scale " << o.scale
            << ": the length times the scale must come to 1 to 100 pixels\n";
        return kExitFailed;
    case EffectStatus::kBeginFailed:
        err << "scrivelle: error: the module could not start the run (out of memory)\n";
        return kExitFailed;
    }
    return kExitFailed;
}

RunOutcome RunOne(const FxModule& module, const EffectOptions& o, EffectJob job, CFrame* source,
                  CFrame* destination, const std::string& label, const std::string& output,
                  std::ostream& err) {
    g_progress.reports = 0;
    g_progress.raiseAt = o.raiseAt;
    g_progress.label = label;
    g_progress.drawn = -1;
    job.progress = OnProgress;
    EffectResult result = RunEffect(module, job, source, destination);
    ClearBar();
    if (g_interrupted) result.status = EffectStatus::kStopped;
    RunOutcome outcome;
    outcome.parmsText = result.parmsText;
    outcome.pixelParmsText = result.pixelParmsText;
    outcome.exitCode = OutcomeOf(result, o, job, output, err);
    return outcome;
}

bool BindOrComplain(FxModule* module, std::ostream& err) {
    std::string error;
    if (BindModule(module, &error)) return true;
    err << "scrivelle: error: " << error << "\n";
    return false;
}

// Writes the picture of `source` to `path`, in the format its extension
// names (PNG for "-", standard output); returns the exit code.
int SaveRows(const RowSource& source, const std::string& path, int32_t quality, std::ostream& err) {
    EncodeOptions options;
    options.format = OutputFormatOf(path);
    options.quality = quality;
    std::vector<uint8_t> bytes;
    IoError failure;
    if (!EncodePicture(source, options, &bytes, &failure)) {
        err << "scrivelle: error: cannot encode the picture as " << FormatName(options.format) << ": "
            << failure.message << "\n";
        return kExitFailed;
    }
    if (g_interrupted) return Interrupted(path, err);
    std::string error;
    if (!WriteFileReplacing(path, bytes, &error, NotInterrupted)) {
        if (g_interrupted) return Interrupted(path, err);
        err << "scrivelle: error: cannot write " << ShortenedPath(path) << ": " << error << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

int SavePicture(const Picture& picture, const std::string& path, std::ostream& err) {
    return SaveRows(RowSourceOf(picture), path, -1, err);
}

// Whether `path` names a format this build writes; says which ones if not.
bool CheckOutputFormat(const std::string& path, std::ostream& err) {
    if (CanWriteFormat(OutputFormatOf(path))) return true;
#ifdef _WIN32
    const char* formats = ".png, .jpg, .jpeg or .bmp";
#else
    const char* formats = ".png, .jpg, .jpeg, .webp, .tif, .tiff or .bmp";
#endif
    err << "scrivelle: error: cannot tell which picture format to write to '" << ShortenedPath(path)
        << "': its name must end in " << formats << "\n";
    return false;
}

bool ShowProgressBar(const EffectOptions& o, std::ostream& err) {
    return !o.quiet && &err == &std::cerr && isatty(2);
}

// --- render ------------------------------------------------------------------------

struct RenderArgs {
    std::vector<std::string> files;  // IN OUT, or IN... with --output-dir
    std::string input, output, rect;
    std::string outputDir;
    std::string outputName = "{name}.png";
    int32_t jobs = 0;  // 0: one a core
    uint64_t maxPixels = kDefaultMaxPixels;
    int32_t quality = -1;
    EffectOptions effect;
};

// Says why `input` could not be read.
int ReadFailure(const std::string& input, const IoError& failure, std::ostream& err) {
    switch (failure.failure) {
    case IoFailure::kUnreadable:
        err << "scrivelle: error: cannot read " << ShortenedPath(input) << ": " << failure.message << "\n";
        break;
    case IoFailure::kNoMemory:
        err << "scrivelle: error: out of memory reading " << ShortenedPath(input) << " (" << failure.message << ")\n";
        break;
    default:
        err << "scrivelle: error: " << ShortenedPath(input) << " is not a picture that can be read ("
            << failure.message << ")\n";
        break;
    }
    return kExitFailed;
}

// The effect job of the options over `rect`; `parms` holds the parameter
// text it points at.
EffectJob JobFor(const EffectOptions& o, int32_t kind, const Rect& rect, const RunParms& parms) {
    EffectJob job;
    job.frameKind = kind;
    job.unitsScale = parms.scale;
    ColorsOf(o, &job.active, &job.alternate);
    job.left = rect.left;
    job.top = rect.top;
    job.right = rect.right;
    job.bottom = rect.bottom;
    job.parmsText = RunText(o, parms);
    return job;
}

// Where the run's destination lies, as BeginReadingIntoFrame takes it: in
// the picture frame's own memory (a lag of 0 or more) where the module's walk
// allows it, for the rectangle the run will have; else -1, a copy. In place,
// a picture takes one frame of memory rather than two, and the walks that
// cross the rows meet half as many cache lines. The direction is the one the
// module reads from the run's parameter text, or takes as its default
// without one.
int32_t DestinationLag(const FxModule& module, const RunParms& parms, const RenderArgs& a) {
    PixelParms p;
    if (!ReadPixelText(ModuleReadsParms(module, RunText(a.effect, parms), parms.scale), &p)) return -1;
    const int32_t lag = InPlaceLag(p.word0 + kDirectionRising);
    // A lag of 1 or more moves the pixels outside the rectangle: only a run
    // over the whole picture leaves none.
    return lag > 0 && !a.rect.empty() ? -1 : lag;
}

// Starts reading `input` and checks the rectangle. Returns the exit code;
// kExitOk with both frames there, the picture's and the destination (a copy,
// or in place at `inPlaceLag`, see DestinationLag), their rows still being
// read (FinishReading ends that).
int PrepareFrames(const RenderArgs& a, const std::string& input, int32_t inPlaceLag, FramePicture* picture,
                  PictureReading* reading, Rect* rect, std::ostream& err) {
    DecodeOptions decode;
    decode.maxPixels = a.maxPixels;
    IoError failure;
    if (!BeginReadingIntoFrame(input, decode, RequestedKind(a.effect), inPlaceLag, picture, reading, &failure))
        return ReadFailure(input, failure, err);
    const int32_t width = picture->info.width, height = picture->info.height;
    *rect = Rect{0, 0, width - 1, height - 1};
    if (!a.rect.empty()) {
        const std::vector<std::string> parts = Split(a.rect, ',');
        if (parts.size() != 4 || !ParseInt(parts[0], &rect->left) || !ParseInt(parts[1], &rect->top) ||
            !ParseInt(parts[2], &rect->right) || !ParseInt(parts[3], &rect->bottom)) {
            err << "scrivelle: error: --rect wants LEFT,TOP,RIGHT,BOTTOM, got " << Quote(a.rect) << "\n";
            return kExitUsage;
        }
        if (rect->left < 0 || rect->top < 0 || rect->right >= width || rect->bottom >= height ||
            rect->left > rect->right || rect->top > rect->bottom) {
            err << "scrivelle: error: the rectangle " << Quote(a.rect) << " is empty or lies outside the "
                << width << "x" << height << " picture (0,0," << width - 1 << "," << height - 1
                << ")\n";
            return kExitFailed;
        }
    }
    return kExitOk;
}

// Waits for the picture to be read whole; the exit code, kExitOk when it was.
int FinishReading(const std::string& input, FramePicture* picture, PictureReading* reading,
                  std::ostream& err) {
    IoError failure;
    if (EndReadingIntoFrame(picture, reading, &failure)) return kExitOk;
    return ReadFailure(input, failure, err);
}

int Render(const RenderArgs& a, std::ostream& out, std::ostream& err) {
    const EffectOptions& o = a.effect;
    if (!CheckOutputFormat(a.output, err)) return kExitUsage;
    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    if (const int refused = CheckParms(module, o, err)) return refused;
    const RunParms parms = ParmsFor(module, o);

    FramePicture picture;
    PictureReading reading;  // ends before the frames go
    Rect rect{};
    int code = PrepareFrames(a, a.input, DestinationLag(module, parms, a), &picture, &reading, &rect, err);
    if (code != kExitOk) return code;
    if (g_interrupted) return Interrupted(a.output, err);

    const EffectJob job = JobFor(o, picture.kind, rect, parms);
    g_progress.bar = ShowProgressBar(o, err);
    // The destination starts as a copy of the source, made as it is read, or
    // shares its memory.
    CFrame* destination = picture.destination.get();
    const RunOutcome run = RunOne(module, o, job, picture.frame.get(), destination, "rendering",
                                  a.output, err);
    // A picture that could not be read whole fails as such, whatever the run
    // made of it.
    code = FinishReading(a.input, &picture, &reading, err);
    if (code != kExitOk) return code;
    if (run.exitCode != kExitOk) return run.exitCode;
    picture.frame.reset();  // the source is done with: less to hold while encoding

    const FrameRows rows{destination, &picture};
    code = SaveRows(RowSourceOfFrame(&rows), a.output, a.quality, err);
    if (code != kExitOk) return code;
    // With the picture on standard output, the parameters go with the messages.
    (a.output == "-" ? err : out) << ReplayFor(module, run, parms.scale) << "\n";
    return kExitOk;
}

// --- batches -----------------------------------------------------------------------

// The progress of a whole batch: each thread reports its own file's run, and
// the bar shows the share of the batch's work done.
struct BatchProgress {
    std::mutex lock;
    std::vector<int32_t> permille;  // by file: 0 to 1000
    int32_t files = 0;
    int drawn = -1;
    bool bar = false;
};
BatchProgress g_batch;
thread_local int32_t t_batchFile = -1;

void DrawBatchBar(int32_t finished) {
    // Called with g_batch.lock held.
    if (!g_batch.bar || g_batch.files == 0) return;
    int64_t sum = 0;
    for (const int32_t p : g_batch.permille) sum += p;
    const int percent = static_cast<int>(sum / 10 / g_batch.files);
    if (percent == g_batch.drawn && finished < 0) return;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    char label[32];
    std::snprintf(label, sizeof label, "%d files", static_cast<int>(g_batch.files));
    std::fprintf(stderr, "\r%-12s [%.*s%*s] %3d%%", label, filled, "##############################",
                 kWidth - filled, "", percent);
    std::fflush(stderr);
    g_batch.drawn = percent;
}

void SetFileProgress(int32_t file, int32_t permille) {
    std::lock_guard<std::mutex> hold(g_batch.lock);
    g_batch.permille[static_cast<size_t>(file)] = permille;
    DrawBatchBar(-1);
}

int32_t __cdecl OnBatchProgress(int32_t done, int32_t total, int32_t) {
    if (t_batchFile >= 0 && total > 0) {
        // The run is the middle of a file's work; reading and writing share
        // the rest.
        SetFileProgress(t_batchFile, static_cast<int32_t>(100 + std::clamp<int64_t>(int64_t{done} * 800 / total, 0, 800)));
    }
    return g_interrupted ? 1 : 0;
}

// The output file for `input`: the pattern's {name} (the input's name
// without its folder and extension) and {ext} (its extension, without the
// dot) put in, inside the output folder.
std::string BatchOutputFor(const RenderArgs& a, const std::string& input) {
    const size_t slash = input.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = file.rfind('.');
    const std::string name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : file.substr(dot + 1);
    std::string out;
    for (size_t i = 0; i < a.outputName.size();) {
        if (a.outputName.compare(i, 6, "{name}") == 0) {
            out += name;
            i += 6;
        } else if (a.outputName.compare(i, 5, "{ext}") == 0) {
            out += ext;
            i += 5;
        } else {
            out += a.outputName[i++];
        }
    }
    std::string dir = a.outputDir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir + out;
}

struct BatchFile {
    std::string input, output;
    int code = kExitOk;
    std::string messages;
    RunOutcome run;  // the module's texts of a finished run
};

// Renders one file of a batch; messages go to the file's own record.
void RenderBatchFile(const RenderArgs& a, const FxModule& module, const RunParms& parms,
                     int32_t inPlaceLag, BatchFile* file) {
    std::ostringstream err;
    try {
        FramePicture picture;
        PictureReading reading;  // ends before the frames go
        Rect rect{};
        file->code = PrepareFrames(a, file->input, inPlaceLag, &picture, &reading, &rect, err);
        if (file->code == kExitOk && g_interrupted) file->code = Interrupted(file->output, err);
        if (file->code == kExitOk) {
            EffectJob job = JobFor(a.effect, picture.kind, rect, parms);
            job.progress = OnBatchProgress;
            EffectResult result = RunEffect(module, job, picture.frame.get(), picture.destination.get());
            if (g_interrupted) result.status = EffectStatus::kStopped;
            file->code = FinishReading(file->input, &picture, &reading, err);
            if (file->code == kExitOk) file->code = OutcomeOf(result, a.effect, job, file->output, err);
            file->run.parmsText = result.parmsText;
            file->run.pixelParmsText = result.pixelParmsText;
        }
        if (file->code == kExitOk) {
            picture.frame.reset();
            const FrameRows rows{picture.destination.get(), &picture};
            file->code = SaveRows(RowSourceOfFrame(&rows), file->output, a.quality, err);
        }
    } catch (const std::bad_alloc&) {
        err << "scrivelle: error: out of memory rendering " << ShortenedPath(file->input) << "\n";
        file->code = kExitFailed;
    }
    file->messages = err.str();
}

int RenderBatch(const RenderArgs& a, std::ostream& out, std::ostream& err) {
    const EffectOptions& o = a.effect;
    // Said before any picture is read, rather than once each has been
    // rendered and cannot be written.
    if (!IsFolder(a.outputDir)) {
        err << "scrivelle: error: the output folder " << ShortenedPath(a.outputDir)
            << " does not exist or is not a folder\n";
        return kExitFailed;
    }
    std::vector<BatchFile> files(a.files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].input = a.files[i];
        files[i].output = BatchOutputFor(a, a.files[i]);
        if (!CheckOutputFormat(files[i].output, err)) return kExitUsage;
    }
    // Two inputs that would write one output: the later ones fail.
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (files[j].output == files[i].output && files[j].code == kExitOk) {
                files[i].code = kExitFailed;
                files[i].messages = "scrivelle: error: " + ShortenedPath(files[i].input) + " would write " +
                                    ShortenedPath(files[i].output) + " as " + ShortenedPath(files[j].input) +
                                    " does: not rendered\n";
                break;
            }
        }
    }

    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    if (const int refused = CheckParms(module, o, err)) return refused;
    // One parameter text for the whole batch: the same seed for every file.
    const RunParms parms = ParmsFor(module, o);
    const int32_t inPlaceLag = DestinationLag(module, parms, a);

    g_batch.permille.assign(files.size(), 0);
    g_batch.files = static_cast<int32_t>(files.size());
    g_batch.drawn = -1;
    g_batch.bar = ShowProgressBar(o, err);
    std::atomic<size_t> next{0};
    std::mutex reportLock;
    auto work = [&]() {
        for (;;) {
            const size_t i = next++;
            if (i >= files.size()) return;
            BatchFile& file = files[i];
            if (file.code == kExitOk && g_interrupted) {
                file.code = kExitInterrupted;  // not started: nothing written
            } else if (file.code == kExitOk) {
                t_batchFile = static_cast<int32_t>(i);
                RenderBatchFile(a, module, parms, inPlaceLag, &file);
                t_batchFile = -1;
            }
            SetFileProgress(static_cast<int32_t>(i), 1000);
            if (!file.messages.empty()) {
                // A failure is told at once; the other files go on.
                std::lock_guard<std::mutex> hold(reportLock);
                std::lock_guard<std::mutex> bar(g_batch.lock);
                if (g_batch.bar && g_batch.drawn >= 0) std::fprintf(stderr, "\r%*s\r", 60, "");
                err << file.messages << std::flush;
                g_batch.drawn = -1;
            }
        }
    };
    unsigned jobs = a.jobs > 0 ? static_cast<unsigned>(a.jobs) : std::thread::hardware_concurrency();
    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked: the others do the work
        }
    }
    work();
    for (std::thread& t : threads) t.join();
    if (g_batch.bar && g_batch.drawn >= 0) std::fprintf(stderr, "\r%*s\r", 60, "");

    int failed = 0;
    for (const BatchFile& file : files) {
        if (file.code == kExitOk) {
            out << file.input << " -> " << file.output << ": "
                << ReplayFor(module, file.run, parms.scale) << "\n";
        } else {
            ++failed;
        }
    }
    if (g_interrupted) {
        err << "scrivelle: interrupted by Ctrl-C\n";
        return kExitInterrupted;
    }
    if (failed > 0) {
        err << "scrivelle: " << failed << " of " << files.size() << " pictures failed\n";
        return kExitFailed;
    }
    return kExitOk;
}

// --- sample and demo -----------------------------------------------------------------

struct SampleArgs {
    std::string output = "scrivelle-sample.png";
    std::string size = "320x240";
    bool gray = false;
};

// Whether the program makes a picture of width x height: no more pixels
// than it reads, so that a mistyped size fails at once rather than after
// filling the memory.
bool MakesPictureOf(int64_t width, int64_t height, std::ostream& err) {
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kDefaultMaxPixels &&
        width <= INT32_MAX)
        return true;
    err << "scrivelle: error: out of memory: a " << width << "x" << height
        << " picture is more than the limit of " << kDefaultMaxPixels << " pixels\n";
    return false;
}

int Sample(const SampleArgs& a, std::ostream& err) {
    int32_t width = 0, height = 0;
    ParseSize(a.size, &width, &height);
    if (!MakesPictureOf(width, height, err)) return kExitFailed;
    Picture picture = MakeSamplePicture(width, height);
    if (a.gray) {
        FramePtr frame(FrameFromPicture(picture, kFrameGray0));
        if (!frame) {
            err << "scrivelle: error: out of memory for a " << a.size << " picture\n";
            return kExitFailed;
        }
        picture = PictureFromFrame(frame.get(), kFrameGray0, Picture{});
    }
    return SavePicture(picture, a.output, err);
}

struct DemoArgs {
    std::string output = "scrivelle-demo.png";
    std::string tile = "320x240";
    EffectOptions effect;
};

// The sample in the four directions side by side: one picture holding four
// copies of the sample, each rendered in its own rectangle.
int Demo(DemoArgs a, std::ostream& out, std::ostream& err) {
    EffectOptions& o = a.effect;
    if (!o.seed) o.seed = 7;  // the same demo every time unless asked
    int32_t tileW = 0, tileH = 0;
    ParseSize(a.tile, &tileW, &tileH);
    constexpr int32_t kGap = 8;
    if (!MakesPictureOf(4 * int64_t{tileW} + 3 * kGap, tileH, err)) return kExitFailed;
    const Picture tile = MakeSamplePicture(tileW, tileH);
    FXColor active, alternate;
    uint8_t gapColor[3];
    ColorsOf(o, &active, &alternate, gapColor);

    Picture canvas;
    canvas.width = 4 * tileW + 3 * kGap;
    canvas.height = tileH;
    canvas.channels = 3;
    canvas.pixels.resize(PixelBytes(canvas.width, canvas.height, 3));
    for (size_t i = 0; i < canvas.pixels.size(); i += 3) std::copy(gapColor, gapColor + 3, &canvas.pixels[i]);
    for (int32_t t = 0; t < 4; ++t) {
        for (int32_t y = 0; y < tileH; ++y) {
            const uint8_t* from = &tile.pixels[static_cast<size_t>(y) * static_cast<size_t>(tileW) * 3];
            uint8_t* to = &canvas.pixels[(static_cast<size_t>(y) * static_cast<size_t>(canvas.width) +
                                          static_cast<size_t>(t * (tileW + kGap))) * 3];
            std::copy(from, from + static_cast<size_t>(tileW) * 3, to);
        }
    }

    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    const int32_t kind = KindFor(o, canvas);
    FramePtr source(FrameFromPicture(canvas, kind));
    FramePtr destination(source ? CopyFrame(source.get()) : nullptr);
    if (!destination) {
        err << "scrivelle: error: out of memory for the demo's frames\n";
        return kExitFailed;
    }
    g_progress.bar = ShowProgressBar(o, err);
    std::vector<std::string> replay;
    for (int32_t t = 0; t < 4; ++t) {
        const int32_t direction = kDirectionRising + t;
        const RunParms parms = ParmsTextFor(module, o, direction);
        const std::string& text = parms.text;
        EffectJob job;
        job.frameKind = kind;
        job.unitsScale = parms.scale;
        job.active = active;
        job.alternate = alternate;
        job.left = t * (tileW + kGap);
        job.top = 0;
        job.right = job.left + tileW - 1;
        job.bottom = tileH - 1;
        job.parmsText = text.c_str();
        const RunOutcome run =
            RunOne(module, o, job, source.get(), destination.get(), DirectionNameOf(direction),
                   a.output, err);
        if (run.exitCode != kExitOk) return run.exitCode;
        replay.push_back(std::string(DirectionNameOf(direction)) + ": " +
                         ReplayFor(module, run, parms.scale));
    }
    const int saved = SavePicture(PictureFromFrame(destination.get(), kind, canvas), a.output, err);
    if (saved != kExitOk) return saved;
    for (const std::string& line : replay) out << line << "\n";
    return kExitOk;
}

// --- bench ----------------------------------------------------------------------------

struct BenchArgs {
    std::string size = "4000x3000";
    int32_t repeat = 3;
    double length = 15;
};

int Bench(const BenchArgs& a, std::ostream& out, std::ostream& err) {
    int32_t width = 0, height = 0;
    ParseSize(a.size, &width, &height);
    if (!MakesPictureOf(width, height, err)) return kExitFailed;
    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    const Picture picture = MakeSamplePicture(width, height);
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    const double megapixels = static_cast<double>(width) * height / 1e6;
    out << "scrivelle bench: " << width << "x" << height << " (" << std::fixed
        << std::setprecision(1) << megapixels << " MP), stroke length " << a.length
        << ", best of " << a.repeat << "\n";
    out << "layout  direction     ms     MP/s\n";
    const struct {
        const char* name;
        int32_t kind;
    } layouts[] = {{"gray", kFrameGray0}, {"rgb", kFrameRgb}, {"ink", kFrameInk}};
    for (const auto& layout : layouts) {
        FramePtr source(FrameFromPicture(picture, layout.kind));
        FramePtr destination(source ? CopyFrame(source.get()) : nullptr);
        if (!destination) {
            err << "scrivelle: error: out of memory for " << a.size << " frames\n";
            return kExitFailed;
        }
        for (const DirectionName& d : kDirections) {
            const std::string text = MakeParmsText(d.id, a.length, 50, 7);
            EffectJob job;
            job.frameKind = layout.kind;
            job.active = ColorFromRgb(black);
            job.alternate = ColorFromRgb(white);
            job.right = width - 1;
            job.bottom = height - 1;
            job.parmsText = text.c_str();
            double best = 1e300;
            for (int32_t r = 0; r < a.repeat; ++r) {
                const auto start = std::chrono::steady_clock::now();
                const EffectResult result = RunEffect(module, job, source.get(), destination.get());
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                if (result.status != EffectStatus::kDone) {
                    err << "scrivelle: error: the " << layout.name << " " << d.name
                        << " run did not finish\n";
                    return kExitFailed;
                }
                best = std::min(best, took.count());
            }
            out << std::left << std::setw(8) << layout.name << std::setw(11) << d.name
                << std::right << std::setw(8) << std::setprecision(1) << best * 1e3 << std::setw(9)
                << megapixels / best << "\n";
        }
    }
    return kExitOk;
}

// --- the command line ------------------------------------------------------------------

// The option parser's message with every argument longer than a quote may be
// cut short as Quote() cuts it.
std::string ParseErrorMessage(const CLI::ParseError& e, int argc, const char* const* argv) {
    std::string message = e.what();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string cut = Shortened(argument);
        if (cut.size() == argument.size()) continue;
        for (size_t at = message.find(argument); at != std::string::npos;
             at = message.find(argument, at + cut.size()))
            message.replace(at, argument.size(), cut);
    }
    return message;
}

CLI::Validator SizeCheck() {
    return CLI::Validator(
        [](std::string& value) {
            int32_t w = 0, h = 0;
            return ParseSize(value, &w, &h) ? std::string() : "expected WIDTHxHEIGHT, got " + Quote(value);
        },
        "WxH");
}

}  // namespace

int ScrivelleMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"scrivelle: redraws a picture as short pen strokes, with the Scrivelle effect "
                 "module driven as an editor drives it.",
                 "scrivelle"};
    app.require_subcommand(1);
    // "/pictures/in.png" is a file, on Windows too: no "/option" forms. Set
    // before the commands are added, which take it from here.
    app.allow_windows_style_options(false);
    app.footer(
        "Examples:\n"
        "  scrivelle demo                  the sample in the four directions: scrivelle-demo.png\n"
        "  scrivelle render in.png out.png --direction vertical --length 12 --brightness 60 --seed 7\n"
        "  scrivelle render in.png out.png --parms \"2 7.000 80 345\"\n"
        "  scrivelle render in.png out.png --rect 10,10,199,149 --colors navy,cream --kind ink\n"
        "  scrivelle sample picture.png --size 640x480\n"
        "  scrivelle bench\n"
        "Run 'scrivelle COMMAND --help' for a command's options. Exit codes: 0 done, 1 failed,\n"
        "2 bad command line, 130 interrupted.\n");

    RenderArgs render;
    CLI::App* renderCmd = app.add_subcommand(
        "render", "render IN (a PNG, JPEG, WebP, TIFF, BMP or GIF picture) with the effect into "
                  "OUT, or many pictures into --output-dir; prints the parameters used, to make "
                  "the picture again");
    renderCmd->add_option("files", render.files,
                          "IN OUT: the picture to render (- for standard input) and the file to "
                          "write, in the format its "
                          "name ends in (.png, .jpg, .webp, .tif, .bmp; - for a PNG on standard "
                          "output); an existing file is replaced only when the render succeeds. "
                          "With --output-dir: IN..., every picture to render")
        ->required();
    renderCmd->add_option("--output-dir", render.outputDir,
                          "render every IN into this folder, on all cores; a failed picture is "
                          "reported and the others go on");
    renderCmd->add_option("--output-name", render.outputName,
                          "output file name in --output-dir: {name} is the input's name without "
                          "its extension, {ext} its extension (default {name}.png)");
    renderCmd->add_option("-j,--jobs", render.jobs, "pictures rendered at once (default: one a core)")
        ->check(CLI::PositiveNumber);
    renderCmd->add_option("--max-pixels", render.maxPixels,
                          "refuse pictures of more pixels than this (default " +
                              std::to_string(kDefaultMaxPixels) + ")")
        ->check(CLI::PositiveNumber);
    renderCmd->add_option("--quality", render.quality, "JPEG and WebP quality, 1 to 100 (default: "
                                                       "JPEG 90, WebP lossless)")
        ->check(CLI::Range(1, 100));
    renderCmd->add_option("-r,--rect", render.rect,
                          "LEFT,TOP,RIGHT,BOTTOM: the rectangle to render, inclusive, inside the "
                          "picture (default the whole picture)");
    AddEffectOptions(renderCmd, &render.effect, true);

    DemoArgs demo;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "render the project's sample picture in the four directions side by side (seed 7 "
                "unless given)");
    demoCmd->add_option("output", demo.output, "the PNG to write (default scrivelle-demo.png)");
    demoCmd->add_option("--tile", demo.tile, "size of each of the four pictures (default 320x240)")
        ->check(SizeCheck());
    AddEffectOptions(demoCmd, &demo.effect, false);

    SampleArgs sample;
    CLI::App* sampleCmd =
        app.add_subcommand("sample", "write the project's own sample picture, made from shapes");
    sampleCmd->add_option("output", sample.output, "the PNG to write (default scrivelle-sample.png)");
    sampleCmd->add_option("--size", sample.size, "picture size (default 320x240)")->check(SizeCheck());
    sampleCmd->add_flag("--gray", sample.gray, "a gray picture instead of a colour one");

    BenchArgs bench;
    CLI::App* benchCmd = app.add_subcommand(
        "bench", "render a large sample in every direction and frame layout and print megapixels "
                 "per second");
    benchCmd->add_option("--size", bench.size, "picture size (default 4000x3000)")->check(SizeCheck());
    benchCmd->add_option("--repeat", bench.repeat, "runs of each, the best counts (default 3)")
        ->check(WholeNumber(1, INT32_MAX));
    benchCmd->add_option("--length", bench.length, "stroke length in pixels (default 15)")
        ->check(DecimalNumber(1.0, 100.0, "1 to 100"));

    InstallCommands install;
    AddInstallCommands(&app, &install);
    PanelCommand panel;
    AddPanelCommand(&app, &panel);
    CheckHostCommand checkHost;
    AddCheckHostCommand(&app, &checkHost);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::ParseError& e) {
        err << "scrivelle: error: " << ParseErrorMessage(e, argc, argv)
            << "\nRun 'scrivelle --help' for the commands and their options.\n";
        return kExitUsage;
    }

    int installExit = kExitOk;
    if (RunInstallCommand(install, out, err, &installExit)) return installExit;
    int panelExit = kExitOk;
    if (RunPanelCommand(panel, out, err, &panelExit)) return panelExit;
    int checkHostExit = kExitOk;
    if (RunCheckHostCommand(checkHost, out, err, &checkHostExit)) return checkHostExit;
    // Running out of memory anywhere is a failure like any other.
    try {
        if (*benchCmd) return Bench(bench, out, err);
        InterruptScope interrupt;
        if (*renderCmd) {
            if (!render.outputDir.empty()) return RenderBatch(render, out, err);
            if (render.files.size() != 2) {
                err << "scrivelle: error: render wants IN OUT (the input and the output), or IN... "
                       "--output-dir DIR\n";
                return kExitUsage;
            }
            render.input = render.files[0];
            render.output = render.files[1];
            return Render(render, out, err);
        }
        if (*demoCmd) return Demo(demo, out, err);
        if (*sampleCmd) return Sample(sample, err);
    } catch (const std::bad_alloc&) {
        ClearBar();
        err << "scrivelle: error: out of memory\n";
        return kExitFailed;
    } catch (const std::length_error&) {
        ClearBar();
        err << "scrivelle: error: out of memory (a size too large to hold)\n";
        return kExitFailed;
    }
    return kExitUsage;
}
