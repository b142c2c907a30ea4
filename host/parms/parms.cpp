/*
 * Reads and writes the parameter text (direction word, length, brightness and seed, one blank
 * apart), and checks the values against their ranges. ReadParmsText uses the scale to turn the
 * length into whole pixels; WriteParmsText goes the other way and reads each attempt back through
 * ReadParmsText until the pixels agree. ReadParmsText and ParmValueOf convert the direction by its
 * offset from the first entry of kDirections and must stay exact inverses. Reading does not check
 * ranges: that is left to ParmsOutOfRange, whose bits FirstParmField and ParmProblem turn into a
 * message.
 */
#include "host/parms/parms.h"

#include <charconv>
#include <cmath>
#include <cstring>

// --- the directions ----------------------------------------------------------

const DirectionEntry* DirectionById(int32_t id) {
    for (const DirectionEntry& d : kDirections)
        if (d.id == id) return &d;
    return nullptr;
}

const DirectionEntry* DirectionByWord(int32_t word) {
    for (const DirectionEntry& d : kDirections)
        if (d.word == word) return &d;
    return nullptr;
}

// The match is exact, case included. A number is compared with the id, not the word, and only in
// its plain decimal form: "+1" or "01" finds nothing.
const DirectionEntry* DirectionByName(const std::string& text) {
    for (const DirectionEntry& d : kDirections)
        if (text == d.name || text == std::to_string(d.id)) return &d;
    return nullptr;
}

const DirectionEntry* DirectionAtPlace(int32_t place) {
    for (const DirectionEntry& d : kDirections)
        if (d.panelPlace == place) return &d;
    return nullptr;
}

std::string DirectionWordList(const char* last) {
    std::string list;
    for (int32_t i = 0; i < kDirectionCount; ++i) {
        // `last` replaces the comma before the final entry only, and must bring its own blanks, as
        // " and " does.
        if (i > 0) list += i + 1 == kDirectionCount ? last : ", ";
        list += std::to_string(kDirections[i].word) + " (" + kDirections[i].name + ")";
    }
    return list;
}

std::string DirectionNameList() {
    std::string list;
    for (int32_t i = 0; i < kDirectionCount; ++i) list += (i > 0 ? ", " : "") + std::string(kDirections[i].name);
    return list;
}

// --- the values ----------------------------------------------------------------

namespace {

// The module's rounding of a length in pixels: half away from zero, then
// truncated toward zero.
double RoundedPixels(double pixels) { return std::trunc(pixels + (pixels >= 0 ? 0.5 : -0.5)); }

}  // namespace

int32_t LengthPixels(double units, int32_t scale) {
    const double pixels = RoundedPixels(units * scale);
    const double below = kShortestStroke - 1, above = kLongestStroke + 1;
    // The clamp is done in double, before the cast, so a huge length cannot overflow the integer.
    // It stops one pixel beyond either limit, which keeps a length that is out of range
    // recognisable as such.
    return static_cast<int32_t>(pixels < below ? below : pixels > above ? above : pixels);
}

// --- the text ------------------------------------------------------------------

namespace {

// The longest length word the module reads whole.
constexpr size_t kLengthWordBytes = 19;

// A signed decimal integer that fits 32 bits, at `text`; the position after
// it, or null.
const char* ReadInteger(const char* text, const char* end, int32_t* value) {
    // from_chars accepts a minus sign but no plus sign or leading blank, and reports an error for
    // numbers beyond 32 bits.
    const std::from_chars_result r = std::from_chars(text, end, *value);
    return r.ec == std::errc() ? r.ptr : nullptr;
}

// Takes exactly one blank; a second one makes the reader of the next field fail.
const char* ReadBlank(const char* text, const char* end) {
    return text < end && *text == ' ' ? text + 1 : nullptr;
}

// The length word: digits, a point and digits, with an optional minus sign,
// as the frame library's FixedAscii writes it.
const char* ReadLength(const char* text, const char* end, double* value) {
    const char* at = text;
    if (at < end && *at == '-') ++at;
    const char* digits = at;
    while (at < end && *at >= '0' && *at <= '9') ++at;
    // Digits are required on both sides of a point, so "5" and "-0.5" pass while ".5" and "5." do
    // not.
    if (at == digits) return nullptr;
    if (at < end && *at == '.') {
        const char* fraction = ++at;
        while (at < end && *at >= '0' && *at <= '9') ++at;
        if (at == fraction) return nullptr;
    }
    // The limit counts the sign and the point too. A longer word fails the whole text rather than
    // being cut short.
    if (static_cast<size_t>(at - text) > kLengthWordBytes) return nullptr;
    const std::from_chars_result r = std::from_chars(text, at, *value, std::chars_format::fixed);
    return r.ec == std::errc() && r.ptr == at ? at : nullptr;
}

std::string TextWithLength(const ParmValues& v, const char* length, size_t lengthBytes) {
    std::string text = std::to_string(ParmValueOf(kParmDirection, v));
    text += ' ';
    // to_chars writes no terminating zero, so the length has to come with its byte count.
    text.append(length, lengthBytes);
    text += ' ' + std::to_string(v.brightness) + ' ' + std::to_string(v.seed);
    return text;
}

}  // namespace

bool ReadParmsText(const char* text, int32_t scale, ParmValues* values) {
    if (!text) return false;
    const char* end = text + std::strlen(text);
    // Filled locally and copied out at the end, so a failed read leaves the caller's values
    // untouched.
    ParmValues v{};
    int32_t word = 0;
    double units = 0;
    const char* at = ReadInteger(text, end, &word);
    if (at) at = ReadBlank(at, end);
    if (at) at = ReadLength(at, end, &units);
    if (at) at = ReadBlank(at, end);
    if (at) at = ReadInteger(at, end, &v.brightness);
    if (at) at = ReadBlank(at, end);
    if (at) at = ReadInteger(at, end, &v.seed);
    // A null from any step falls through to here, and text left after the seed, even a blank, is
    // refused as well.
    if (!at || at != end) return false;
    const double pixels = RoundedPixels(units * scale);
    // Written as a negated test so that a NaN would fail too; the cast to 32 bits below needs a
    // value in range.
    if (!(pixels >= INT32_MIN && pixels <= INT32_MAX)) return false;
    const DirectionEntry* first = &kDirections[0];
    // A word that is in no entry still yields an id by offset. Unsigned arithmetic lets extreme
    // words wrap, where signed overflow would be undefined.
    v.direction = static_cast<int32_t>(static_cast<uint32_t>(word) - static_cast<uint32_t>(first->word) +
                                       static_cast<uint32_t>(first->id));
    v.pixels = static_cast<int32_t>(pixels);
    *values = v;
    return true;
}

// Three decimals first, as the module writes the text, then more while the
// length word fits: above a scale of 1000 three decimals cannot name every
// pixel count (15 pixels at scale 2000 is 0.0075 units, written 0.008, read
// back as 16).
std::string WriteParmsText(const ParmValues& values, int32_t scale) {
    // A scale of 0 would divide by zero, and a negative one would flip the sign of the length.
    if (scale < 1) return {};
    const double units = static_cast<double>(values.pixels) / scale;
    // Each pass adds a decimal, so the loop ends at the latest when the word outgrows its limit,
    // with an empty string. For 15 pixels at scale 2000 the second pass writes 0.0075, which reads
    // back as 15.
    for (int places = 3;; ++places) {
        char length[64];
        const std::to_chars_result r =
            std::to_chars(length, length + sizeof length, units, std::chars_format::fixed, places);
        const size_t bytes = static_cast<size_t>(r.ptr - length);
        if (r.ec != std::errc() || bytes > kLengthWordBytes) return {};
        std::string text = TextWithLength(values, length, bytes);
        ParmValues back{};
        // Only the pixels can change on the way; the other fields are integers and return as
        // written.
        if (ReadParmsText(text.c_str(), scale, &back) && back.pixels == values.pixels) return text;
    }
}

// --- the ranges ----------------------------------------------------------------

const ParmRange& RangeOf(int32_t field) {
    for (const ParmRange& r : kParmRanges)
        if (r.field == field) return r;
    // An unknown field gets the first range, so the reference is valid for whatever is passed.
    return kParmRanges[0];
}

int32_t ParmValueOf(int32_t field, const ParmValues& values) {
    switch (field) {
    case kParmDirection: {
        // As the module writes it: 32-bit arithmetic that wraps.
        const DirectionEntry* first = &kDirections[0];
        return static_cast<int32_t>(static_cast<uint32_t>(values.direction) - static_cast<uint32_t>(first->id) +
                                    static_cast<uint32_t>(first->word));
    }
    case kParmLength: return values.pixels;
    case kParmBrightness: return values.brightness;
    }
    return 0;
}

int32_t ParmsOutOfRange(const ParmValues& values) {
    int32_t fields = 0;
    // Fields are bits, so several failures add up in one result; 0 means that all values fit. Both
    // ends of a range are allowed.
    for (const ParmRange& r : kParmRanges) {
        const int32_t value = ParmValueOf(r.field, values);
        if (value < r.low || value > r.high) fields |= r.field;
    }
    return fields;
}

int32_t FirstParmField(int32_t fields) {
    // With several bits set, the order of kParmRanges decides which is reported first.
    for (const ParmRange& r : kParmRanges)
        if (fields & r.field) return r.field;
    return 0;
}

std::string ParmProblem(int32_t field, const ParmValues& values) {
    const ParmRange& r = RangeOf(field);
    std::string what = r.what;
    // Relies on the description starting with a lower-case ASCII letter.
    what[0] = static_cast<char>(what[0] - 'a' + 'A');
    // For a direction this is the word, which matches the numbers that DirectionWordList prints.
    const std::string value = std::to_string(ParmValueOf(field, values));
    if (field == kParmDirection) return what + " " + value + " is not one of " + DirectionWordList(" and ");
    std::string text = what + " " + value + " is outside " + std::to_string(r.low) + " to " + std::to_string(r.high);
    if (*r.unit) text += std::string(" ") + r.unit;
    return text;
}
