// Fixed-point text of the frame library: FixedAscii writes a value with a
// given number of decimals, AsciiFixed reads such a text back. Both are done
// in integer arithmetic, so the text does not depend on the C library's
// locale or printf, and both builds write the same text.
#define KVXFRM_BUILDING 1
#include "hostlib/kvxfrm40.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int kBufferBytes = 20;  // what callers pass, NUL included
constexpr int kMaxPlaces = 9;

}  // namespace

// Rounds half away from zero to `places` decimals (0 to 9; others are taken
// as the nearest bound). Values whose text would not fit 19 characters, and
// NaN, are written as 0 with the same decimals.
char* FixedAscii(double value, char* buffer, int places) {
    if (places < 0) places = 0;
    if (places > kMaxPlaces) places = kMaxPlaces;
    uint64_t scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;

    const bool negative = value < 0;
    const double magnitude = std::fabs(value) * static_cast<double>(scale) + 0.5;
    uint64_t units = 0;
    if (magnitude < 1e18) units = static_cast<uint64_t>(magnitude);  // NaN fails the test

    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units != 0 || count <= places);

    const int length = (negative ? 1 : 0) + count + (places > 0 ? 1 : 0);
    char* out = buffer;
    if (length >= kBufferBytes) {
        count = places + 1;
        for (int i = 0; i < count; ++i) digits[i] = '0';
    } else if (negative) {
        bool zero = true;
        for (int i = 0; i < count; ++i) zero = zero && digits[i] == '0';
        if (!zero) *out++ = '-';
    }
    for (int i = count - 1; i >= 0; --i) {
        *out++ = digits[i];
        if (i == places && places > 0) *out++ = '.';
    }
    *out = '\0';
    return buffer;
}

// Reads an optional sign, digits and an optional fraction; leading blanks are
// skipped and reading stops at the first other character. Text that holds no
// number reads as 0.
double AsciiFixed(const char* text) {
    if (!text) return 0.0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';

    // Up to 18 significant digits are kept exactly; more only shift the scale.
    uint64_t mantissa = 0;
    int significant = 0;
    int exponent = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (significant < 18) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(*text - '0');
            if (mantissa != 0) ++significant;
        } else {
            ++exponent;
        }
    }
    if (*text == '.') {
        for (++text; *text >= '0' && *text <= '9'; ++text) {
            if (significant < 18) {
                mantissa = mantissa * 10 + static_cast<uint64_t>(*text - '0');
                if (mantissa != 0) ++significant;
                --exponent;
            }
        }
    }
    // Powers of ten up to 1e22 are exact doubles, so one division or
    // multiplication gives the correctly rounded value on every build.
    double power = 1.0;
    for (int i = 0; i < (exponent < 0 ? -exponent : exponent); ++i) power *= 10.0;
    double value = static_cast<double>(mantissa);
    value = exponent < 0 ? value / power : value * power;
    return negative ? -value : value;
}
