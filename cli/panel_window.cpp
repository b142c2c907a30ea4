#include "cli/panel_window.h"

#ifdef _WIN32

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/parms/parms.h"
#include "resources/resource.h"
#include "pictures/file_names.h"
#include "cli/panel_layout.h"

const char kPanelHostClass[] = "ScrivellePanelHost";
const char kPanelPreviewClass[] = "ScrivellePanelPreview";

namespace {

// Posted by the preview renderer's thread when a result is there to take.
constexpr UINT kPreviewReady = WM_APP + 1;
// The panel tells its host nothing: the host reads its parameters this often.
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMilliseconds = 50;
// The zoom choice's open list, at 96 dpi.
constexpr int32_t kZoomListHeight = 90;

constexpr DWORD kHostStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Without WS_CLIPCHILDREN: the panel paints no background of its own, so the
// host's shows through it. A control parent: the dialog manager's keyboard
// handling reaches into the panel.
constexpr DWORD kHostExStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;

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

struct Host {
    const FxModule* module = nullptr;
    const Picture* picture = nullptr;
    ParmsPhase phase;
    PreviewRenderer renderer;
    HWND window = nullptr, panel = nullptr, preview = nullptr;
    HWND zoomLabel = nullptr, zoom = nullptr, ok = nullptr, cancel = nullptr;
    HFONT font = nullptr;
    int32_t dpi = 96;
    int32_t panelWidth = 0, panelHeight = 0;
    SIZE minimumFrame{};  // the window's size for the smallest layout
    std::string wantedText;
    std::shared_ptr<const PreviewResult> shown;
    int zoomChoice = kZoomActual;
    // The picture point in the middle of the preview area at 1:1 and 2:1.
    double centerX = 0, centerY = 0;
    bool dragging = false;
    POINT dragFrom{};
    bool finished = false;
    PanelHostOutcome outcome;
};
Host* g_host = nullptr;

SIZE PreviewSize(const Host* h) {
    RECT r{};
    if (h->preview) GetClientRect(h->preview, &r);
    return {r.right, r.bottom};
}

void RequestForView(Host* h) {
    if (h->wantedText.empty()) return;
    const SIZE area = PreviewSize(h);
    const bool fit = h->zoomChoice == kZoomFit;
    RequestPreview(&h->renderer, h->wantedText, fit ? area.cx : 0, fit ? area.cy : 0);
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

// --- the view ------------------------------------------------------------------

int32_t ZoomFactor(const Host* h) { return h->zoomChoice == kZoomDouble ? 2 : 1; }

// The picture pixels the area shows across one dimension at `zoom`.
int32_t ShownPixels(int32_t picture, int32_t area, int32_t zoom) {
    return std::min(picture, (area + zoom - 1) / zoom);
}

double ClampedCenter(double center, int32_t picture, int32_t shown) {
    return std::clamp(center, shown / 2.0, picture - shown / 2.0);
}

int32_t ViewOrigin(double center, int32_t picture, int32_t shown) {
    return std::clamp(int32_t(std::floor(center - shown / 2.0)), 0, picture - shown);
}

void ClampCenter(Host* h) {
    const SIZE area = PreviewSize(h);
    const int32_t z = ZoomFactor(h);
    const int32_t pw = h->picture->width, ph = h->picture->height;
    h->centerX = ClampedCenter(h->centerX, pw, ShownPixels(pw, area.cx, z));
    h->centerY = ClampedCenter(h->centerY, ph, ShownPixels(ph, area.cy, z));
}

uint32_t Bgrx(const uint8_t* pixel, int32_t bpp) {
    uint8_t rgb[3];
    switch (bpp) {
    case 1: rgb[0] = rgb[1] = rgb[2] = pixel[0]; break;
    case 3: std::copy(pixel, pixel + 3, rgb); break;
    default: RgbFromInk(pixel, rgb); break;
    }
    return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
}

// Draws the preview of `result` into `image` (width x height, BGRX);
// false when there is nothing to show yet.
bool DrawView(const Host* h, const PreviewResult& result, int32_t width, int32_t height,
              std::vector<uint32_t>* image) {
    CFrame* frame = result.frame.get();
    if (!frame) return false;
    const int32_t bpp = FrameBytesPerPixel(frame);
    if (h->zoomChoice == kZoomFit) {
        if (result.fit.empty()) return false;
        const int32_t fw = std::min(result.fitWidth, width), fh = std::min(result.fitHeight, height);
        const int32_t left = (width - fw) / 2, top = (height - fh) / 2;
        for (int32_t y = 0; y < fh; ++y) {
            const uint8_t* row = &result.fit[size_t(y) * result.fitWidth * bpp];
            uint32_t* to = &(*image)[size_t(top + y) * width + left];
            for (int32_t x = 0; x < fw; ++x) to[x] = Bgrx(row + size_t(x) * bpp, bpp);
        }
        return true;
    }
    const int32_t z = ZoomFactor(h);
    const int32_t pw = FrameWidth(frame), ph = FrameHeight(frame);
    const int32_t sw = ShownPixels(pw, width, z), sh = ShownPixels(ph, height, z);
    const int32_t ox = ViewOrigin(h->centerX, pw, sw), oy = ViewOrigin(h->centerY, ph, sh);
    // A picture smaller than the area sits in its middle.
    const int32_t left = std::max(0, (width - sw * z) / 2), top = std::max(0, (height - sh * z) / 2);
    const int32_t drawnWidth = std::min(width - left, sw * z), drawnHeight = std::min(height - top, sh * z);
    const uint8_t* pixels = FramePixels(frame);
    const size_t stride = size_t(FrameStride(frame));
    for (int32_t y = 0; y < drawnHeight; ++y) {
        const uint8_t* row = pixels + size_t(oy + y / z) * stride + size_t(ox) * bpp;
        uint32_t* to = &(*image)[size_t(top + y) * width + left];
        for (int32_t x = 0; x < drawnWidth; ++x) to[x] = Bgrx(row + size_t(x / z) * bpp, bpp);
    }
    return true;
}

void PaintPreview(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    const int32_t width = client.right, height = client.bottom;
    const Host* h = g_host;
    if (h && width > 0 && height > 0) {
        const COLORREF back = GetSysColor(COLOR_APPWORKSPACE);
        std::vector<uint32_t> image(size_t(width) * height,
                                    uint32_t(GetRValue(back)) << 16 | GetGValue(back) << 8 | GetBValue(back));
        const bool drawn = h->shown && DrawView(h, *h->shown, width, height, &image);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), image.data(),
                          &info, DIB_RGB_COLORS);
        // Says so while the picture shown is not yet the one asked for.
        const wchar_t* note = nullptr;
        if (h->shown && h->shown->text == h->wantedText && !h->shown->frame)
            note = L"The module did not render these parameters.";
        else if (!drawn || !h->shown || h->shown->text != h->wantedText)
            note = L"Rendering\x2026";
        if (note) {
            HGDIOBJ oldFont = SelectObject(dc, h->font);
            SetBkColor(dc, GetSysColor(COLOR_INFOBK));
            SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
            const int32_t margin = ScaledForDpi(4, h->dpi);
            RECT box{margin, margin, width - margin, height - margin};
            DrawTextW(dc, note, -1, &box, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
            SelectObject(dc, oldFont);
        }
    }
    EndPaint(window, &paint);
}

void Drag(Host* h, POINT to) {
    const double z = ZoomFactor(h);
    h->centerX -= (to.x - h->dragFrom.x) / z;
    h->centerY -= (to.y - h->dragFrom.y) / z;
    h->dragFrom = to;
    ClampCenter(h);
    InvalidateRect(h->preview, nullptr, FALSE);
    UpdateWindow(h->preview);
}

LRESULT CALLBACK PreviewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Host* h = g_host;
    const POINT at{short(LOWORD(lParam)), short(HIWORD(lParam))};
    switch (message) {
    case WM_PAINT: PaintPreview(window); return 0;
    case WM_ERASEBKGND: return 1;  // the paint covers all of it
    case WM_LBUTTONDOWN:
        if (h && h->zoomChoice != kZoomFit) {
            h->dragging = true;
            h->dragFrom = at;
            SetCapture(window);
        }
        return 0;
    case WM_MOUSEMOVE:
        if (h && h->dragging) Drag(h, at);
        return 0;
    case WM_LBUTTONUP:
        if (h && h->dragging) {
            Drag(h, at);
            ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        if (h) h->dragging = false;
        return 0;
    case WM_SETCURSOR:
        if (h && h->zoomChoice != kZoomFit) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32646)));  // IDC_SIZEALL
            return TRUE;
        }
        break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// --- the host dialog ---------------------------------------------------------------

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

int32_t ScreenDpi() {
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

}  // namespace

PanelHostOutcome RunPanelHost(const FxModule& module, const Picture& picture, CFrame* source,
                              const EffectJob& job, const std::string& title, const char* parmsText) {
    // The module's trackbars are the host's to register.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!RegisterClasses(instance)) return {};

    Host host;
    host.module = &module;
    host.picture = &picture;
    host.dpi = ScreenDpi();
    host.centerX = picture.width / 2.0;
    host.centerY = picture.height / 2.0;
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
    MakeControls(&host);
    StartPreviewRenderer(&host.renderer);
    SizeWindow(&host);
    PollParms(&host);
    SetTimer(host.window, kPollTimer, kPollMilliseconds, nullptr);
    ShowWindow(host.window, SW_SHOW);
    SetForegroundWindow(host.window);
    // The first direction button has the focus.
    const HWND firstButton = GetDlgItem(host.panel, DirectionAtPlace(0)->id);
    SendMessageW(host.window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(firstButton), TRUE);
    UpdateWindow(host.window);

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
