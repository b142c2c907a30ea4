// "tsvicon": a small button showing a picture in a 3-D frame. It keeps a
// check state that its parent sets, may carry a line of text, may repeat
// while held, and reports clicks to its parent as WM_COMMAND. All state lives
// in the window words, so controls do not interfere with one another.
#include "panel/iconbutton.h"

#include "panel/paintkit.h"
#include "resources/resource.h"

const char kIconButtonClass[] = SCRIVELLE_ICON_BUTTON_CLASS;

namespace {

const UINT_PTR kRepeatTimer = 1;
const UINT kRepeatMilliseconds = 100;
const DWORD kInactiveStyles = WS_DISABLED | IBS_INACTIVE;

// Module-wide settings from SetIconButtonSettings; zero until it runs.
struct IconButtonSettings {
    HFONT textFont;          // text of IBS_TEXT controls; null: each control's IBW_FONT
    HINSTANCE iconInstance;  // where the icons of controls without IBS_BITMAP come from
};
IconButtonSettings g_iconButtonSettings = {};

// --- window words and style ---------------------------------------------------

DWORD Style(HWND window) {
    return window ? static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) : 0;
}

WORD StateBits(HWND window) { return window ? GetWindowWord(window, IBW_STATE) : 0; }

bool HasState(HWND window, WORD bit) { return (StateBits(window) & bit) != 0; }

void SetState(HWND window, WORD bit, bool on) {
    if (!window) return;
    WORD bits = StateBits(window);
    bits = on ? static_cast<WORD>(bits | bit) : static_cast<WORD>(bits & ~bit);
    SetWindowWord(window, IBW_STATE, bits);
}

// WS_DISABLED and IBS_INACTIVE mean the same; every activity test looks at both.
bool IsActive(HWND window) { return (Style(window) & kInactiveStyles) == 0; }

int ControlId(HWND window) { return GetDlgCtrlID(window); }

// Painted at once, without an erase.
void Repaint(HWND window) {
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
}

void Notify(HWND window, WORD code) {
    const WPARAM wParam = MAKEWPARAM(static_cast<WORD>(ControlId(window)), code);
    SendMessageA(GetParent(window), WM_COMMAND, wParam, reinterpret_cast<LPARAM>(window));
}

// --- press, track and release -------------------------------------------------
//
//   idle --press--> pressed inside <--pointer in/out--> pressed outside
//   pressed inside  --release--> idle, IBN_CLICKED (not with IBS_REPEAT)
//   pressed outside --release--> idle, no notification
//   pressed --capture lost, disabled, destroyed--> idle, no notification
//
// IBS_REPEAT notifies on the press and at every timer tick instead, and
// IBS_CLICKONPRESS releases at once, so its click comes on the press.

void StopRepeat(HWND window) {
    if (!HasState(window, IBST_TIMER)) return;
    KillTimer(window, kRepeatTimer);
    SetState(window, IBST_TIMER, false);
}

// The pressed bit is cleared before the capture is given up, so that the
// WM_CAPTURECHANGED our own ReleaseCapture sends is not taken for a capture
// lost to another window.
void EndCapture(HWND window) {
    if (!HasState(window, IBST_PRESSED)) return;
    SetState(window, IBST_PRESSED, false);
    ReleaseCapture();
}

void Release(HWND window) {
    if (!HasState(window, IBST_PRESSED)) return;
    EndCapture(window);
    StopRepeat(window);
    // Activity is not tested: a press tracked before the control was made
    // inactive still reports its click.
    if (HasState(window, IBST_INSIDE) && !(Style(window) & IBS_REPEAT)) {
        Notify(window, IBN_CLICKED);
    }
    // After the notification, so that the parent's reaction is painted first.
    Repaint(window);
}

void Press(HWND window) {
    // Held-down keys repeat WM_KEYDOWN; only the first presses.
    if (!IsActive(window) || HasState(window, IBST_PRESSED)) return;
    SetCapture(window);
    SetState(window, IBST_PRESSED, true);
    if (GetFocus() != window) SetFocus(window);
    SetState(window, IBST_INSIDE, true);  // where the press came from is not looked at
    Repaint(window);

    const DWORD style = Style(window);
    if (style & IBS_CLICKONPRESS) {
        Release(window);
    } else if (style & IBS_REPEAT) {
        Notify(window, IBN_CLICKED);
        // The parent may have disabled the control while handling the click.
        if (IsActive(window) && SetTimer(window, kRepeatTimer, kRepeatMilliseconds, nullptr)) {
            SetState(window, IBST_TIMER, true);
        }
    }
}

void Track(HWND window, LPARAM lParam) {
    if (!HasState(window, IBST_PRESSED)) return;
    const POINT point = {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    RECT client;
    GetClientRect(window, &client);
    const bool inside = PtInRect(&client, point) != FALSE;
    if (inside == HasState(window, IBST_INSIDE)) return;
    SetState(window, IBST_INSIDE, inside);
    Repaint(window);
}

// Ends a press without a click: the control is disabled or destroyed.
void CancelPress(HWND window) {
    StopRepeat(window);
    EndCapture(window);
}

// Another window took the capture (or it was released behind our back): the
// press ends as a release outside, so a repeating control stops clicking.
void OnCaptureLost(HWND window, HWND newCapture) {
    if (newCapture == window || !HasState(window, IBST_PRESSED)) return;
    SetState(window, IBST_PRESSED, false);
    SetState(window, IBST_INSIDE, false);
    StopRepeat(window);
    Repaint(window);
}

// --- painting -----------------------------------------------------------------

// What every painting step looks at.
struct PaintState {
    HDC dc;
    HWND window;
    RECT* rect;
    DWORD style;
    bool active;
    bool focused;
    bool down;    // checked, or pressed with the pointer inside while focused
    bool sunken;  // down as the 3-D face shows it: active and not flat
};

void PaintBackground(const PaintState& s) {
    if (s.style & IBS_NOFACE) {
        if (s.active) FillCtlBackground(s.window, s.dc, s.rect, CTLCOLOR_TYPE_BTN);
    } else if (s.sunken) {
        FillWithBrush(s.dc, s.rect, g_buttonPaintKit.highlightBrush);
    } else {
        FillRect(s.dc, s.rect, g_buttonPaintKit.faceBrush);
    }
}

POINT PictureCentre(const PaintState& s) {
    POINT centre;
    centre.x = (s.style & IBS_TEXT) ? s.rect->right - 16 : (s.rect->left + s.rect->right + 1) / 2;
    centre.y = (s.rect->top + s.rect->bottom + 1) / 2;
    if (s.sunken) {
        centre.x += 2;
        centre.y += 2;
    }
    return centre;
}

// The icon of a control without IBS_BITMAP. We load the icon whose id is the
// control id, as IBS_BITMAP does for bitmaps; failing that, the one whose id
// is in IBW_ICON. Both come from the icon instance, and none without one.
HICON LoadControlIcon(HWND window) {
    HINSTANCE instance = g_iconButtonSettings.iconInstance;
    if (!instance) return nullptr;
    HICON icon = nullptr;
    const int id = ControlId(window);
    if (id != 0) icon = LoadIconA(instance, MAKEINTRESOURCEA(id));
    const WORD iconId = GetWindowWord(window, IBW_ICON);
    if (!icon && iconId != 0) icon = LoadIconA(instance, MAKEINTRESOURCEA(iconId));
    return icon;  // shared: never destroyed
}

// Returns whether a picture was drawn. A bitmap counts as much as an icon:
// an inactive bitmap button is grayed and keeps its text colour, as an
// inactive icon button does.
bool PaintPicture(const PaintState& s) {
    const POINT centre = PictureCentre(s);
    if (s.style & IBS_BITMAP) {
        // Loaded anew at every paint: nothing is cached per control.
        HINSTANCE owner = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(s.window, GWLP_HINSTANCE));
        HBITMAP bitmap = LoadBitmapA(owner, MAKEINTRESOURCEA(ControlId(s.window)));
        if (!bitmap) return false;
        DrawBitmapCentered(s.dc, centre.x, centre.y, bitmap);
        DeleteObject(bitmap);
        return true;
    }
    HICON icon = LoadControlIcon(s.window);
    if (!icon) return false;
    DrawIcon(s.dc, centre.x - 16, centre.y - 16, icon);  // a 32 x 32 icon
    return true;
}

void PaintText(const PaintState& s, bool pictureDrawn) {
    // The font stays selected: dc is the paint dc.
    HFONT font = g_iconButtonSettings.textFont;
    if (!font) font = reinterpret_cast<HFONT>(static_cast<LONG_PTR>(GetWindowLongA(s.window, IBW_FONT)));
    if (font) SelectObject(s.dc, font);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(s.dc, &metrics);
    char text[260];
    const int length = GetWindowTextA(s.window, text, sizeof text);
    const int d = s.down ? 2 : 0;
    const int x = 6 + d;
    const int y = d + (s.rect->bottom - s.rect->top - metrics.tmInternalLeading - metrics.tmHeight + 1) / 2;
    const int colour = (s.active || pictureDrawn) ? COLOR_WINDOWTEXT : COLOR_BTNSHADOW;
    DrawTransparentText(s.dc, x, y, text, length, GetSysColor(colour));
}

void PaintFrame(const PaintState& s) {
    if (s.style & IBS_FLAT) {
        DrawFlatOutline(s.dc, s.rect);
        if (s.down) {  // whether or not active
            InflateRect(s.rect, -1, -1);
            InvertRect(s.dc, s.rect);
        }
    } else if (!(s.style & IBS_NOFACE)) {
        DrawFrame3D(s.dc, s.rect, s.focused && (s.style & WS_TABSTOP), s.down && s.active);
    }
}

void PaintOverlay(const PaintState& s, bool pictureDrawn) {
    if (pictureDrawn && !s.active && !(s.style & IBS_NOFACE)) {
        DrawGrayOverlay(s.dc, s.window, kInactiveStyles);
    }
}

// --- message handlers ---------------------------------------------------------

void OnDestroy(HWND window) { CancelPress(window); }

void OnFocusChange(HWND window) {
    if (IsActive(window) && (Style(window) & WS_TABSTOP)) Repaint(window);
}

void OnEnable(HWND window, WPARAM enable) {
    if (!enable) CancelPress(window);
    DefWindowProcA(window, WM_ENABLE, enable, 0);
    Repaint(window);
}

LRESULT OnSetText(HWND window, LPARAM text) {
    // The default handling's answer, so that SetWindowText reports success.
    LRESULT stored = DefWindowProcA(window, WM_SETTEXT, 0, text);
    Repaint(window);
    return stored;
}

void OnPaint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    const BOOL pressedInside = HasState(window, IBST_PRESSED) && HasState(window, IBST_INSIDE);
    PaintIconButton(dc, window, &client, GetWindowWord(window, IBW_CHECK), pressedInside);
    EndPaint(window, &paint);
}

LRESULT OnEraseBackground(HWND window, HDC dc) {
    RECT client;
    GetClientRect(window, &client);
    FillCtlBackground(window, dc, &client, CTLCOLOR_TYPE_BTN);
    return 1;
}

void OnSetFont(HWND window, WPARAM font, LPARAM redraw) {
    SetWindowLongA(window, IBW_FONT, static_cast<LONG>(font));
    if (redraw) InvalidateRect(window, nullptr, TRUE);
}

// BM_SETCHECK, BM_SETSTATE, WM_USER + 1 and WM_USER + 3. The whole wParam is
// compared with the stored word, whose low 16 bits are all that is kept.
void SetCheckState(HWND window, WPARAM check) {
    if (check == GetWindowWord(window, IBW_CHECK)) return;
    SetWindowWord(window, IBW_CHECK, LOWORD(check));
    Repaint(window);
}

void OnKeyDown(HWND window, WPARAM key) {
    if (key == VK_SPACE && IsActive(window)) Press(window);
}

void OnKeyUp(HWND window, WPARAM key) {
    if (key == VK_SPACE) Release(window);
}

void OnTimer(HWND window) {
    if (IsActive(window)) Notify(window, IBN_CLICKED);  // whatever the timer id
}

// The second press of a double-click: reported, but not pressed, so the
// button-up after it finds the control idle.
void OnDoubleClick(HWND window) {
    if (IsActive(window)) Notify(window, IBN_DBLCLK);
}

}  // namespace

// --- the class ----------------------------------------------------------------

ATOM RegisterIconButtonClass(HINSTANCE instance, UINT extraClassStyle) {
    WNDCLASSA wc = {};
    wc.style = CS_DBLCLKS | extraClassStyle;
    wc.lpfnWndProc = IconButtonProc;
    wc.cbWndExtra = IBW_EXTRA_BYTES;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    wc.lpszClassName = kIconButtonClass;
    return RegisterClassA(&wc);
}

BOOL UnregisterIconButtonClass(HINSTANCE instance) {
    return UnregisterClassA(kIconButtonClass, instance);
}

void SetIconButtonSettings(HINSTANCE instance, HFONT textFont) {
    g_iconButtonSettings.textFont = textFont;
    g_iconButtonSettings.iconInstance = instance;
}

void PaintIconButton(HDC dc, HWND window, RECT* rect, UINT checkState, BOOL pressedInside) {
    PaintState s;
    s.dc = dc;
    s.window = window;
    s.rect = rect;
    s.style = Style(window);
    s.active = (s.style & kInactiveStyles) == 0;
    s.focused = GetFocus() == window;
    s.down = checkState != 0 || (pressedInside && s.focused);
    s.sunken = s.down && s.active && !(s.style & IBS_FLAT);

    PaintBackground(s);
    const bool pictureDrawn = PaintPicture(s);
    if (s.style & IBS_TEXT) PaintText(s, pictureDrawn);
    PaintFrame(s);
    PaintOverlay(s, pictureDrawn);
}

LRESULT CALLBACK IconButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY: OnDestroy(window); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: OnFocusChange(window); return 0;
    case WM_ENABLE: OnEnable(window, wParam); return 0;
    case WM_SETTEXT: return OnSetText(window, lParam);
    case WM_PAINT: OnPaint(window); return 0;
    case WM_ERASEBKGND: return OnEraseBackground(window, reinterpret_cast<HDC>(wParam));
    case WM_SETFONT: OnSetFont(window, wParam, lParam); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case BM_SETCHECK:
    case BM_SETSTATE:
    case WM_USER + 1:
    case WM_USER + 3: SetCheckState(window, wParam); return 0;
    case WM_KEYDOWN: OnKeyDown(window, wParam); return 0;
    case WM_KEYUP: OnKeyUp(window, wParam); return 0;
    case WM_TIMER: OnTimer(window); return 0;
    case WM_MOUSEMOVE: Track(window, lParam); return 0;
    case WM_LBUTTONDOWN: Press(window); return 0;
    case WM_LBUTTONUP: Release(window); return 0;
    case WM_LBUTTONDBLCLK: OnDoubleClick(window); return 0;
    case WM_CAPTURECHANGED: OnCaptureLost(window, reinterpret_cast<HWND>(lParam)); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}
