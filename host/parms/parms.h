// The effect's parameters as every host sees them: the four directions with
// their names, the defaults and ranges, the parameter text read and written
// at a units scale, and one range check with its messages. The command line,
// the GIMP plug-in, the benchmarks and the web page all go through here, so
// that a direction's name, a default or the text's form is written once.
//
// Plain records and free functions on memory only: no files, no threads, no
// module binding (the ids and bounds come from the module's public header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "interface/fxapi.h"

// --- the directions ----------------------------------------------------------

struct DirectionEntry {
    int32_t id;           // IDC_*: the block's value and the panel button's id
    int32_t word;         // word 0 of the parameter text
    const char* name;     // "rising": options, messages, file and case names
    const char* title;    // "Rising": benchmark names
    const char* caption;  // "Rising diagonal strokes": tooltips and labels
    int32_t bitmap;       // the button's bitmap resource
    int32_t panelPlace;   // the button's place on the module's panel, from the left
};

// In the order of the parameter text's word 0.
inline constexpr DirectionEntry kDirections[] = {
    {IDC_DIAG_UP, 0, "rising", "Rising", "Rising diagonal strokes", IDC_DIAG_UP, 1},
    {IDC_DIAG_DOWN, 1, "falling", "Falling", "Falling diagonal strokes", IDC_DIAG_DOWN, 3},
    {IDC_HORZ, 2, "horizontal", "Horizontal", "Horizontal strokes", IDC_HORZ, 0},
    {IDC_VERT, 3, "vertical", "Vertical", "Vertical strokes", IDC_VERT, 2},
};
constexpr int32_t kDirectionCount = static_cast<int32_t>(sizeof kDirections / sizeof kDirections[0]);
// The direction of a block without a text.
constexpr int32_t kDefaultDirection = IDC_DIAG_UP;

// The entry of a direction id, a text word or a name; null when none.
const DirectionEntry* DirectionById(int32_t id);
const DirectionEntry* DirectionByWord(int32_t word);
// By name ("rising") or by id written in decimal ("210").
const DirectionEntry* DirectionByName(const std::string& text);
// The entry at `place` on the panel, from the left.
const DirectionEntry* DirectionAtPlace(int32_t place);

// "0 (rising), 1 (falling), 2 (horizontal) or 3 (vertical)", `last` before
// the last one.
std::string DirectionWordList(const char* last);
// "rising, falling, horizontal, vertical".
std::string DirectionNameList();

// --- the values ----------------------------------------------------------------

// The four parameters with the stroke length in whole pixels: what a picture
// follows from, whatever the units scale.
struct ParmValues {
    int32_t direction;   // an id, IDC_DIAG_UP .. IDC_VERT when drawn
    int32_t pixels;      // the longest stroke
    int32_t brightness;  // percentage for the tone analysis
    int32_t seed;        // as the text carries it, signed
};

// The module's defaults, as it makes them for a run without a text, with
// `seed` in place of its clock.
constexpr ParmValues DefaultParmValues(int32_t seed) {
    return {kDefaultDirection, kDefaultStrokeLength, kDefaultBrightness, seed};
}

// The pixels a length of `units` at `scale` comes to, rounded half away from
// zero as the module rounds. Lengths the module refuses (below 1 or above 100
// pixels) are kept just outside that range, 0 or 101, so that their text
// stays short and is still refused.
int32_t LengthPixels(double units, int32_t scale);

// --- the text ------------------------------------------------------------------
//
// "DIR LENGTH BRIGHTNESS SEED": word 0 the direction's word, the stroke
// length in units of the scale (pixels / scale) with at least three decimals,
// the brightness and the seed as signed decimal integers, parted by single
// blanks. The module reads the length word times the scale, rounded half
// away from zero; the texts written here carry as many decimals as that
// reading needs to come back to the intended pixels. Neither reading nor
// writing depends on the C locale.

// The form as help texts show it.
inline constexpr char kParmsTextForm[] = "DIR LENGTH BRIGHTNESS SEED";

// Reads a text in that form, as the module writes it, at `scale`: false, with
// `values` untouched, for anything else. Texts a user typed go to the module
// first: it reads any text, and writes back one of this form.
bool ReadParmsText(const char* text, int32_t scale, ParmValues* values);
// The shortest text at `scale` that reads back as `values`; empty when no
// length word of at most 19 bytes does (at scale 1 every count has one).
std::string WriteParmsText(const ParmValues& values, int32_t scale);

// --- the ranges ----------------------------------------------------------------

// Each parameter that can be out of range, in the order they are checked.
enum ParmField : int32_t {
    kParmDirection = 1,
    kParmLength = 2,
    kParmBrightness = 4,
};

struct ParmRange {
    int32_t field;
    int32_t low, high;              // what the module takes, inclusive
    int32_t sliderLow, sliderHigh;  // what the module's panel slider spans
    const char* what;               // "stroke length"
    const char* unit;               // "pixels", or ""
};
// The direction's words; the stroke lengths FXQuery accepts, of which the
// panel's slider spans the short ones; the panel's brightness.
inline constexpr ParmRange kParmRanges[] = {
    {kParmDirection, 0, kDirectionCount - 1, 0, kDirectionCount - 1, "direction", ""},
    {kParmLength, kShortestStroke, kLongestStroke, SCRIVELLE_LENGTH_MIN, SCRIVELLE_LENGTH_MAX, "stroke length",
     "pixels"},
    {kParmBrightness, SCRIVELLE_BRIGHT_MIN, SCRIVELLE_BRIGHT_MAX, SCRIVELLE_BRIGHT_MIN, SCRIVELLE_BRIGHT_MAX,
     "brightness", ""},
};
const ParmRange& RangeOf(int32_t field);

// The fields of `values` out of range, ORed; 0 when every one is in range.
int32_t ParmsOutOfRange(const ParmValues& values);
// The first of `fields` in the order above; 0 for none.
int32_t FirstParmField(int32_t fields);
// What is wrong with `field` of `values`, as one sentence: "Brightness 101
// is outside 0 to 100", "Direction 4 is not one of 0 (rising), ...".
std::string ParmProblem(int32_t field, const ParmValues& values);
// The value of `field` in `values`.
int32_t ParmValueOf(int32_t field, const ParmValues& values);
