#include "interface/parms.h"

#include <cmath>
#include <cstdarg>
#include <ctime>

#include "hostlib/kvxfrm40.h"
#include "interface/blocks.h"
#include "interface/module.h"
#include "resources/resource.h"

void CodePageInfoInit(CodePageInfo* info) {
    CPINFO cp;
    if (GetCPInfo(CP_ACP, &cp)) {
        for (int i = 0; i < 12; ++i) info->leadByteRanges[i] = cp.LeadByte[i];
        info->maxCharSize = cp.MaxCharSize;
        info->isMultiByte = cp.MaxCharSize > 1 ? 1u : 0u;
    } else {
        for (BYTE& b : info->leadByteRanges) b = 0;
        info->maxCharSize = 1;
        info->isMultiByte = 0;
    }
}

// Made by static construction, before the module's start-up code runs, and
// only read afterwards.
CodePageInfo g_codePage = [] {
    CodePageInfo info;
    CodePageInfoInit(&info);
    return info;
}();

namespace {

// --- characters of the ANSI code page ---------------------------------------

// Whether `byte` lies in one of the code page's lead-byte ranges (bounds
// included). The ranges end at a pair whose first byte is 0.
bool InLeadRange(BYTE byte) {
    const BYTE* ranges = g_codePage.leadByteRanges;
    if (byte < ranges[0]) return false;
    for (int pair = 0; pair < 6; ++pair) {
        const BYTE first = ranges[2 * pair];
        if (first == 0) return false;
        if (byte >= first && byte <= ranges[2 * pair + 1]) return true;
    }
    return false;
}

// The character at `p`: a two-byte character is the 16-bit little-endian value
// of its bytes. A lead byte just before the NUL is a one-byte character, so
// nothing here ever reads past the end of the text.
unsigned CharAt(const char* p) {
    const BYTE first = static_cast<BYTE>(p[0]);
    if (g_codePage.isMultiByte && first != 0 && p[1] != '\0' && IsDBCSLeadByte(first)) {
        return first | static_cast<unsigned>(static_cast<BYTE>(p[1])) << 8;
    }
    return first;
}

// Steps over the character at `p`; never past the NUL.
const char* Next(const char* p) {
    if (*p == '\0') return p;
    if (p[1] != '\0' && InLeadRange(static_cast<BYTE>(*p))) return p + 2;
    return p + 1;
}

const char* SkipBlanks(const char* p) {
    while (*p != '\0' && CharAt(p) <= 0x20) p = Next(p);
    return p;
}

const char* Find(const char* p, unsigned c) {
    for (; *p != '\0'; p = Next(p)) {
        if (CharAt(p) == c) return p;
    }
    return nullptr;
}

// --- values of words ---------------------------------------------------------

// Digits accumulate, a minus sign anywhere negates, control characters are
// passed over and any other character ends the number. Wraps as 32 bits.
int32_t IntegerAt(const char* p) {
    uint32_t value = 0;
    bool negative = false;
    for (; *p != '\0'; p = Next(p)) {
        const unsigned c = CharAt(p);
        if (c == '-') {
            negative = true;
        } else if (c >= '0' && c <= '9') {
            value = value * 10u + (c - '0');
        } else if (c >= 0x20) {
            break;
        }
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// The word up to the first space, cut to the 19 bytes that fit the frame
// library's 20-byte buffer; a two-byte character that would not fit whole is
// left out with the rest.
double DecimalAt(const char* p) {
    char buffer[20];
    size_t used = 0;
    while (*p != '\0' && *p != ' ') {
        const char* next = Next(p);
        const size_t bytes = static_cast<size_t>(next - p);
        if (used + bytes > sizeof buffer - 1) break;
        for (size_t i = 0; i < bytes; ++i) buffer[used++] = p[i];
        p = next;
    }
    buffer[used] = '\0';
    return AsciiFixed(buffer);
}

void SetFound(const char* text, const char* word, int* found) {
    if (found && text) *found = word ? 1 : 0;
}

// Truncates toward zero into 32 bits; values beyond the range saturate.
int32_t TruncateToInt32(double value) {
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void FormatInto(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    wvsprintfA(out, format, args);
    va_end(args);
}

}  // namespace

// --- the word scanner ---------------------------------------------------------

// Words are separated by spaces; a word that starts with a double quote runs to
// the closing quote, so it may hold spaces. Blanks (space and control
// characters) before a word are skipped; a tab inside a word does not end it.
const char* ScanWord(const char* text, int n) {
    if (!text) return nullptr;
    const char* p = SkipBlanks(text);
    for (int i = 0; i < n; ++i) {
        const char* end = CharAt(p) == '"' ? Find(Next(p), '"') : Find(p, ' ');
        if (!end) return nullptr;
        p = SkipBlanks(Next(end));
    }
    return p;
}

int32_t ScanIntegerWord(const char* text, int n, int* found) {
    const char* word = ScanWord(text, n);
    SetFound(text, word, found);
    return word ? IntegerAt(word) : 0;
}

double ScanDecimalWord(const char* text, int n, int* found) {
    const char* word = ScanWord(text, n);
    SetFound(text, word, found);
    return word ? DecimalAt(word) : 0.0;
}

double ScanLengthWord(const char* text, int32_t unitsScale, int n) {
    double value = ScanDecimalWord(text, n) * unitsScale;
    value += value >= 0 ? 0.5 : -0.5;
    return std::trunc(value);
}

// --- the parameter block --------------------------------------------------------

PenParms* ReadParms(const char* text, PenParms* block, int32_t unitsScale) {
    if (!block) {
        block = static_cast<PenParms*>(BlockAlloc(sizeof(PenParms)));
        if (!block) return nullptr;
    }
    block->direction = IDC_DIAG_UP;
    block->strokeLength = kDefaultStrokeLength;
    block->brightness = kDefaultBrightness;
    block->seed = static_cast<uint32_t>(std::time(nullptr));
    if (text) {
        // No value is tested or clamped: a missing word gives 0.
        block->direction =
            static_cast<int32_t>(static_cast<uint32_t>(ScanIntegerWord(text, 0)) + IDC_DIAG_UP);
        block->strokeLength = TruncateToInt32(ScanLengthWord(text, unitsScale, 1));
        block->brightness = ScanIntegerWord(text, 2);
        block->seed = static_cast<uint32_t>(ScanIntegerWord(text, 3));
    }
    return block;
}

char* WriteParms(const PenParms* parms, int32_t unitsScale) {
    const double length =
        unitsScale == 0 ? 0.0 : static_cast<double>(parms->strokeLength) / unitsScale;
    char lengthText[20];
    FixedAscii(length, lengthText, 3);

    char format[256];
    if (LoadStringA(g_moduleInstance, IDS_PARMS_FORMAT, format, sizeof format) <= 0) return nullptr;

    auto* text = static_cast<char*>(BlockAlloc(128));
    if (!text) return nullptr;
    FormatInto(text, format,
               static_cast<int32_t>(static_cast<uint32_t>(parms->direction) - IDC_DIAG_UP),
               lengthText, parms->brightness, static_cast<int32_t>(parms->seed));
    return text;
}
