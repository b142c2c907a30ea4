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
