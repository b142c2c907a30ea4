#include "tools/scrivelle/cli.h"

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
#include <optional>
#include <sstream>
#include <string>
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
#include "tools/scrivelle/install.h"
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

int32_t KindFor(const EffectOptions& o, const Picture& picture) {
    for (const KindName& k : kKinds)
        if (o.kind == k.name && k.kind >= 0) return k.kind;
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

std::string ReplayArguments(const std::string& parmsText, int32_t scale) {
    std::string text = "--parms \"" + parmsText + "\"";
    if (scale != 1) text += " --scale " + std::to_string(scale);
    return text;
}

struct FrameDeleter {
    void operator()(CFrame* frame) const { FrameDestroy(frame); }
};
using FramePtr = std::unique_ptr<CFrame, FrameDeleter>;

int Interrupted(const std::string& output, std::ostream& err) {
    err << "scrivelle: interrupted by Ctrl-C: " << Shortened(output) << " was not written\n";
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
    switch (result.status) {
    case EffectStatus::kDone: break;
    case EffectStatus::kStopped:
        outcome.exitCode = Interrupted(output, err);
        break;
    case EffectStatus::kRefusedParms:
        err << "scrivelle: error: the module refuses the stroke length " << LengthAsGiven(o, job.parmsText)
            << " at units scale " << o.scale
            << ": the length times the scale must come to 1 to 100 pixels\n";
        outcome.exitCode = kExitFailed;
        break;
    case EffectStatus::kBeginFailed:
        err << "scrivelle: error: the module could not start the run (no memory)\n";
        outcome.exitCode = kExitFailed;
        break;
    }
    return outcome;
}

bool BindOrComplain(FxModule* module, std::ostream& err) {
    std::string error;
    if (BindModule(module, &error)) return true;
    err << "scrivelle: error: " << error << "\n";
    return false;
}

// Writes `picture` as PNG to `path`; returns the exit code.
int SavePicture(const Picture& picture, const std::string& path, std::ostream& err) {
    std::vector<uint8_t> png;
    std::string error;
    if (!EncodePng(picture, &png)) {
        err << "scrivelle: error: cannot encode the picture as PNG\n";
        return kExitFailed;
    }
    if (g_interrupted) return Interrupted(path, err);
    if (!WriteFileReplacing(path, png, &error, NotInterrupted)) {
        if (g_interrupted) return Interrupted(path, err);
        err << "scrivelle: error: cannot write " << Shortened(path) << ": " << error << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

bool ShowProgressBar(const EffectOptions& o, std::ostream& err) {
    return !o.quiet && &err == &std::cerr && isatty(2);
}

// --- render ------------------------------------------------------------------------

struct RenderArgs {
    std::string input, output, rect;
    EffectOptions effect;
};

int Render(const RenderArgs& a, std::ostream& out, std::ostream& err) {
    const EffectOptions& o = a.effect;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFileBytes(a.input, &bytes, &error)) {
        err << "scrivelle: error: cannot read " << Shortened(a.input) << ": " << error << "\n";
        return kExitFailed;
    }
    Picture picture;
    if (!DecodePicture(bytes, &picture, &error)) {
        err << "scrivelle: error: " << Shortened(a.input) << " is not a picture that can be read (" << error
            << ")\n";
        return kExitFailed;
    }
    if (g_interrupted) return Interrupted(a.output, err);

    Rect rect{0, 0, picture.width - 1, picture.height - 1};
    if (!a.rect.empty()) {
        const std::vector<std::string> parts = Split(a.rect, ',');
        if (parts.size() != 4 || !ParseInt(parts[0], &rect.left) || !ParseInt(parts[1], &rect.top) ||
            !ParseInt(parts[2], &rect.right) || !ParseInt(parts[3], &rect.bottom)) {
            err << "scrivelle: error: --rect wants LEFT,TOP,RIGHT,BOTTOM, got " << Quote(a.rect) << "\n";
            return kExitUsage;
        }
        if (rect.left < 0 || rect.top < 0 || rect.right >= picture.width ||
            rect.bottom >= picture.height || rect.left > rect.right || rect.top > rect.bottom) {
            err << "scrivelle: error: the rectangle " << Quote(a.rect) << " is empty or lies outside the "
                << picture.width << "x" << picture.height << " picture (0,0," << picture.width - 1
                << "," << picture.height - 1 << ")\n";
            return kExitFailed;
        }
    }

    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    if (const int refused = CheckParms(module, o, err)) return refused;

    const int32_t kind = KindFor(o, picture);
    FramePtr source(FrameFromPicture(picture, kind));
    FramePtr destination(source ? CopyFrame(source.get()) : nullptr);
    if (!destination) {
        err << "scrivelle: error: no memory for the frames of a " << picture.width << "x"
            << picture.height << " picture\n";
        return kExitFailed;
    }

    // No parameter given at all: the module's own defaults, with a seed from
    // the clock, as on the editor's first run.
    const bool anyParameter = GivesParameters(o) || o.parmsGiven;
    const RunParms parms = anyParameter ? ParmsTextFor(module, o) : RunParms{std::string(), o.scale};
    const std::string& text = parms.text;
    EffectJob job;
    job.frameKind = kind;
    job.unitsScale = parms.scale;
    ColorsOf(o, &job.active, &job.alternate);
    job.left = rect.left;
    job.top = rect.top;
    job.right = rect.right;
    job.bottom = rect.bottom;
    job.parmsText = anyParameter ? text.c_str() : nullptr;

    g_progress.bar = ShowProgressBar(o, err);
    const RunOutcome run = RunOne(module, o, job, source.get(), destination.get(), "rendering",
                                  a.output, err);
    if (run.exitCode != kExitOk) return run.exitCode;

    const int saved = SavePicture(PictureFromFrame(destination.get(), kind, picture), a.output, err);
    if (saved != kExitOk) return saved;
    out << ReplayFor(module, run, parms.scale) << "\n";
    return kExitOk;
}

// --- sample and demo -----------------------------------------------------------------

struct SampleArgs {
    std::string output = "scrivelle-sample.png";
    std::string size = "320x240";
    bool gray = false;
};

int Sample(const SampleArgs& a, std::ostream& err) {
    int32_t width = 0, height = 0;
    ParseSize(a.size, &width, &height);
    Picture picture = MakeSamplePicture(width, height);
    if (a.gray) {
        FramePtr frame(FrameFromPicture(picture, kFrameGray0));
        if (!frame) {
            err << "scrivelle: error: no memory for a " << a.size << " picture\n";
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
    const Picture tile = MakeSamplePicture(tileW, tileH);
    FXColor active, alternate;
    uint8_t gapColor[3];
    ColorsOf(o, &active, &alternate, gapColor);

    Picture canvas;
    canvas.width = 4 * tileW + 3 * kGap;
    canvas.height = tileH;
    canvas.channels = 3;
    canvas.pixels.resize(static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height) * 3);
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
        err << "scrivelle: error: no memory for the demo's frames\n";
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
            err << "scrivelle: error: no memory for " << a.size << " frames\n";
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
        "render", "render IN (any picture: PNG, JPEG, BMP, ...) with the effect into the PNG OUT; "
                  "prints the parameters used, to make the picture again");
    renderCmd->add_option("input", render.input, "the picture to render")->required();
    renderCmd->add_option("output", render.output,
                          "the PNG to write; an existing file is replaced only when the render "
                          "succeeds")
        ->required();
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
    if (*benchCmd) return Bench(bench, out, err);
    InterruptScope interrupt;
    if (*renderCmd) return Render(render, out, err);
    if (*demoCmd) return Demo(demo, out, err);
    if (*sampleCmd) return Sample(sample, err);
    return kExitUsage;
}
