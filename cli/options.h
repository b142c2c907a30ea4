// What the command line's options take, and their messages: values typed by
// the user quoted cut short, directions, kinds and colours by name, numbers
// checked whole, and the effect options that render and demo share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/frame_pictures.h"
#include "host/refhost.h"

namespace CLI {
class App;
class ParseError;
class Validator;
}  // namespace CLI

// `text` with the characters a terminal would act on (controls, line
// separators, marks that reorder text) and the bytes that are not UTF-8
// shown as escapes, \n, \t, \r, \x1b or \u202e, as `ls -b` or Python's repr
// show them. Backslashes are kept as they are: Windows paths are full of them.
std::string Escaped(const std::string& text);
// `text` cut short, with "..." when cut, and escaped; a UTF-8 character is
// never split.
std::string Shortened(const std::string& text);
// A file name as messages show it, escaped: a long one keeps its last bytes,
// where the file's own name is, behind "...".
std::string ShortenedPath(const std::string& path);
// A value the user typed, as messages show it: 'text', cut short.
std::string Quote(const std::string& text);

// A colour by name or as rrggbb / #rrggbb.
bool ParseColor(std::string text, uint8_t rgb[3]);
std::vector<std::string> Split(const std::string& text, char separator);
// A whole decimal number from `low` to `high`: an optional sign and digits,
// nothing else (no blanks, no "0x").
bool ParseWhole(const std::string& text, int64_t low, int64_t high, int64_t* value);
bool ParseInt(const std::string& text, int32_t* value);
// A finite decimal number, with an optional exponent: no "inf", "nan" or
// hexadecimal, which the C library would also take.
bool ParseNumber(const std::string& text, double* value);
// "WxH" with both at least 1.
bool ParseSize(const std::string& text, int32_t* width, int32_t* height);
// A size in bytes as typed: digits, then K, M, G or T (1024 to the power 1
// to 4, with or without a B or iB after it) or nothing; at least 1 byte.
bool ParseByteSize(const std::string& text, uint64_t* bytes);

// Option checks whose messages name the accepted values and quote the typed
// one, cut short.
CLI::Validator WholeNumber(int64_t low, int64_t high);
CLI::Validator DecimalNumber(double low, double high, const std::string& range);
CLI::Validator SizeCheck();

// The option parser's message with every argument cut short and escaped as
// Quote() does it, and nothing in it that a terminal acts on.
std::string ParseErrorMessage(const CLI::ParseError& e, int argc, const char* const* argv);

// A rectangle of a picture, inclusive.
struct Rect {
    int32_t left, top, right, bottom;
};

// The effect options shared by render and demo.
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
    int32_t interruptAt = 0;
};

// Adds the effect options to `command`; demo's have no direction or whole
// parameter text.
void AddEffectOptions(CLI::App* command, EffectOptions* o, bool withDirection);

// The frame kind --kind asks for; -1 for auto.
int32_t RequestedKind(const EffectOptions& o);
// The frame kind for `picture`: the one asked for, else gray frames for gray
// pictures and RGB frames for colour ones.
int32_t KindFor(const EffectOptions& o, const Picture& picture);
// The colours of --colors; `alternateRgb`, when given, receives the second
// one's bytes.
void ColorsOf(const EffectOptions& o, FXColor* active, FXColor* alternate,
              uint8_t alternateRgb[3] = nullptr);
// Whether any single parameter (direction, length, brightness, seed) is given.
bool GivesParameters(const EffectOptions& o);
