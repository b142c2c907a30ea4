// The panel command's host window: the dialog around the module's panel,
// its controls and their places, the keyboard and the message loop.
#include "cli/panel_window.h"

#ifdef _WIN32

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/parms/parms.h"
#include "pictures/file_names.h"
#include "resources/resource.h"
#include "cli/panel_host.h"
#include "cli/panel_layout.h"

const char kPanelHostClass[] = "ScrivellePanelHost";
const char kPanelPreviewClass[] = "ScrivellePanelPreview";
Host* g_host = nullptr;

namespace {

// Posted by the preview renderer's thread when a result is there to take.
constexpr UINT kPreviewReady = WM_APP + 1;
// Posted when the window was made smaller than its minimum from outside.
constexpr UINT kRestoreMinimum = WM_APP + 2;
// The panel tells its host nothing: the host reads its parameters this often.
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMilliseconds = 50;
// The zoom choice's open list, at 96 dpi.
constexpr int32_t kZoomListHeight = 90;

// WS_CLIPCHILDREN: the host's background never covers its controls, which
// a resize moves and repaints in an order of the system's choosing. The
// panel paints no background of its own; the host gives it one
// (PanelBackdropProc).
constexpr DWORD kHostStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
                             WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
// A control parent: the dialog manager's keyboard handling reaches into the
// panel.
constexpr DWORD kHostExStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
constexpr UINT_PTR kBackdropSubclass = 1;

// The host's dialog font: the system's message font, by handle, face and
// point size.
struct DialogFont {
    HFONT handle = nullptr;
    char face[32] = "";
    uint16_t points = 8;
};

DialogFont HostDialogFont(int32_t dpi) {
    DialogFont font;
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    LOGFONTA logFont{};
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        logFont = metrics.lfMessageFont;
    } else {
        logFont.lfHeight = -MulDiv(8, dpi, 72);
        lstrcpynA(logFont.lfFaceName, "MS Shell Dlg", sizeof logFont.lfFaceName);
    }
    font.points = uint16_t(std::max(1, MulDiv(std::abs(int(logFont.lfHeight)), 72, dpi)));
    lstrcpynA(font.face, logFont.lfFaceName, sizeof font.face);
    font.handle = CreateFontIndirectA(&logFont);
    return font;
}

// Reads the panel's parameters; a change starts a new render.
void PollParms(Host* h) {
    if (!h->panel) return;
    const std::string text = PhaseParmsText(*h->module, &h->phase);
    if (text.empty() || text == h->wantedText) return;
    h->wantedText = text;
    RequestForView(h);
    InvalidateRect(h->preview, nullptr, FALSE);
}

void PostReady(void* context) {
    PostMessageW(static_cast<Host*>(context)->window, kPreviewReady, 0, 0);
}

void Place(HWND window, const PanelBox& box, int32_t extraHeight = 0) {
    MoveWindow(window, box.left, box.top, box.Width(), box.Height() + extraHeight, TRUE);
}

void Arrange(Host* h) {
    RECT client;
    GetClientRect(h->window, &client);
    const PanelHostLayout l =
        LayOutPanelHost(h->panelWidth, h->panelHeight, h->dpi, client.right, client.bottom);
    Place(h->preview, l.preview);
    Place(h->zoomLabel, l.zoomLabel);
    Place(h->zoom, l.zoom, ScaledForDpi(kZoomListHeight, h->dpi));
    Place(h->ok, l.ok);
    Place(h->cancel, l.cancel);
    ClampCenter(h);
    RequestForView(h);
    InvalidateRect(h->preview, nullptr, FALSE);
}

void SetZoom(Host* h, int choice) {
    if (choice < kZoomFit || choice > kZoomDouble || choice == h->zoomChoice) return;
    h->zoomChoice = choice;
    ClampCenter(h);
    RequestForView(h);
    InvalidateRect(h->preview, nullptr, FALSE);
}

// Ends the phase, with the panel's parameters when accepted.
void Finish(Host* h, bool accepted) {
    if (h->finished) return;
    h->finished = true;
    KillTimer(h->window, kPollTimer);
    if (accepted) {
        h->outcome.accepted = true;
        h->outcome.text = PhaseParmsText(*h->module, &h->phase);
    }
    // The phase always ends, before the window that holds the panel goes.
    EndParmsPhase(*h->module, &h->phase);
    h->panel = nullptr;
    DestroyWindow(h->window);
}

INT_PTR CALLBACK HostDlgProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    Host* h = g_host;
    if (!h) return FALSE;
    switch (message) {
    case WM_INITDIALOG: return FALSE;  // the focus is set once the panel is there
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        HWND from = reinterpret_cast<HWND>(lParam);
        if (id == IDOK || id == IDCANCEL) {
            Finish(h, id == IDOK);
        } else if (id == kPanelZoomId && HIWORD(wParam) == CBN_SELCHANGE) {
            SetZoom(h, int(SendMessageW(h->zoom, CB_GETCURSEL, 0, 0)));
        } else if (h->panel && from && IsChild(h->panel, from)) {
            // Enter on one of the panel's push buttons comes here from the
            // dialog manager: it belongs to the panel.
            SendMessageW(h->panel, WM_COMMAND, wParam, lParam);
        }
        return TRUE;
    }
    case WM_CLOSE: Finish(h, false); return TRUE;
    case WM_TIMER:
        if (wParam == kPollTimer) PollParms(h);
        return TRUE;
    case kPreviewReady:
        h->shown = LatestPreview(&h->renderer);
        InvalidateRect(h->preview, nullptr, FALSE);
        return TRUE;
    case WM_SIZE:
        if (h->preview && wParam != SIZE_MINIMIZED) Arrange(h);
        return TRUE;
    case WM_GETMINMAXINFO:
        if (h->minimumFrame.cx > 0) {
            MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize.x = h->minimumFrame.cx;
            info->ptMinTrackSize.y = h->minimumFrame.cy;
        }
        return TRUE;
    case WM_WINDOWPOSCHANGING: {
        // Wine passes no minimum size to a window manager, which may then
        // make the window as small as it likes; it grows back to its
        // minimum once the window manager has done.
        const WINDOWPOS* to = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (h->minimumFrame.cx > 0 && !(to->flags & SWP_NOSIZE) && !IsIconic(h->window) &&
            (to->cx < h->minimumFrame.cx || to->cy < h->minimumFrame.cy))
            PostMessageW(h->window, kRestoreMinimum, 0, 0);
        return FALSE;
    }
    case kRestoreMinimum: {
        RECT r;
        GetWindowRect(h->window, &r);
        SetWindowPos(h->window, nullptr, 0, 0, std::max<LONG>(r.right - r.left, h->minimumFrame.cx),
                     std::max<LONG>(r.bottom - r.top, h->minimumFrame.cy),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        return TRUE;
    }
    case WM_DESTROY: PostQuitMessage(0); return TRUE;
    default: return FALSE;
    }
}

// A dialog template for the host: no controls, the host's class, no title
// (set afterwards, in UTF-16 from the command line's UTF-8).
std::vector<WORD> HostTemplate() {
    std::vector<WORD> t;
    const auto dword = [&t](DWORD v) {
        t.push_back(LOWORD(v));
        t.push_back(HIWORD(v));
    };
    dword(kHostStyle);
    dword(kHostExStyle);
    t.insert(t.end(), {0, 0, 0, 0, 0});  // no items, at 0, 0, size 0 x 0
    t.push_back(0);                      // no menu
    for (const char* c = kPanelHostClass; *c; ++c) t.push_back(WORD(*c));
    t.push_back(0);
    t.push_back(0);  // empty title
    return t;
}

bool RegisterClasses(HINSTANCE instance) {
    WNDCLASSW host{};
    // A dialog class of the host's own: the dialog manager's window words
    // and procedure, under a name that scripts and tests find it by.
    host.lpfnWndProc = DefDlgProcW;
    host.cbWndExtra = DLGWINDOWEXTRA;
    host.hInstance = instance;
    host.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    host.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    const std::wstring hostName = WideFromUtf8(kPanelHostClass);
    host.lpszClassName = hostName.c_str();
    WNDCLASSW preview{};
    preview.lpfnWndProc = PreviewProc;
    preview.hInstance = instance;
    const std::wstring previewName = WideFromUtf8(kPanelPreviewClass);
    preview.lpszClassName = previewName.c_str();
    // Registered once a process; a second time fails as already there.
    const auto registered = [instance](const WNDCLASSW& wc) {
        WNDCLASSW existing;
        return RegisterClassW(&wc) != 0 || GetClassInfoW(instance, wc.lpszClassName, &existing);
    };
    return registered(host) && registered(preview);
}

HWND MakeControl(Host* h, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    HWND control = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, h->window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(h->font), FALSE);
    return control;
}

// The panel's background, in the host's colour: the panel erases nothing,
// and the host's own painting no longer reaches under it.
LRESULT CALLBACK PanelBackdropProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                   DWORD_PTR) {
    switch (message) {
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_NCDESTROY: RemoveWindowSubclass(window, PanelBackdropProc, kBackdropSubclass); break;
    default: break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// The panel is the module's: the host only lets the dialog manager reach
// into it, and makes its two sliders tab stops, so that every control can be
// reached from the keyboard.
void JoinPanelToKeyboard(HWND panel) {
    SetWindowLongW(panel, GWL_EXSTYLE, GetWindowLongW(panel, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    for (int id : {IDC_LENGTH, IDC_BRIGHT}) {
        HWND slider = GetDlgItem(panel, id);
        if (slider) SetWindowLongW(slider, GWL_STYLE, GetWindowLongW(slider, GWL_STYLE) | WS_TABSTOP);
    }
}

void MakeControls(Host* h) {
    h->preview = MakeControl(h, WideFromUtf8(kPanelPreviewClass).c_str(), L"", 0, kPanelPreviewId);
    h->zoomLabel = MakeControl(h, L"Static", L"&Zoom:", WS_GROUP | SS_LEFT, -1);
    h->zoom = MakeControl(h, L"ComboBox", L"", WS_GROUP | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                          kPanelZoomId);
    for (const wchar_t* entry : {L"Fit", L"1:1", L"2:1"})
        SendMessageW(h->zoom, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
    SendMessageW(h->zoom, CB_SETCURSEL, WPARAM(h->zoomChoice), 0);
    h->ok = MakeControl(h, L"Button", L"OK", WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK);
    h->cancel = MakeControl(h, L"Button", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL);
    SendMessageW(h->window, DM_SETDEFID, IDOK, 0);
}

// Sizes the window for the smallest layout, in the middle of the work area.
void SizeWindow(Host* h) {
    RECT panel{};
    GetWindowRect(h->panel, &panel);
    h->panelWidth = panel.right - panel.left;
    h->panelHeight = panel.bottom - panel.top;
    const PanelHostLayout l = LayOutPanelHost(h->panelWidth, h->panelHeight, h->dpi);
    RECT frame{0, 0, l.clientWidth, l.clientHeight};
    AdjustWindowRectEx(&frame, kHostStyle, FALSE, kHostExStyle);
    h->minimumFrame = {frame.right - frame.left, frame.bottom - frame.top};
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = std::max(work.left, work.left + (work.right - work.left - h->minimumFrame.cx) / 2);
    const int y = std::max(work.top, work.top + (work.bottom - work.top - h->minimumFrame.cy) / 2);
    SetWindowPos(h->window, nullptr, x, y, h->minimumFrame.cx, h->minimumFrame.cy, SWP_NOZORDER);
    Arrange(h);
}

// The button of the direction the panel starts from; the first one on the
// panel when the parameters cannot be read.
HWND ChosenDirectionButton(Host* h) {
    ParmValues values{};
    const DirectionEntry* chosen = nullptr;
    if (ReadParmsText(PhaseParmsText(*h->module, &h->phase).c_str(), 1, &values))
        chosen = DirectionById(values.direction);
    return GetDlgItem(h->panel, (chosen ? chosen : DirectionAtPlace(0))->id);
}

// Under Wine with no window manager, a window that a window manager would
// have managed never gets the X keyboard focus: the keys go to the window
// under the pointer. When the pointer lies outside the window that has just
// opened, it is put on the control with the focus, so that the keys the
// person types reach it. Windows gives the keyboard to the foreground window
// by itself.
void BringKeyboardToWindow(const Host& h) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return;
    RECT frame;
    POINT pointer;
    if (!GetWindowRect(h.window, &frame) || !GetCursorPos(&pointer) || PtInRect(&frame, pointer)) return;
    RECT target;
    HWND focus = GetFocus();
    if (!focus || !GetWindowRect(focus, &target)) target = frame;
    SetCursorPos((target.left + target.right) / 2, (target.top + target.bottom) / 2);
}

int32_t ScreenDpi() {
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

}  // namespace

PanelHostOutcome RunPanelHost(const FxModule& module, CFrame* source, const EffectJob& job,
                              const std::string& title, const char* parmsText) {
    // The module's trackbars are the host's to register.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!RegisterClasses(instance)) return {};

    Host host;
    host.module = &module;
    host.pictureWidth = FrameWidth(source);
    host.pictureHeight = FrameHeight(source);
    host.dpi = ScreenDpi();
    host.centerX = host.pictureWidth / 2.0;
    host.centerY = host.pictureHeight / 2.0;
    host.renderer.module = &module;
    host.renderer.source = source;
    host.renderer.job = job;
    host.renderer.ready = PostReady;
    host.renderer.context = &host;
    g_host = &host;

    const std::vector<WORD> dialog = HostTemplate();
    host.window = CreateDialogIndirectParamW(instance, reinterpret_cast<const DLGTEMPLATE*>(dialog.data()),
                                             nullptr, HostDlgProc, 0);
    DialogFont font = HostDialogFont(host.dpi);
    host.font = font.handle;
    const bool begun = host.window && BeginParmsPhase(module, &host.phase, host.window, font.handle,
                                                      font.face, font.points, 1, parmsText);
    if (begun) host.panel = FindWindowExA(host.window, nullptr, MAKEINTATOM(0x8002), nullptr);
    if (!host.panel) {
        EndParmsPhase(module, &host.phase);
        if (host.window) DestroyWindow(host.window);
        DeleteObject(font.handle);
        g_host = nullptr;
        return {};
    }
    SetWindowTextW(host.window, WideFromUtf8(title).c_str());
    JoinPanelToKeyboard(host.panel);
    SetWindowSubclass(host.panel, PanelBackdropProc, kBackdropSubclass, 0);
    MakeControls(&host);
    StartPreviewRenderer(&host.renderer);
    SizeWindow(&host);
    PollParms(&host);
    SetTimer(host.window, kPollTimer, kPollMilliseconds, nullptr);
    ShowWindow(host.window, SW_SHOW);
    SetForegroundWindow(host.window);
    // The chosen direction's button has the focus, as a group of radio
    // buttons gives it to the chosen one.
    SendMessageW(host.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(ChosenDirectionButton(&host)), TRUE);
    UpdateWindow(host.window);
    BringKeyboardToWindow(host);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, Enter and Esc, and the panel's keys, through the dialog manager.
        if (!host.finished && IsDialogMessageW(host.window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    StopPreviewRenderer(&host.renderer);
    EndParmsPhase(module, &host.phase);
    DeleteObject(font.handle);
    g_host = nullptr;
    host.outcome.shown = true;
    host.outcome.render = LatestPreview(&host.renderer);
    return host.outcome;
}

#endif
