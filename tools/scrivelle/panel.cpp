/*
 * Adds the panel command and, on Windows, runs it: the input is decoded, a reduced copy is kept
 * for the preview, and the module's panel opens inside a host window. A timer asks the open
 * parameter phase for its text, and a changed text renders the preview again for the next paint.
 * OK, Cancel and closing all pass through Finish, which ends the phase, then the window and with
 * it the message loop. Only then is the full picture rendered with the accepted text and written.
 * HostProc reaches the run's state through one global, so one panel runs at a time.
 */
#include "tools/scrivelle/panel.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/picture.h"
#include "host/refhost.h"
#include "tools/scrivelle/cli.h"
#include "pictures/file_names.h"
#include "pictures/pictures.h"
#include "tools/scrivelle/run.h"

#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>
#endif

const char kPanelHostClass[] = "ScrivellePanelHost";

namespace {

struct PanelArgs {
    std::string input, output;
    std::string parms;  // the text the panel starts from; empty: the defaults
};

int RunPanel(const PanelArgs& c, std::ostream& out, std::ostream& err);

}  // namespace

void AddPanelCommand(CLI::App* app, CommandRun* run) {
    // The options write into this object when the command line is parsed, after this function has
    // returned; the callback's copy of the shared pointer keeps it alive until then.
    auto args = std::make_shared<PanelArgs>();
    CLI::App* command = app->add_subcommand(
        "panel", "show the module's parameter panel beside a live preview of IN; OK renders IN "
                 "into the PNG OUT and prints the parameters as render takes them, Cancel "
                 "writes nothing (Windows or Wine)");
    command->add_option("input", args->input, "the picture to render")->required();
    command->add_option("output", args->output, "the PNG to write when OK is pressed")->required();
    command->add_option("-p,--parms", args->parms,
                        "the parameter text the panel starts from, \"DIR LENGTH BRIGHTNESS "
                        "SEED\" (default: the module's defaults with a seed from the clock)");
    command->callback([args, run]() { run->exitCode = RunPanel(*args, *run->out, *run->err); });
}

namespace {

#ifndef _WIN32

int RunPanel(const PanelArgs&, std::ostream&, std::ostream& err) {
    err << "scrivelle: error: the panel needs Windows (or Wine): run the win32 scrivelle.exe\n";
    return kExitFailed;
}

#else

// The preview is rendered from a copy no larger than this, so that the
// panel answers at once whatever the picture's size.
constexpr int32_t kPreviewWidth = 320;
constexpr int32_t kPreviewHeight = 240;
constexpr int kGap = 8;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr UINT_PTR kPollTimer = 1;
// Ten looks a second; a tick that finds the text unchanged renders nothing.
constexpr UINT kPollMilliseconds = 100;

int32_t KindOf(const Picture& picture) { return picture.IsGray() ? kFrameGray0 : kFrameRgb; }

// A copy that fits the preview box, each pixel the mean of the pixels it
// covers; the picture itself when it fits already.
Picture Reduced(const Picture& picture) {
    // The tighter side sets the scale and 1.0 caps it: 640x240 gives min(1, 0.5, 1) = 0.5 and a
    // 320x120 copy. Very thin pictures keep at least one pixel a side.
    const double scale = std::min({1.0, double(kPreviewWidth) / picture.width,
                                   double(kPreviewHeight) / picture.height});
    if (scale >= 1.0) return picture;
    Picture small;
    small.width = std::max(1, int(picture.width * scale));
    small.height = std::max(1, int(picture.height * scale));
    small.channels = picture.channels;
    small.pixels.resize(size_t(small.width) * small.height * small.channels);
    const int ch = picture.channels;
    for (int32_t y = 0; y < small.height; ++y) {
        // Bands of source rows meet without gap or overlap: 640x5 becomes 320x2, where row 0
        // covers source rows 0 and 1, and row 1 covers 2 to 4. The max keeps a band from being
        // empty, which would make the divisor below zero. Columns work the same way.
        const int32_t y0 = y * picture.height / small.height;
        const int32_t y1 = std::max(y0 + 1, (y + 1) * picture.height / small.height);
        for (int32_t x = 0; x < small.width; ++x) {
            const int32_t x0 = x * picture.width / small.width;
            const int32_t x1 = std::max(x0 + 1, (x + 1) * picture.width / small.width);
            for (int k = 0; k < ch; ++k) {
                uint32_t sum = 0;
                for (int32_t yy = y0; yy < y1; ++yy)
                    for (int32_t xx = x0; xx < x1; ++xx)
                        sum += picture.pixels[(size_t(yy) * picture.width + xx) * ch + k];
                small.pixels[(size_t(y) * small.width + x) * ch + k] =
                    uint8_t(sum / uint32_t((y1 - y0) * (x1 - x0)));
            }
        }
    }
    return small;
}

EffectJob JobFor(const Picture& picture, const std::string& text) {
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    EffectJob job;
    job.frameKind = KindOf(picture);
    job.active = ColorFromRgb(black);
    job.alternate = ColorFromRgb(white);
    // The edges are inclusive, so a picture 320 wide ends at 319.
    job.right = picture.width - 1;
    job.bottom = picture.height - 1;
    job.parmsText = text.c_str();
    return job;
}

// One effect run of `picture` with `text`; false when the module refused.
bool RenderWith(const FxModule& module, const Picture& picture, const std::string& text,
                Picture* result) {
    const int32_t kind = KindOf(picture);
    FramePtr source(FrameFromPicture(picture, kind));
    FramePtr destination(source ? CopyFrame(source.get()) : nullptr);
    if (!destination) return false;
    const EffectResult run = RunEffect(module, JobFor(picture, text), source.get(), destination.get());
    // Any other status leaves `result` untouched, so callers can fall back on their own picture.
    if (run.status != EffectStatus::kDone) return false;
    *result = PictureFromFrame(destination.get(), kind, picture);
    return true;
}

// The host window: the panel at the client origin, the preview beside it,
// OK and Cancel below the preview.
struct Host {
    const FxModule* module = nullptr;
    Picture preview;          // the reduced copy
    std::vector<uint8_t> dib; // the rendered preview, BGRX rows top down
    std::string shownText;    // the text the preview was made with
    ParmsPhase phase;
    HWND window = nullptr;
    // Null until the panel is found and again after Finish, which keeps the message loop from
    // using a window that is gone.
    HWND panel = nullptr;
    RECT previewRect{};
    bool accepted = false;
    std::string acceptedText;
};
// Set before the window is created, as HostProc already gets messages during creation, and null
// again when RunPanel leaves.
Host* g_host = nullptr;

void RefreshPreview(Host* h) {
    const std::string text = PhaseParmsText(*h->module, &h->phase);
    if (text.empty() || text == h->shownText) return;
    // Noted before rendering, so that a text the module refuses is tried once and not on each
    // tick; the plain preview is shown for it.
    h->shownText = text;
    Picture rendered;
    if (!RenderWith(*h->module, h->preview, text, &rendered)) rendered = h->preview;
    h->dib.assign(size_t(rendered.width) * rendered.height * 4, 0);
    const int ch = rendered.channels;
    for (size_t i = 0; i < size_t(rendered.width) * rendered.height; ++i) {
        const uint8_t* p = &rendered.pixels[i * ch];
        const bool gray = ch <= 2;
        // The bitmap wants blue first and the picture has red first, so bytes 0 and 2 swap. Gray
        // repeats its one value, as p[1] may be alpha or the next pixel.
        h->dib[i * 4 + 0] = gray ? p[0] : p[2];
        h->dib[i * 4 + 1] = gray ? p[0] : p[1];
        h->dib[i * 4 + 2] = p[0];
    }
    InvalidateRect(h->window, &h->previewRect, FALSE);
}

// The order matters: the text is read while the phase is still open, the timer stops before the
// phase ends so that no new tick polls a closed one, and destroying the window last posts the quit
// message that ends RunPanel's loop.
void Finish(Host* h, bool accepted) {
    if (accepted) {
        h->accepted = true;
        h->acceptedText = PhaseParmsText(*h->module, &h->phase);
    }
    KillTimer(h->window, kPollTimer);
    // The phase always ends, before the window that holds the panel goes.
    EndParmsPhase(*h->module, &h->phase);
    h->panel = nullptr;
    DestroyWindow(h->window);
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Host* h = g_host;
    switch (message) {
    case WM_TIMER:
        if (h && wParam == kPollTimer) RefreshPreview(h);
        return 0;
    case WM_COMMAND:
        if (h && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            Finish(h, LOWORD(wParam) == IDOK);
            return 0;
        }
        break;
    case WM_CLOSE:
        // Closing counts as Cancel. Returning 0 keeps out the default handling, which would
        // destroy the window itself.
        if (h) Finish(h, false);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint and EndPaint run even with nothing to draw: they mark the area as painted,
        // and without them WM_PAINT would keep coming.
        HDC dc = BeginPaint(window, &paint);
        if (h && !h->dib.empty()) {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = h->preview.width;
            info.bmiHeader.biHeight = -h->preview.height;  // top down
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            // The size comes from the preview, not from `dib`, so the two must have the same
            // dimensions or rows would be read out of step.
            SetDIBitsToDevice(dc, h->previewRect.left, h->previewRect.top, DWORD(h->preview.width),
                              DWORD(h->preview.height), 0, 0, 0, UINT(h->preview.height),
                              h->dib.data(), &info, DIB_RGB_COLORS);
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The host's dialog font: the system's message font, by handle, face and
// point size.
struct DialogFont {
    HFONT handle = nullptr;
    char face[32] = "";
    uint16_t points = 8;
};
DialogFont HostDialogFont() {
    DialogFont font;
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    LOGFONTA logFont{};
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        logFont = metrics.lfMessageFont;
    } else {
        logFont.lfHeight = -11;
        lstrcpynA(logFont.lfFaceName, "MS Shell Dlg", sizeof logFont.lfFaceName);
    }
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    // A negative height is the character height in pixels; points are 72 to the inch, so -11 at 96
    // dpi gives 11 * 72 / 96 = 8.25, rounded to 8.
    font.points = uint16_t(std::max(1, MulDiv(std::abs(int(logFont.lfHeight)), 72, dpi)));
    lstrcpynA(font.face, logFont.lfFaceName, sizeof font.face);
    // The caller owns this handle and has to delete it.
    font.handle = CreateFontIndirectA(&logFont);
    return font;
}


int RunPanel(const PanelArgs& c, std::ostream& out, std::ostream& err) {
    Picture picture;
    IoError failure;
    if (!DecodePictureFile(c.input, DecodeOptions(), CollectingSink(&picture), &failure)) {
        ReadFailure(c.input, failure, err);
        return kExitFailed;
    }
    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;

    // The module's trackbars are the host's to register.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kPanelHostClass;
    RegisterClassA(&wc);

    Host host;
    host.module = &module;
    host.preview = Reduced(picture);
    g_host = &host;
    const std::string title = "Scrivelle - " + c.input;
    // Without WS_CLIPCHILDREN: the panel paints no background of its own,
    // so the host's shows through it.
    host.window = CreateWindowExW(0, WideFromUtf8(kPanelHostClass).c_str(),
                                WideFromUtf8(title).c_str(),
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                                CW_USEDEFAULT, CW_USEDEFAULT, 600, 400, nullptr, nullptr, instance,
                                nullptr);
    DialogFont font = HostDialogFont();
    // An empty parameter text goes as null, leaving the start values to the module.
    const bool begun = host.window &&
                       BeginParmsPhase(module, &host.phase, host.window, font.handle, font.face,
                                       font.points, 1, c.parms.empty() ? nullptr : c.parms.c_str());
    if (!begun) {
        // As in Finish, the phase ends before its parent window goes; the font is deleted after
        // both, since the panel was given it.
        EndParmsPhase(module, &host.phase);
        if (host.window) DestroyWindow(host.window);
        DeleteObject(font.handle);
        g_host = nullptr;
        err << "scrivelle: error: the module could not show its panel\n";
        return kExitFailed;
    }
    host.panel = FindWindowExA(host.window, nullptr, MAKEINTATOM(0x8002), nullptr);
    RECT panelRect{0, 0, 0, 0};
    if (host.panel) GetWindowRect(host.panel, &panelRect);
    const int panelWidth = panelRect.right - panelRect.left;
    const int panelHeight = panelRect.bottom - panelRect.top;
    // The preview stands right of the panel with the buttons under it. With a 200x180 panel and a
    // 320x240 preview, `left` is 208, the preview spans 208 to 528 and 8 to 248, the buttons start
    // at 256, and the client area is 536 wide and max(180, 256 + 23 + 8) = 287 high. Cancel then
    // sits at 536 - 83 = 453 and ends level with the preview at 528.
    const int left = panelWidth + kGap;
    host.previewRect = {left, kGap, left + host.preview.width, kGap + host.preview.height};
    const int buttonsTop = host.previewRect.bottom + kGap;
    const int clientWidth = host.previewRect.right + kGap;
    const int clientHeight = std::max(panelHeight, buttonsTop + kButtonHeight + kGap);
    const struct {
        int id;
        const char* text;
        int x;
    } buttons[] = {{IDOK, "OK", clientWidth - 2 * (kButtonWidth + kGap)},
                   {IDCANCEL, "Cancel", clientWidth - (kButtonWidth + kGap)}};
    for (const auto& b : buttons) {
        HWND button = CreateWindowA("Button", b.text,
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                                        (b.id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                                    b.x, buttonsTop, kButtonWidth, kButtonHeight, host.window,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), instance,
                                    nullptr);
        SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(font.handle), FALSE);
    }
    // Turns the wanted client size into an outer size; the styles must match those the window was
    // created with. The 600x400 given there was provisional, until the panel could be measured.
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRect(&frame, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, FALSE);
    SetWindowPos(host.window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    // Rendered before the window is shown, so the first paint has a picture.
    RefreshPreview(&host);
    SetTimer(host.window, kPollTimer, kPollMilliseconds, nullptr);
    ShowWindow(host.window, SW_SHOW);
    UpdateWindow(host.window);

    MSG message;
    // Zero is the quit message and -1 an error; both end the loop.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        // The panel is a modeless dialog: its keyboard interface runs
        // through IsDialogMessage.
        if (host.panel && IsDialogMessageA(host.panel, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    EndParmsPhase(module, &host.phase);
    DeleteObject(font.handle);
    g_host = nullptr;

    // Cancelling is reported as a failure, so a script can tell from the exit code that no file
    // was written.
    if (!host.accepted) {
        err << "scrivelle: the panel was cancelled: " << c.output << " was not written\n";
        return kExitFailed;
    }
    Picture result;
    // The full-size picture is rendered here for the first time; the preview worked on the reduced
    // copy.
    if (!RenderWith(module, picture, host.acceptedText, &result)) {
        err << "scrivelle: error: the module refused the parameters \"" << host.acceptedText
            << "\"\n";
        return kExitFailed;
    }
    std::vector<uint8_t> png;
    if (!EncodePng(result, &png)) {
        err << "scrivelle: error: cannot encode the picture as PNG\n";
        return kExitFailed;
    }
    std::string error;
    if (!WriteFileReplacing(c.output, png, &error)) {
        err << "scrivelle: error: cannot write " << c.output << ": " << error << "\n";
        return kExitFailed;
    }
    // As render prints the parameters it used.
    out << "--parms \"" << host.acceptedText << "\"\n";
    return kExitOk;
}

#endif

}  // namespace
