// `scrivelle panel IN OUT` as a person uses it: the host window comes up,
// the keyboard moves through it, the preview is looked at and dragged, and
// OK, Cancel or the close box ends it. The command runs in this process; a
// thread timer does the person's part, one step a tick, from inside the
// command's own message loop, so keys go the way a person's keys go: through
// the input queue and the dialog manager.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/frame_pictures.h"
#include "resources/resource.h"
#include "cli/cli.h"
#include "cli/panel.h"
#include "cli/panel_window.h"
#include "pictures/pictures.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Scrivelle(const std::vector<std::string>& args, std::string* out, std::string* err) {
    std::vector<const char*> argv{"scrivelle"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    const int code = ScrivelleMain(static_cast<int>(argv.size()), argv.data(), o, e);
    *out = o.str();
    *err = e.str();
    return code;
}

// The host window of this thread: tests of other processes may show theirs
// on the same display at the same time.
BOOL CALLBACK TakeHostWindow(HWND window, LPARAM out) {
    char cls[64];
    GetClassNameA(window, cls, sizeof cls);
    if (lstrcmpA(cls, kPanelHostClass) != 0) return TRUE;
    *reinterpret_cast<HWND*>(out) = window;
    return FALSE;
}
HWND OwnHostWindow() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), TakeHostWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// --- the person --------------------------------------------------------------

struct Window {
    HWND host = nullptr;
    HWND panel = nullptr;
    HWND Item(int id) const { return GetDlgItem(host, id); }
    HWND PanelItem(int id) const { return GetDlgItem(panel, id); }
};

// One thing the person does; true when done, false to be asked again at the
// next tick (waiting for the window to show something).
using Step = std::function<bool(const Window&)>;

std::vector<Step> g_steps;
size_t g_nextStep = 0;
bool g_seen = false;
DWORD g_deadline = 0;

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    Window w;
    w.host = OwnHostWindow();
    if (!w.host) return;
    g_seen = true;
    w.panel = FindWindowExA(w.host, nullptr, MAKEINTATOM(0x8002), nullptr);
    if (GetTickCount() > g_deadline) {
        ADD_FAILURE() << "step " << g_nextStep << " never finished";
        g_nextStep = g_steps.size();
        PostMessageA(w.host, WM_CLOSE, 0, 0);
        return;
    }
    if (g_nextStep < g_steps.size() && g_steps[g_nextStep](w)) ++g_nextStep;
}

// Keys as the keyboard gives them, into the input queue of the window that
// is in front.
void Key(WORD key, bool shift = false) {
    std::vector<INPUT> inputs;
    const auto add = [&inputs](WORD vk, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, 0));
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    };
    if (shift) add(VK_SHIFT, false);
    add(key, false);
    add(key, true);
    if (shift) add(VK_SHIFT, true);
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

Step Press(WORD key, bool shift = false) {
    return [key, shift](const Window&) {
        Key(key, shift);
        return true;
    };
}

Step Expect(std::function<void(const Window&)> check) {
    return [check](const Window& w) {
        check(w);
        return true;
    };
}

// Waits until `ready` holds.
Step Until(std::function<bool(const Window&)> ready) { return ready; }

Step Click(int id) {
    return [id](const Window& w) {
        SendMessageA(w.Item(id), BM_CLICK, 0, 0);
        return true;
    };
}

Step Focus(std::function<HWND(const Window&)> control) {
    return [control](const Window& w) {
        SendMessageA(w.host, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control(w)), TRUE);
        return true;
    };
}

std::string ClassOf(HWND window) {
    char cls[64] = "";
    GetClassNameA(window, cls, sizeof cls);
    return cls;
}

// The controls of the host window and the panel, by name, for messages.
std::string NameOf(const Window& w, HWND control) {
    const struct {
        bool panel;
        int id;
        const char* name;
    } names[] = {
        {true, IDC_TITLE, "title"},        {true, IDC_HORZ, "horizontal"},
        {true, IDC_DIAG_UP, "rising"},     {true, IDC_VERT, "vertical"},
        {true, IDC_DIAG_DOWN, "falling"},  {true, IDC_LENGTH, "length"},
        {true, IDC_BRIGHT, "brightness"},  {false, kPanelZoomId, "zoom"},
        {false, IDOK, "OK"},               {false, IDCANCEL, "Cancel"},
    };
    for (const auto& n : names)
        if (control && control == (n.panel ? w.PanelItem(n.id) : w.Item(n.id))) return n.name;
    return control ? "a " + ClassOf(control) : "nothing";
}

// --- pictures -----------------------------------------------------------------

// A picture as 0xRRGGBB pixels.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb[size_t(y) * width + x]; }
};

Pixels PixelsOf(const Picture& p) {
    Pixels out{p.width, p.height, std::vector<uint32_t>(size_t(p.width) * p.height)};
    for (size_t i = 0; i < out.rgb.size(); ++i) {
        const uint8_t* px = &p.pixels[i * p.channels];
        out.rgb[i] = p.IsGray() ? uint32_t(px[0]) * 0x010101u
                                : uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
    }
    return out;
}

Pixels ReadPicture(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    Picture picture;
    EXPECT_TRUE(ReadFileBytes(path, &bytes, &error) && DecodePicture(bytes, &picture, &error)) << error;
    return PixelsOf(picture);
}

// What a window's client area shows on the screen now.
Pixels Capture(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    Pixels out{client.right, client.bottom, {}};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = out.width;
    info.bmiHeader.biHeight = -out.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(window);
    HDC memory = CreateCompatibleDC(dc);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, out.width, out.height, dc, 0, 0, SRCCOPY);
    GdiFlush();
    const uint32_t* p = static_cast<const uint32_t*>(bits);
    out.rgb.assign(p, p + size_t(out.width) * out.height);
    for (uint32_t& v : out.rgb) v &= 0xFFFFFF;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, dc);
    return out;
}

// What the screen shows of `box` (client coordinates of `window`), through
// the window's own device context.
Pixels CaptureBox(HWND window, const RECT& box) {
    const Pixels all = Capture(window);
    Pixels out{box.right - box.left, box.bottom - box.top, {}};
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x)
            out.rgb.push_back(x >= 0 && y >= 0 && x < all.width && y < all.height ? all.At(x, y) : 0xFF000000u);
    return out;
}

// A control's box in its parent's client coordinates.
RECT BoxIn(HWND parent, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Pixels of `shown` that differ from `picture` seen at `zoom`: shown's
// pixel (x, y) is picture's (left + x / zoom, top + y / zoom).
int Differences(const Pixels& shown, const Pixels& picture, int left, int top, int zoom) {
    int differ = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x)
            differ += shown.At(x, y) != picture.At(left + x / zoom, top + y / zoom);
    return differ;
}

// The 1:1 view of a picture larger than the area shows its middle.
int CentredOrigin(int picture, int area) { return (picture - area) / 2; }

uint32_t SysRgb(int index) {
    const COLORREF c = GetSysColor(index);
    return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}


// The mean of `picture`'s gray over the area that output pixel (x, y) of a
// width x height reduction covers, weighting pixels cut by its edges by the
// part inside.
double AreaMean(const Pixels& picture, int width, int height, int x, int y, int channel) {
    const double x0 = double(x) * picture.width / width, x1 = double(x + 1) * picture.width / width;
    const double y0 = double(y) * picture.height / height, y1 = double(y + 1) * picture.height / height;
    double sum = 0;
    for (int py = int(y0); py < picture.height && py < y1; ++py) {
        const double wy = std::min<double>(py + 1, y1) - std::max<double>(py, y0);
        for (int px = int(x0); px < picture.width && px < x1; ++px) {
            const double wx = std::min<double>(px + 1, x1) - std::max<double>(px, x0);
            sum += wx * wy * ((picture.At(px, py) >> (8 * channel)) & 0xFF);
        }
    }
    return sum / ((x1 - x0) * (y1 - y0));
}

// --- the fixture ------------------------------------------------------------------

class PanelCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        base = std::string(dir) + "scrivelle-panel-" + std::to_string(GetCurrentProcessId());
        input = base + "-in.png";
        output = base + "-out.png";
        again = base + "-again.png";
        MakeInput("96x64");
        std::remove(output.c_str());
    }
    void TearDown() override {
        for (const std::string& path : {input, output, again}) std::remove(path.c_str());
    }
    void MakeInput(const std::string& size) {
        std::string out, err;
        ASSERT_EQ(Scrivelle({"sample", input, "--size", size}, &out, &err), kExitOk) << err;
    }
    // Runs the panel command with `steps`, which must end the window.
    int RunPanel(std::vector<Step> steps, std::string* out, std::string* err,
                 const std::string& parms = "2 15.000 50 7", DWORD seconds = 60) {
        g_steps = std::move(steps);
        g_nextStep = 0;
        g_seen = false;
        g_deadline = GetTickCount() + seconds * 1000;
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
        const int code = Scrivelle({"panel", input, output, "--parms", parms}, out, err);
        KillTimer(nullptr, timer);
        EXPECT_EQ(g_nextStep, g_steps.size()) << "the window ended before the person was done";
        return code;
    }
    // The picture render makes with `parms`.
    Pixels Rendered(const std::string& parms) {
        std::string out, err;
        EXPECT_EQ(Scrivelle({"render", input, again, "--parms", parms, "--quiet"}, &out, &err), kExitOk)
            << err;
        return ReadPicture(again);
    }
    std::string base, input, output, again;
    std::string out_, err_;
};

// OK: the picture and the text are those of render with the same text.
TEST_F(PanelCommandTest, OkWritesWhatRenderWritesWithThePrintedText) {
    std::string out, err;
    const auto slider = [](int id) {
        return [id](const Window& w) {
            HWND control = w.PanelItem(id);
            SetFocus(control);
            SendMessageA(control, WM_KEYDOWN, id == IDC_LENGTH ? VK_LEFT : VK_END, 1);
            SendMessageA(control, WM_KEYUP, id == IDC_LENGTH ? VK_LEFT : VK_END, 0xC0000001);
            return true;
        };
    };
    const int code =
        RunPanel({slider(IDC_LENGTH), slider(IDC_LENGTH), slider(IDC_BRIGHT), Click(IDOK)}, &out, &err);
    ASSERT_EQ(code, kExitOk) << err;
    EXPECT_EQ(out, "--parms \"2 13.000 100 7\"\n");
    std::string renderOut;
    ASSERT_EQ(Scrivelle({"render", input, again, "--parms", "2 13.000 100 7", "--quiet"}, &renderOut, &err),
              kExitOk)
        << err;
    EXPECT_EQ(renderOut, out);
    const std::string written = ReadAll(output);
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written, ReadAll(again));
}

TEST_F(PanelCommandTest, CancelAndCloseWriteNothing) {
    const struct {
        const char* how;
        Step step;
    } ways[] = {
        {"Cancel", Click(IDCANCEL)},
        {"close box", Expect([](const Window& w) { PostMessageA(w.host, WM_CLOSE, 0, 0); })},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        {
            std::ofstream keep(output, std::ios::binary);
            keep << "kept";
        }
        std::string out, err;
        EXPECT_EQ(RunPanel({way.step}, &out, &err), kExitFailed);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find("was not written"), std::string::npos) << err;
        EXPECT_EQ(ReadAll(output), "kept");
        EXPECT_EQ(OwnHostWindow(), nullptr);
    }
}

// From the chosen direction's button (horizontal here) Tab goes through the
// panel's controls, the zoom choice, OK and Cancel and round again, and
// Shift+Tab goes back the same way.
TEST_F(PanelCommandTest, TabAndShiftTabGoThroughEveryControl) {
    const std::vector<std::string> order = {"horizontal", "rising", "vertical", "falling", "length",
                                            "brightness", "zoom",   "OK",       "Cancel",  "title"};
    std::vector<std::string> forward, backward;
    std::string first;
    std::vector<Step> steps;
    steps.push_back(Until([](const Window& w) { return IsWindowVisible(w.host) && GetFocus(); }));
    steps.push_back(Expect([&first](const Window& w) { first = NameOf(w, GetFocus()); }));
    for (size_t i = 0; i < order.size(); ++i) {
        steps.push_back(Press(VK_TAB));
        steps.push_back(Expect([&forward](const Window& w) { forward.push_back(NameOf(w, GetFocus())); }));
    }
    for (size_t i = 0; i < order.size(); ++i) {
        steps.push_back(Press(VK_TAB, true));
        steps.push_back(Expect([&backward](const Window& w) { backward.push_back(NameOf(w, GetFocus())); }));
    }
    steps.push_back(Press(VK_ESCAPE));
    std::string out, err;
    EXPECT_EQ(RunPanel(steps, &out, &err), kExitFailed) << err;
    EXPECT_EQ(first, "horizontal");
    std::vector<std::string> wantForward(order.begin() + 1, order.end());
    wantForward.push_back(order.front());
    EXPECT_EQ(forward, wantForward);
    // From the first direction button back: the title, Cancel, OK, ...
    EXPECT_EQ(backward, std::vector<std::string>(order.rbegin(), order.rend()));
}

// The focus starts on the chosen direction's button, the only one that
// looks pressed, whichever it is.
TEST_F(PanelCommandTest, FocusStartsOnTheChosenDirection) {
    const struct {
        const char* parms;
        const char* focus;
    } cases[] = {{"0 15.000 50 7", "rising"},
                 {"1 15.000 50 7", "falling"},
                 {"2 15.000 50 7", "horizontal"},
                 {"3 15.000 50 7", "vertical"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parms);
        std::string first, out, err;
        RunPanel({Until([](const Window& w) { return IsWindowVisible(w.host) && GetFocus(); }),
                  Expect([&first](const Window& w) { first = NameOf(w, GetFocus()); }), Press(VK_ESCAPE)},
                 &out, &err, c.parms);
        EXPECT_EQ(first, c.focus);
    }
}

// Enter is OK and Esc is Cancel wherever the focus is, but for a push
// button with the focus, which takes Enter as its own click.
TEST_F(PanelCommandTest, EnterIsOkAndEscIsCancelFromEveryControl) {
    const struct {
        const char* focus;
        std::function<HWND(const Window&)> control;
        WORD key;
        int exitCode;
    } cases[] = {
        {"horizontal", [](const Window& w) { return w.PanelItem(IDC_HORZ); }, VK_RETURN, kExitOk},
        {"falling", [](const Window& w) { return w.PanelItem(IDC_DIAG_DOWN); }, VK_RETURN, kExitOk},
        {"length", [](const Window& w) { return w.PanelItem(IDC_LENGTH); }, VK_RETURN, kExitOk},
        {"brightness", [](const Window& w) { return w.PanelItem(IDC_BRIGHT); }, VK_ESCAPE, kExitFailed},
        {"zoom", [](const Window& w) { return w.Item(kPanelZoomId); }, VK_RETURN, kExitOk},
        {"zoom", [](const Window& w) { return w.Item(kPanelZoomId); }, VK_ESCAPE, kExitFailed},
        {"OK", [](const Window& w) { return w.Item(IDOK); }, VK_ESCAPE, kExitFailed},
        {"Cancel", [](const Window& w) { return w.Item(IDCANCEL); }, VK_RETURN, kExitFailed},
        {"horizontal", [](const Window& w) { return w.PanelItem(IDC_HORZ); }, VK_ESCAPE, kExitFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.focus) + (c.key == VK_RETURN ? " Enter" : " Esc"));
        std::remove(output.c_str());
        std::string focused, out, err;
        const int code = RunPanel({Until([](const Window& w) { return IsWindowVisible(w.host) != 0; }),
                                   Focus(c.control),
                                   Expect([&focused](const Window& w) { focused = NameOf(w, GetFocus()); }),
                                   Press(c.key)},
                                  &out, &err);
        EXPECT_EQ(focused, c.focus);
        EXPECT_EQ(code, c.exitCode) << err;
        EXPECT_EQ(!ReadAll(output).empty(), c.exitCode == kExitOk);
    }
}

// A box of this thread other than the host window: the panel's help.
BOOL CALLBACK TakeHelpBox(HWND window, LPARAM out) {
    char caption[64] = "";
    GetWindowTextA(window, caption, sizeof caption);
    if (ClassOf(window) != "#32770" || lstrcmpA(caption, "Scrivelle") != 0 || !IsWindowVisible(window))
        return TRUE;
    *reinterpret_cast<HWND*>(out) = window;
    return FALSE;
}
HWND OwnHelpBox() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), TakeHelpBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Enter on the panel's title button is that button's click: the help box,
// and the window stays open with the focus back on the button.
TEST_F(PanelCommandTest, EnterOnTheTitleButtonOpensTheHelp) {
    bool helped = false;
    std::string focusAfter;
    std::string out, err;
    const int code = RunPanel(
        {Until([](const Window& w) { return IsWindowVisible(w.host) != 0; }),
         Focus([](const Window& w) { return w.PanelItem(IDC_TITLE); }), Press(VK_RETURN),
         [&helped](const Window&) {
             HWND box = OwnHelpBox();
             if (!box) return false;
             helped = true;
             PostMessageA(box, WM_COMMAND, IDOK, 0);
             return true;
         },
         Until([](const Window&) { return OwnHelpBox() == nullptr; }),
         Expect([&focusAfter](const Window& w) { focusAfter = NameOf(w, GetFocus()); }), Press(VK_ESCAPE)},
        &out, &err);
    EXPECT_TRUE(helped);
    EXPECT_EQ(focusAfter, "title");
    EXPECT_EQ(code, kExitFailed) << err;
}

// A choice made with the keyboard alone: Space on a direction button, the
// arrows on the sliders, Enter.
TEST_F(PanelCommandTest, KeyboardAloneChoosesAndConfirms) {
    std::string out, err;
    const int code = RunPanel({Until([](const Window& w) { return GetFocus() == w.PanelItem(IDC_HORZ); }),
                               Press(VK_TAB), Press(VK_TAB), Press(VK_SPACE),  // vertical
                               Press(VK_TAB), Press(VK_TAB), Press(VK_LEFT),   // length 14
                               Press(VK_TAB), Press(VK_HOME),                  // brightness 0
                               Press(VK_RETURN)},
                              &out, &err);
    ASSERT_EQ(code, kExitOk) << err;
    EXPECT_EQ(out, "--parms \"3 14.000 0 7\"\n");
}

// The boxes of the panel, the preview and the buttons, in the host's client
// coordinates, never meet and lie inside the client area, whatever the
// picture and however the window is sized.
TEST_F(PanelCommandTest, LayoutHoldsAtAnyPictureAndWindowSize) {
    const struct {
        const char* picture;
        int growX, growY;  // the window made this much larger (negative: smaller)
    } cases[] = {
        {"64x48", 0, 0}, {"4000x200", 0, 0}, {"200x4000", 0, 0}, {"64x48", 300, 200}, {"64x48", -200, -150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + " grown by " + std::to_string(c.growX) + "," +
                     std::to_string(c.growY));
        MakeInput(c.picture);
        SIZE before{}, after{}, previewBefore{}, previewAfter{};
        const auto check = [](const Window& w) {
            const struct {
                const char* name;
                HWND window;
            } parts[] = {{"panel", w.panel},        {"preview", w.Item(kPanelPreviewId)},
                         {"zoom", w.Item(kPanelZoomId)}, {"OK", w.Item(IDOK)},
                         {"Cancel", w.Item(IDCANCEL)}};
            RECT client;
            GetClientRect(w.host, &client);
            RECT boxes[5];
            for (int i = 0; i < 5; ++i) {
                ASSERT_NE(parts[i].window, nullptr) << parts[i].name;
                RECT r;
                GetWindowRect(parts[i].window, &r);
                MapWindowPoints(nullptr, w.host, reinterpret_cast<POINT*>(&r), 2);
                if (parts[i].window == w.Item(kPanelZoomId)) {
                    // A closed drop-down list: only its field shows.
                    COMBOBOXINFO info{sizeof info};
                    GetComboBoxInfo(parts[i].window, &info);
                    r.bottom = r.top + info.rcItem.bottom + info.rcItem.top;
                }
                boxes[i] = r;
                EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
                    << parts[i].name << " leaves the client area";
                EXPECT_TRUE(IsWindowVisible(parts[i].window)) << parts[i].name;
            }
            for (int i = 0; i < 5; ++i)
                for (int j = i + 1; j < 5; ++j) {
                    RECT meet;
                    EXPECT_FALSE(IntersectRect(&meet, &boxes[i], &boxes[j]))
                        << parts[i].name << " meets " << parts[j].name;
                }
        };
        const auto sizes = [](SIZE* window, SIZE* preview) {
            return [window, preview](const Window& w) {
                RECT r;
                GetWindowRect(w.host, &r);
                *window = {r.right - r.left, r.bottom - r.top};
                GetClientRect(w.Item(kPanelPreviewId), &r);
                *preview = {r.right, r.bottom};
            };
        };
        std::string out, err;
        RunPanel({Until([](const Window& w) { return IsWindowVisible(w.host) != 0; }), Expect(check),
                  Expect(sizes(&before, &previewBefore)),
                  Expect([&c, &before](const Window& w) {
                      SetWindowPos(w.host, nullptr, 0, 0, before.cx + c.growX, before.cy + c.growY,
                                   SWP_NOMOVE | SWP_NOZORDER);
                  }),
                  Expect(check), Expect(sizes(&after, &previewAfter)), Click(IDCANCEL)},
                 &out, &err);
        // The preview area has one size whatever the picture, and grows
        // with the window; the window does not shrink below where it began.
        EXPECT_GE(previewBefore.cx, 320);
        EXPECT_GE(previewBefore.cy, 180);
        EXPECT_EQ(after.cx, before.cx + std::max(0, c.growX));
        EXPECT_EQ(after.cy, before.cy + std::max(0, c.growY));
        EXPECT_EQ(previewAfter.cx, previewBefore.cx + std::max(0, c.growX));
        EXPECT_EQ(previewAfter.cy, previewBefore.cy + std::max(0, c.growY));
    }
}

// The parts of the host window that a resize moves, as the screen shows
// them: client boxes of the host's own controls.
struct MovedParts {
    RECT zoomLabel, ok, cancel;
};
MovedParts MovedPartsOf(const Window& w) {
    HWND label = nullptr;
    for (HWND c = GetWindow(w.host, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (ClassOf(c) == "Static") label = c;
    return {BoxIn(w.host, label), BoxIn(w.host, w.Item(IDOK)), BoxIn(w.host, w.Item(IDCANCEL))};
}

// After a resize, a maximize and a restore, the zoom label, OK and Cancel
// are painted where they now are, pixel for pixel as at first; back at the
// first size the whole window is as it was, with nothing left behind where
// the controls had been.
TEST_F(PanelCommandTest, ResizeMaximizeAndRestoreRepaintEveryControl) {
    MakeInput("320x240");
    struct Seen {
        Pixels label, ok, cancel;
    };
    const auto see = [](const Window& w) {
        const MovedParts p = MovedPartsOf(w);
        return Seen{CaptureBox(w.host, p.zoomLabel), CaptureBox(w.host, p.ok), CaptureBox(w.host, p.cancel)};
    };
    Seen first;
    Pixels whole;
    SIZE size{};
    std::vector<std::pair<std::string, Seen>> after;
    const auto wait = Until([n = 0](const Window&) mutable { return ++n % 6 == 0; });
    const auto record = [&](const char* name) {
        return Expect([&after, see, name](const Window& w) { after.push_back({name, see(w)}); });
    };
    std::vector<Step> steps = {
        Until([](const Window& w) { return IsWindowVisible(w.host) != 0; }), wait,
        Expect([&](const Window& w) {
            first = see(w);
            whole = Capture(w.host);
            RECT r;
            GetWindowRect(w.host, &r);
            size = {r.right - r.left, r.bottom - r.top};
        }),
        Expect([&size](const Window& w) {
            SetWindowPos(w.host, nullptr, 0, 0, size.cx + 230, size.cy + 170, SWP_NOMOVE | SWP_NOZORDER);
        }),
        wait, record("resized"),
        Expect([](const Window& w) { ShowWindow(w.host, SW_MAXIMIZE); }), wait, record("maximized"),
        Expect([](const Window& w) { ShowWindow(w.host, SW_RESTORE); }), wait, record("restored"),
        Expect([&size](const Window& w) {
            SetWindowPos(w.host, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        }),
        wait,
        Expect([&whole](const Window& w) {
            const Pixels now = Capture(w.host);
            ASSERT_EQ(now.width, whole.width);
            ASSERT_EQ(now.height, whole.height);
            int differ = 0;
            for (size_t i = 0; i < now.rgb.size(); ++i) differ += now.rgb[i] != whole.rgb[i];
            EXPECT_EQ(differ, 0) << "pixels differ from the window as it first was";
        }),
        Click(IDCANCEL)};
    std::string out, err;
    RunPanel(steps, &out, &err);
    ASSERT_EQ(after.size(), 3u);
    for (const auto& [name, seen] : after) {
        SCOPED_TRACE(name);
        EXPECT_EQ(seen.label.rgb, first.label.rgb) << "the zoom label";
        EXPECT_EQ(seen.ok.rgb, first.ok.rgb) << "OK";
        EXPECT_EQ(seen.cancel.rgb, first.cancel.rgb) << "Cancel";
    }
}

// However small the window is made, even past the minimum it asks for (as
// a window manager under Wine may make it, which hears of no minimum), its
// parts keep the places of the smallest layout: cut off at the window's
// edge, never squeezed over one another.
TEST_F(PanelCommandTest, NeverLaysOutBelowItsMinimum) {
    const struct {
        const char* how;
        UINT flags;
    } ways[] = {{"asked", 0}, {"forced past the minimum", SWP_NOSENDCHANGING}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        MovedParts before{}, small{};
        RECT preview{}, previewSmall{};
        RunPanel({Until([](const Window& w) { return IsWindowVisible(w.host) != 0; }),
                  Expect([&](const Window& w) {
                      before = MovedPartsOf(w);
                      preview = BoxIn(w.host, w.Item(kPanelPreviewId));
                  }),
                  Expect([&way](const Window& w) {
                      SetWindowPos(w.host, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER | way.flags);
                  }),
                  Expect([&](const Window& w) {
                      small = MovedPartsOf(w);
                      previewSmall = BoxIn(w.host, w.Item(kPanelPreviewId));
                  }),
                  Click(IDCANCEL)},
                 &out_, &err_);
        EXPECT_TRUE(EqualRect(&small.zoomLabel, &before.zoomLabel));
        EXPECT_TRUE(EqualRect(&small.ok, &before.ok));
        EXPECT_TRUE(EqualRect(&small.cancel, &before.cancel));
        EXPECT_TRUE(EqualRect(&previewSmall, &preview));
    }
}

// The output's name is checked before the window opens: a format render
// does not write is refused with render's message and exit code, and a
// folder that is not there with its own; no window comes up and nothing is
// written. A format render writes is written as render writes it.
TEST_F(PanelCommandTest, OutputNameIsCheckedFirstAndItsFormatWritten) {
    const std::string missing = base + "-no-such-folder\\out.png";
    const struct {
        std::string output;
        int exitCode;
        const char* message;  // part of the message, or null for none
    } refused[] = {
        {base + "-out.txt", kExitUsage, "cannot tell which picture format to write"},
        {base + "-out", kExitUsage, "cannot tell which picture format to write"},
        {missing, kExitFailed, "does not exist or is not a folder"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.output);
        std::string out, err;
        g_steps.clear();
        g_nextStep = 0;
        g_seen = false;
        g_deadline = GetTickCount() + 60000;
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
        const int code = Scrivelle({"panel", input, c.output, "--parms", "2 15.000 50 7"}, &out, &err);
        KillTimer(nullptr, timer);
        EXPECT_EQ(code, c.exitCode) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(g_seen) << "a window came up";
        EXPECT_EQ(ReadAll(c.output), "");
        if (c.exitCode == kExitUsage) {
            std::string renderOut, renderErr;
            EXPECT_EQ(Scrivelle({"render", input, c.output, "--parms", "2 15.000 50 7", "--quiet"}, &renderOut,
                                &renderErr),
                      kExitUsage);
            EXPECT_EQ(err, renderErr);
        }
    }
    for (const char* extension : {".jpg", ".bmp"}) {
        SCOPED_TRACE(extension);
        const std::string panelOut = base + "-panel" + extension, renderOut = base + "-render" + extension;
        output = panelOut;
        std::string out, err, renderPrinted;
        ASSERT_EQ(RunPanel({Click(IDOK)}, &out, &err), kExitOk) << err;
        ASSERT_EQ(Scrivelle({"render", input, renderOut, "--parms", "2 15.000 50 7", "--quiet"}, &renderPrinted,
                            &err),
                  kExitOk)
            << err;
        EXPECT_EQ(out, renderPrinted);
        const std::string written = ReadAll(panelOut);
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(written == ReadAll(renderOut)) << "the panel's " << extension << " is not render's";
        std::remove(panelOut.c_str());
        std::remove(renderOut.c_str());
    }
}

// At 1:1 the preview shows the middle of the full render, pixel for pixel,
// and dragging it shows the region the drag moved to; at 2:1 each pixel
// of the render is two by two.
TEST_F(PanelCommandTest, ActualSizePreviewIsTheFullRenderPixelForPixel) {
    MakeInput("640x480");
    const std::string parms = "1 12.000 40 3";
    const Pixels full = Rendered(parms);
    ASSERT_EQ(full.width, 640);
    int area = 0, differ = -1, draggedDiffer = -1, doubleDiffer = -1;
    int left = 0, top = 0;
    std::vector<Step> steps = {
        Until([](const Window& w) { return IsWindowVisible(w.host) != 0; }),
        Expect([&](const Window& w) {
            const Pixels shown = Capture(w.Item(kPanelPreviewId));
            area = shown.width * shown.height;
            left = CentredOrigin(640, shown.width);
            top = CentredOrigin(480, shown.height);
        }),
        [&](const Window& w) {
            differ = Differences(Capture(w.Item(kPanelPreviewId)), full, left, top, 1);
            return differ == 0;
        },
        // A drag of 60 to the left and 30 up shows what lay 60 and 30 further on.
        Expect([](const Window& w) {
            HWND preview = w.Item(kPanelPreviewId);
            SendMessageA(preview, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 150));
            SendMessageA(preview, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(170, 135));
            SendMessageA(preview, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(140, 120));
            SendMessageA(preview, WM_LBUTTONUP, 0, MAKELPARAM(140, 120));
        }),
        [&](const Window& w) {
            draggedDiffer = Differences(Capture(w.Item(kPanelPreviewId)), full, left + 60, top + 30, 1);
            return draggedDiffer == 0;
        },
        // 2:1 from the keyboard: the zoom choice's next entry. The middle
        // stays where it was.
        Focus([](const Window& w) { return w.Item(kPanelZoomId); }),
        Press(VK_DOWN),
        [&](const Window& w) {
            const Pixels shown = Capture(w.Item(kPanelPreviewId));
            const int cx = left + 60 + shown.width / 2, cy = top + 30 + shown.height / 2;
            doubleDiffer = Differences(shown, full, cx - shown.width / 4, cy - shown.height / 4, 2);
            return doubleDiffer == 0;
        },
        Click(IDCANCEL),
    };
    std::string out, err;
    RunPanel(steps, &out, &err, parms);
    EXPECT_GE(area, 320 * 180);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(draggedDiffer, 0);
    EXPECT_EQ(doubleDiffer, 0);
}

// The box of the picture in a view: the pixels that are not the preview
// area's background.
RECT PictureBox(const Pixels& shown) {
    const uint32_t back = SysRgb(COLOR_APPWORKSPACE);
    RECT box{shown.width, shown.height, 0, 0};
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x)
            if (shown.At(x, y) != back) {
                box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box;
}

// The largest difference between the view's picture box and an exact area
// reduction of `full` to the box's size.
int ReductionError(const Pixels& shown, const Pixels& full, const RECT& box) {
    int worst = 0;
    const int width = box.right - box.left, height = box.bottom - box.top;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int got = (shown.At(box.left + x, box.top + y) >> (8 * c)) & 0xFF;
                worst = std::max(worst, std::abs(got - int(std::lround(AreaMean(full, width, height, x, y, c)))));
            }
    return worst;
}

// Fit shows the whole full render reduced by area averaging, in the middle
// of the preview area with its proportions kept, within one level of an
// exact reduction.
TEST_F(PanelCommandTest, FitPreviewIsTheFullRenderReduced) {
    MakeInput("1000x700");
    const std::string parms = "3 15.000 60 11";
    const Pixels full = Rendered(parms);
    Pixels shown;
    RECT box{};
    int worst = -1;
    std::vector<Step> steps = {
        Until([](const Window& w) { return IsWindowVisible(w.host) != 0; }),
        Focus([](const Window& w) { return w.Item(kPanelZoomId); }),
        Press(VK_UP),
        // Until the reduction is there: the box fills the width or the height.
        [&](const Window& w) {
            shown = Capture(w.Item(kPanelPreviewId));
            box = PictureBox(shown);
            const bool across = box.left == 0 && box.right == shown.width;
            const bool down = box.top == 0 && box.bottom == shown.height;
            if (!across && !down) return false;
            worst = ReductionError(shown, full, box);
            return worst <= 1;
        },
        Click(IDCANCEL),
    };
    std::string out, err;
    RunPanel(steps, &out, &err, parms);
    ASSERT_GT(shown.width, 0);
    const int width = box.right - box.left, height = box.bottom - box.top;
    if (width == shown.width)
        EXPECT_NEAR(height, width * 700.0 / 1000.0, 1.0);
    else
        EXPECT_NEAR(width, height * 1000.0 / 700.0, 1.0);
    EXPECT_NEAR(box.left, (shown.width - width) / 2.0, 1.0);
    EXPECT_NEAR(box.top, (shown.height - height) / 2.0, 1.0);
    EXPECT_LE(worst, 1);
}

// On a 27-megapixel picture the window answers at once while the preview
// renders, a newer change replaces the render in progress, and the preview
// ends up showing the render of the last change.
TEST_F(PanelCommandTest, LargePictureStaysResponsiveAndShowsTheLastChange) {
    MakeInput("6000x4500");
    // The longest wait between two ticks of the person's timer: a window
    // whose thread renders would not see its timer for a second or more.
    DWORD lastTick = 0, slowest = 0;
    const Step tick = Expect([&](const Window&) {
        const DWORD now = GetTickCount();
        if (lastTick) slowest = std::max(slowest, now - lastTick);
        lastTick = now;
    });
    std::vector<Step> steps = {Until([](const Window& w) { return IsWindowVisible(w.host) != 0; }),
                               Focus([](const Window& w) { return w.PanelItem(IDC_LENGTH); })};
    // Three changes, each while the render of the one before is under way.
    for (int i = 0; i < 3; ++i) {
        steps.push_back(Press(VK_LEFT));
        for (int wait = 0; wait < 6; ++wait) steps.push_back(tick);
    }
    // Until the preview shows the middle of render's picture for the last text.
    const Pixels last = Rendered("2 12.000 50 7");
    ASSERT_EQ(last.width, 6000);
    int differ = -1;
    steps.push_back([&](const Window& w) {
        const Pixels shown = Capture(w.Item(kPanelPreviewId));
        differ = Differences(shown, last, CentredOrigin(6000, shown.width), CentredOrigin(4500, shown.height), 1);
        return differ == 0;
    });
    steps.push_back(Click(IDOK));
    std::string out, err;
    ASSERT_EQ(RunPanel(steps, &out, &err, "2 15.000 50 7", 100), kExitOk) << err;
    EXPECT_EQ(out, "--parms \"2 12.000 50 7\"\n");
    EXPECT_LT(slowest, 300u) << "the window did not answer while the preview rendered";
    EXPECT_EQ(differ, 0);
}

// A parameter text render refuses opens no window and writes nothing: exit
// code 2 with render's own message.
TEST_F(PanelCommandTest, RefusedParameterTextsOpenNoWindow) {
    for (const char* parms : {"abc", "9 500 300 1", "1-2 15 50 1", "0 0.4 50 1", "0 101 50 1", "", "2 15 -1 7",
                              "2 15 101 7", "2 15 1000 7"}) {
        SCOPED_TRACE(std::string("'") + parms + "'");
        std::string renderOut, renderErr;
        const int renderCode = Scrivelle({"render", input, again, "--parms", parms, "--quiet"}, &renderOut, &renderErr);
        EXPECT_NE(renderCode, kExitOk);
        std::string out, err;
        EXPECT_EQ(RunPanel({}, &out, &err, parms), kExitUsage);
        EXPECT_FALSE(g_seen) << "a window came up";
        EXPECT_EQ(err, renderErr);
        EXPECT_EQ(out, "");
        EXPECT_EQ(ReadAll(output), "");
    }
}

}  // namespace
