// The module's exported entry points (cdecl, undecorated names).
#pragma once

#include "interface/fxrecords.h"
#include "resources/resource.h"

extern "C" {
int32_t __cdecl FXQuery(int32_t code, void* info, int32_t* answer);
int32_t __cdecl FXBeginEffect(FXEffectRec* record, const char* parmsText);
int32_t __cdecl FXApplyEffect(FXEffectRec* record);
int32_t __cdecl FXEndEffect(FXEffectRec* record);
char* __cdecl FXGetParms(FXParmsRec* record);
// The parameter phase: the panel inside the host window.
int32_t __cdecl FXBeginParms(FXParmsRec* record, const char* parmsText);
int32_t __cdecl FXEndParms(FXParmsRec* record);
#ifdef _WIN32
// The panel's dialog procedure, exported as "DlgProc".
INT_PTR WINAPI DlgProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
}

// Query codes understood by FXQuery.
constexpr int32_t kQueryPresent = 0;
constexpr int32_t kQueryParmsText = 2;
// The stroke lengths, in pixels, that FXQuery code 2 accepts.
constexpr int32_t kShortestStroke = 1;
constexpr int32_t kLongestStroke = 100;
// What a block holds when no text is given (the seed comes from the clock).
constexpr int32_t kDefaultStrokeLength = 15;
constexpr int32_t kDefaultBrightness = 50;

// For hosts that run the effect in place, with a destination frame that
// shares the source's memory and lies some pixels before it on every row: the
// fewest such pixels that a walk in `direction` over every pixel of the
// rectangle allows, -1 where none does. Every walk reads a pixel before it
// paints it and meets each row's pixels from the left, so a write lands on a
// source pixel read already and never read again, with two exceptions. The
// rising walk reads the diagonal through the top-right corner twice, back to
// back, so its writes must land a pixel further left. The falling walk's
// second pass meets the rows from the right. A lag of 0 (the destination being
// the source) leaves the pixels outside the rectangle as they are, so it
// serves any rectangle; a lag of 1 or more serves a rectangle of the whole
// frame only.
constexpr int32_t InPlaceLag(int32_t direction) {
    switch (direction) {
    case IDC_HORZ:
    case IDC_VERT: return 0;
    case IDC_DIAG_UP: return 1;
    default: return -1;
    }
}
