// The parameter panel's dialog procedure and its helpers: the controls of
// dialog template 101 bound to the PenParms of the current parameter phase.
#pragma once

#include <windows.h>

#include <cstdint>

#include "interface/fxapi.h"
#include "interface/fxrecords.h"

// The record of the current parameter phase: set by FXBeginParms, cleared by
// FXEndParms. Outside a phase it is null and the panel changes nothing.
extern FXParmsRec* g_currentParms;

BOOL InitPanelControls(HWND panel);
void OnPanelCommand(HWND panel, int id, HWND control, UINT code);
// Line size and tick spacing from words 3 to 5 of the caption, range and
// position from the arguments. Returns 0 when the panel has no such control.
int SetupTrackbar(HWND panel, int id, int32_t position, int32_t minimum, int32_t maximum);
int32_t GetTrackbarPos(HWND panel, int id);
void ShowValueText(HWND panel, int id, int32_t value, const wchar_t* suffix);
int ShowHelpBox(HWND panel, int id);
void ForwardTrackbarScroll(HWND trackbar, UINT scrollCode);

// What a trackbar caption sets: words 3 (line size, 1 when absent) and the
// smaller nonzero of words 4 and 5 (tick spacing; 0 only when both are 0 or
// absent).
struct TrackbarCaption {
    int32_t lineSize;
    int32_t tickSpacing;
};
TrackbarCaption ReadTrackbarCaption(const char* caption);
