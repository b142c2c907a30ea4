// The control painting kit: the module-wide system-colour brushes and pens,
// and the GDI operations the icon button paints with. Every operation gives
// back to the dc what it changes (selected objects, colours, background
// mode); only the white fallback of GetCtlBrush leaves the dc's colours set.
// None changes the caller's rectangle.
#pragma once

#include <windows.h>

// Brushes and pens made from the system colours at load time. The members'
// order is fixed: ButtonPaintKitRelease looks only at faceBrush.
struct ButtonPaintKit {
    HBRUSH faceBrush;       // COLOR_BTNFACE
    HBRUSH shadowBrush;     // COLOR_BTNSHADOW
    HBRUSH highlightBrush;  // COLOR_BTNHIGHLIGHT
    HBRUSH checkerBrush;    // one-pixel checkerboard pattern
    HPEN facePen;           // the pens: PS_SOLID, width 1
    HPEN shadowPen;
    HPEN highlightPen;
    HPEN framePen;          // COLOR_WINDOWFRAME
};

// The module's kit: made by static construction before the module's start-up
// code runs, released after the detach notification.
extern ButtonPaintKit g_buttonPaintKit;

// Releases the kit's objects, then makes the eight in member order.
void ButtonPaintKitCreate(ButtonPaintKit* kit);
// Deletes the eight objects when faceBrush is set, and clears the members.
void ButtonPaintKitRelease(ButtonPaintKit* kit);

// Control-colour types of GetCtlBrush: 0 to 6 are WM_CTLCOLORMSGBOX to
// WM_CTLCOLORSTATIC; any other asks the parent nothing.
#define CTLCOLOR_TYPE_BTN 3

// Asks control's parent for the background of `type`. Returns its answer (a
// brush, or a system colour index plus one) when nonzero; otherwise sets the
// dc's colours to COLOR_WINDOW on COLOR_WINDOWTEXT and returns WHITE_BRUSH.
HBRUSH GetCtlBrush(HWND control, HDC dc, WORD type);
// Fills rect with GetCtlBrush's answer; an answer of 1 to 21 is a system
// colour index plus one, filled through a brush made and deleted here.
void FillCtlBackground(HWND control, HDC dc, const RECT* rect, WORD type);
// FillRect with the dc's colours at COLOR_BTNFACE on COLOR_BTNSHADOW, which
// is what a monochrome pattern brush paints its 1 and 0 bits with.
void FillWithBrush(HDC dc, const RECT* rect, HBRUSH brush);
// Grays the client area inset by 3 pixels when the control's style has a bit
// of styleMask.
void DrawGrayOverlay(HDC dc, HWND control, DWORD styleMask);
// ORs every other pixel of the rectangle with white (and the rest with
// COLOR_WINDOWFRAME, black by default): the look of an inactive control.
void GrayRect(HDC dc, int x, int y, int width, int height);
// TextOutA in `colour` on a transparent background; returns TextOutA's result.
BOOL DrawTransparentText(HDC dc, int x, int y, const char* text, int length, COLORREF colour);
// The one-pixel black border of a flat button, corners included.
void DrawFlatOutline(HDC dc, const RECT* rect);
// The button frame: an outline with open corners, a focus ring inside it when
// asked, then either the raised bevel (two rings, light left and top, dark
// right and bottom) or the pressed one (two rings along the left and top).
void DrawFrame3D(HDC dc, const RECT* rect, BOOL focusRing, BOOL pressed);
// Copies bitmap to dc with its centre at (x, y); a monochrome bitmap's 0 bits
// come out pure red. The bitmap stays the caller's.
void DrawBitmapCentered(HDC dc, int x, int y, HBITMAP bitmap);
