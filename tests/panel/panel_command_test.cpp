// `scrivelle panel IN OUT` as a person uses it: the host window comes up,
// the panel's controls are moved, and OK, Cancel or the close box ends it.
// The command runs in this process; a thread timer does the person's part
// from inside its message loop.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tools/scrivelle/cli.h"
#include "tools/scrivelle/panel.h"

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

// What the person does once the host window is up.
std::function<void(HWND host, HWND panel)> g_person;
bool g_done = false;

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

void CALLBACK Person(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND host = OwnHostWindow();
    if (!host || g_done) return;
    g_done = true;
    KillTimer(nullptr, timer);
    g_person(host, FindWindowExA(host, nullptr, MAKEINTATOM(0x8002), nullptr));
}

void Press(HWND control, WPARAM key) {
    SetFocus(control);
    SendMessageA(control, WM_KEYDOWN, key, 1);
    SendMessageA(control, WM_KEYUP, key, 0xC0000001);
}

class PanelCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        base = std::string(dir) + "scrivelle-panel-" + std::to_string(GetCurrentProcessId());
        input = base + "-in.png";
        output = base + "-out.png";
        std::string out, err;
        ASSERT_EQ(Scrivelle({"sample", input, "--size", "96x64"}, &out, &err), kExitOk) << err;
        std::remove(output.c_str());
        g_done = false;
    }
    void TearDown() override {
        std::remove(input.c_str());
        std::remove(output.c_str());
        std::remove((base + "-again.png").c_str());
    }
    int RunPanel(std::function<void(HWND, HWND)> person, std::string* out, std::string* err) {
        g_person = std::move(person);
        const UINT_PTR timer = SetTimer(nullptr, 0, 200, Person);
        const int code = Scrivelle({"panel", input, output, "--parms", "2 15.000 50 7"}, out, err);
        KillTimer(nullptr, timer);
        EXPECT_TRUE(g_done) << "the host window never came up";
        return code;
    }
    std::string base, input, output;
};

// OK: the picture and the text are those of render with the same text.
TEST_F(PanelCommandTest, OkWritesWhatRenderWritesWithThePrintedText) {
    std::string out, err;
    const int code = RunPanel(
        [](HWND host, HWND panel) {
            ASSERT_NE(panel, nullptr);
            Press(GetDlgItem(panel, IDC_LENGTH), VK_LEFT);
            Press(GetDlgItem(panel, IDC_LENGTH), VK_LEFT);
            Press(GetDlgItem(panel, IDC_BRIGHT), VK_END);
            SendMessageA(GetDlgItem(host, IDOK), BM_CLICK, 0, 0);
        },
        &out, &err);
    ASSERT_EQ(code, kExitOk) << err;
    EXPECT_EQ(out, "--parms \"2 13.000 100 7\"\n");
    const std::string again = base + "-again.png";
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
        std::function<void(HWND, HWND)> person;
    } ways[] = {
        {"Cancel", [](HWND host, HWND) { SendMessageA(GetDlgItem(host, IDCANCEL), BM_CLICK, 0, 0); }},
        {"close box", [](HWND host, HWND) { PostMessageA(host, WM_CLOSE, 0, 0); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        {
            std::ofstream keep(output, std::ios::binary);
            keep << "kept";
        }
        g_done = false;
        std::string out, err;
        EXPECT_EQ(RunPanel(way.person, &out, &err), kExitFailed);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find("was not written"), std::string::npos) << err;
        EXPECT_EQ(ReadAll(output), "kept");
        EXPECT_EQ(OwnHostWindow(), nullptr);
    }
}

}  // namespace
