// The module's exported entry points (cdecl, undecorated names).
#pragma once

#include "interface/fxrecords.h"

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
