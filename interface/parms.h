// The effect's parameter block, its text form and the word scanner.
#pragma once

#include <cstdint>

#include "interface/fxapi.h"
#include "platform/win32.h"

struct PenParms {
    int32_t direction;       // IDC_DIAG_UP .. IDC_VERT
    int32_t strokeLength;    // longest stroke, pixels
    int32_t brightness;      // percentage for the tone analysis
    uint32_t seed;           // seed of rand() for rendering
    uint32_t histogram[256]; // tone analysis scratch
    uint8_t toneTable[256];  // gray level -> tone value
};
static_assert(sizeof(PenParms) == 1296, "PenParms is 1296 bytes without gaps");

// Which bytes of the ANSI code page begin a two-byte character. Made once at
// load from GetCPInfo(CP_ACP) and only read afterwards.
struct CodePageInfo {
    BYTE leadByteRanges[12];  // pairs of first and last lead byte, 0-ended
    uint32_t maxCharSize;
    uint32_t isMultiByte;
};

extern CodePageInfo g_codePage;

// Fills `info` from the current ANSI code page.
void CodePageInfoInit(CodePageInfo* info);

// Word scanner. Words count from 0; `found`, when given, is set to 1 when the
// word exists and 0 when not (a null text leaves it untouched).
const char* ScanWord(const char* text, int n);
int32_t ScanIntegerWord(const char* text, int n, int* found = nullptr);
double ScanDecimalWord(const char* text, int n, int* found = nullptr);
// Decimal word n times `unitsScale`, rounded half away from zero.
double ScanLengthWord(const char* text, int32_t unitsScale, int n);

// Reads a parameter text (or null for the defaults and a fresh seed) into
// `block`, allocating one when `block` is null. Returns the block, or null when
// an allocation was needed and failed.
PenParms* ReadParms(const char* text, PenParms* block, int32_t unitsScale);

// The text form of `parms`, its length word in units of `unitsScale` pixels,
// in a block from BlockAlloc that the caller owns. Null when the format
// string cannot be loaded or the block not allocated.
char* WriteParms(const PenParms* parms, int32_t unitsScale);
