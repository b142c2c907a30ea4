// The panel of a parameter phase: its dialog class, registered while the
// module is loaded, and its creation from dialog template 101 inside the host
// window and its teardown.
#pragma once

#include <windows.h>

#include <cstdint>

#include "interface/fxrecords.h"

// The panel of the current phase, or null.
extern HWND g_panelWindow;

// "fxdialog": a copy of the system dialog class with a light gray background
// and the module instance. Registering also installs the icon-button
// settings (instance and text font). Returns 1, or 0 when RegisterClassA
// refused the class.
int RegisterDialogClass(HINSTANCE instance, HFONT textFont);
BOOL UnregisterDialogClass(HINSTANCE instance);

// A copy of dialog template `templateId` in a fixed, zeroed global block,
// carrying `face` and `pointSize` (or the double-byte font) and the styles
// WS_SYSMENU, DS_CONTEXTHELP and DS_SETFONT. Null on failure.
HGLOBAL LoadDialogTemplate(int templateId, const char* face, uint16_t pointSize);
int CreatePanel(FXParmsRec* parms);
int DestroyPanel(FXParmsRec* parms);
