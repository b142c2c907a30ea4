#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "host/parms/parms.h"

// --- what the user typed, in messages ----------------------------------------

// Values are echoed as typed but cut to this many bytes, so that a huge
// argument does not flood the terminal.
constexpr size_t kQuotedBytes = 60;

namespace {

// The length of the UTF-8 sequence at text[at] and its code point, or 0 when
// the bytes there are not UTF-8 (a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate or a value past U+10FFFF).
size_t Utf8Sequence(const std::string& text, size_t at, uint32_t* codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t value = 0, least = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = value << 6 | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

// Characters a terminal acts on rather than shows: the C0 and C1 controls
// and DEL, the line and paragraph separators, and the marks that reorder
// text shown after them.
bool ActsOnTerminal(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

}  // namespace

std::string Escaped(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    char escape[12];
    for (size_t at = 0; at < text.size();) {
        uint32_t c = 0;
        const size_t length = Utf8Sequence(text, at, &c);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
            shown += escape;
            ++at;
            continue;
        }
        if (!ActsOnTerminal(c)) {
            shown.append(text, at, length);
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x80) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
            shown += escape;
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            shown += escape;
        }
        at += length;
    }
    return shown;
}

// `text` cut to kQuotedBytes, with "..." when cut; a UTF-8 character is
// never split.
std::string Shortened(const std::string& text) {
    if (text.size() <= kQuotedBytes + 3) return Escaped(text);
    size_t end = kQuotedBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return Escaped(text.substr(0, end)) + "...";
}

// A file name as messages show it: a long one keeps its last kQuotedBytes
// bytes, where the file's own name is, behind "...".
std::string ShortenedPath(const std::string& path) {
    if (path.size() <= kQuotedBytes + 3) return Escaped(path);
    size_t start = path.size() - kQuotedBytes;
    while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) ++start;
    return "..." + Escaped(path.substr(start));
}

// A value the user typed, as messages show it: 'text', cut short.
std::string Quote(const std::string& text) { return "'" + Shortened(text) + "'"; }

// --- option values -----------------------------------------------------------

namespace {

struct KindName {
    const char* name;
    int32_t kind;  // -1: by the picture
};
// Beside the layouts' names (kFrameLayouts): auto, and the frame kinds.
const KindName kKinds[] = {
    {"auto", -1}, {"0", kFrameGray0}, {"1", kFrameGray1}, {"3", kFrameRgb}, {"4", kFrameInk},
};

// The frame kind `text` names; false for none.
bool KindByName(const std::string& text, int32_t* kind) {
    for (const FrameLayout& l : kFrameLayouts) {
        if (text == l.name) {
            *kind = l.kind;
            return true;
        }
    }
    for (const KindName& k : kKinds) {
        if (text == k.name) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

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

}  // namespace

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

bool ParseByteSize(const std::string& text, uint64_t* bytes) {
    size_t i = 0;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (i == 0) return false;
    std::string unit = text.substr(i);
    for (char& c : unit) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    static const char* const kUnits = "KMGT";
    int power = 0;
    if (!unit.empty()) {
        const char* at = std::strchr(kUnits, unit[0]);
        if (!at || unit[0] == '\0') return false;
        power = static_cast<int>(at - kUnits) + 1;
        const std::string rest = unit.substr(1);
        if (!rest.empty() && rest != "B" && rest != "IB") return false;
    }
    for (int k = 0; k < power; ++k) {
        if (value > UINT64_MAX / 1024) return false;
        value *= 1024;
    }
    if (value == 0) return false;
    *bytes = value;
    return true;
}

CLI::Validator SizeCheck() {
    return CLI::Validator(
        [](std::string& value) {
            int32_t w = 0, h = 0;
            return ParseSize(value, &w, &h) ? std::string() : "expected WIDTHxHEIGHT, got " + Quote(value);
        },
        "WxH");
}

// The option parser's message with every argument cut short and escaped as
// Quote() does it, and nothing in it that a terminal acts on.
std::string ParseErrorMessage(const CLI::ParseError& e, int argc, const char* const* argv) {
    std::string message = e.what();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string cut = Shortened(argument);
        if (cut == argument) continue;
        for (size_t at = message.find(argument); at != std::string::npos;
             at = message.find(argument, at + cut.size()))
            message.replace(at, argument.size(), cut);
    }
    // Whatever part of an argument the parser quotes is escaped too; its own
    // line breaks stay.
    std::string shown;
    const std::vector<std::string> lines = Split(message, '\n');
    for (size_t i = 0; i < lines.size(); ++i) shown += (i > 0 ? "\n" : "") + Escaped(lines[i]);
    return shown;
}

// --- effect options shared by render and demo ----------------------------------

void AddEffectOptions(CLI::App* command, EffectOptions* o, bool withDirection) {
    const std::string names = DirectionNameList() + " or " + std::to_string(kDirections[0].id) + " to " +
                              std::to_string(kDirections[kDirectionCount - 1].id);
    CLI::Option* direction = nullptr;
    if (withDirection) {
        direction = command->add_option("-d,--direction", o->direction,
                                        "stroke direction: " + names + " (default " +
                                            DirectionById(kDefaultDirection)->name + ")");
        direction->check(CLI::Validator(
            [](std::string& value) {
                return DirectionByName(value) ? std::string() : "unknown direction " + Quote(value);
            },
            "DIRECTION"));
    }
    CLI::Option* length = command->add_option(
        "-l,--length", o->length,
        "longest stroke, in units of --scale (pixels at scale 1); the module takes " +
            std::to_string(RangeOf(kParmLength).low) + " to " + std::to_string(RangeOf(kParmLength).high) +
            " pixels (default " + std::to_string(DefaultParmValues(0).pixels) + " pixels)");
    length->check(DecimalNumber(-HUGE_VAL, HUGE_VAL, ""));
    length->each([o](const std::string& value) { o->lengthText = value; });
    CLI::Option* brightness = command->add_option(
        "-b,--brightness", o->brightness,
        "brightness percentage, " + std::to_string(RangeOf(kParmBrightness).low) + " to " +
            std::to_string(RangeOf(kParmBrightness).high) + " (default " +
            std::to_string(DefaultParmValues(0).brightness) + ")");
    brightness->check(WholeNumber(RangeOf(kParmBrightness).low, RangeOf(kParmBrightness).high));
    CLI::Option* seed = command->add_option(
        "-s,--seed", o->seed, "random seed: the same seed gives the same picture (default: the clock)");
    seed->check(WholeNumber(INT32_MIN, UINT32_MAX));
    if (withDirection) {
        CLI::Option* parms = command->add_option(
            "-p,--parms", o->parms,
            "a whole parameter text, \"" + std::string(kParmsTextForm) + "\" with DIR " + DirectionWordList(" or ") +
                ", as printed after every run");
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
                int32_t kind = 0;
                return KindByName(value, &kind) ? std::string() : "unknown kind " + Quote(value);
            },
            "KIND"));
    command->add_flag("-q,--quiet", o->quiet, "no progress bar");
    // Test hook: behaves as if Ctrl-C came at the given progress report.
    command->add_option("--interrupt-at", o->interruptAt)->group("");
}

// The frame kind --kind asks for; -1 for auto.
int32_t RequestedKind(const EffectOptions& o) {
    int32_t kind = -1;
    return KindByName(o.kind, &kind) ? kind : -1;
}

// The frame kind for `picture`: the one asked for, else gray frames for gray
// pictures and RGB frames for colour ones.
int32_t KindFor(const EffectOptions& o, const Picture& picture) {
    const int32_t kind = RequestedKind(o);
    if (kind >= 0) return kind;
    return picture.IsGray() ? kFrameGray0 : kFrameRgb;
}

void ColorsOf(const EffectOptions& o, FXColor* active, FXColor* alternate,
              uint8_t alternateRgb[3]) {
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
