// "tsvicon": the module's own icon button control, and the class functions
// the panel's lifetime code calls.
#pragma once

#include <windows.h>

// Style bits of a "tsvicon" control.
#define IBS_INACTIVE 0x0001
#define IBS_NOFACE 0x0002
#define IBS_BITMAP 0x0004
#define IBS_CLICKONPRESS 0x0008
#define IBS_TEXT 0x0010
#define IBS_REPEAT 0x0040
#define IBS_FLAT 0x0100

// Window words, by the byte index given to GetWindowWord / GetWindowLongA.
#define IBW_CHECK 0   // 16 bits: check state; nonzero paints the control down
#define IBW_FONT 2    // 32 bits: font from WM_SETFONT
#define IBW_STATE 6   // 16 bits: IBST_ bits
#define IBW_ICON 12   // 16 bits: icon id of a control without IBS_BITMAP
#define IBW_EXTRA_BYTES 14

// State bits in IBW_STATE.
#define IBST_PRESSED 0x1  // a press is tracked and the mouse is captured
#define IBST_INSIDE 0x2   // the pointer is inside; meaningful while pressed
#define IBST_TIMER 0x4    // the repeat timer runs

// Notification codes, sent to the parent as WM_COMMAND.
#define IBN_CLICKED 0
#define IBN_DBLCLK 1

extern const char kIconButtonClass[];  // "tsvicon"

// Registers "tsvicon" for `instance` with CS_DBLCLKS | extraClassStyle.
// Returns the class atom, or 0 when the class could not be registered (for
// example because it is registered already).
ATOM RegisterIconButtonClass(HINSTANCE instance, UINT extraClassStyle);
BOOL UnregisterIconButtonClass(HINSTANCE instance);
// The module-wide text font and icon instance of every control.
void SetIconButtonSettings(HINSTANCE instance, HFONT textFont);

LRESULT CALLBACK IconButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Paints the whole control into dc: background, picture, text, frame,
// overlay. rect is the client rectangle; it may be changed.
void PaintIconButton(HDC dc, HWND window, RECT* rect, UINT checkState, BOOL pressedInside);
