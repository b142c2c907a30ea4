// A top-level test window that records what its children send it: every
// WM_COMMAND, and the control-colour messages, which it answers with a value
// the test chooses.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace paneltest {

struct Command {
    WORD id;
    WORD code;
    HWND control;
};

class ParentWindow {
public:
    explicit ParentWindow(bool visible = true) {
        window_ = CreateWindowExA(0, "paneltest_parent", "panel test",
                                  WS_CHILD | WS_CLIPCHILDREN | (visible ? WS_VISIBLE : 0), 0, 0,
                                  240, 160, Host(), nullptr, GetModuleHandleA(nullptr), nullptr);
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        Pump();
    }
    ~ParentWindow() {
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        Pump();
    }
    ParentWindow(const ParentWindow&) = delete;
    ParentWindow& operator=(const ParentWindow&) = delete;

    HWND window() const { return window_; }

    // Dispatches what is queued: posted messages and pending paints.
    static void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }

    // The WM_COMMANDs received, as letters: C for code 0 (clicked), D for
    // code 1 (double-click), ? for any other.
    std::string CommandLetters() const {
        std::string letters;
        for (const Command& c : commands) letters += c.code == 0 ? 'C' : c.code == 1 ? 'D' : '?';
        return letters;
    }

    std::vector<Command> commands;
    std::vector<UINT> ctlColorMessages;
    LRESULT ctlColorAnswer = 0;
    std::function<void(const Command&)> onCommand;

private:
    // One visible top-level window for the whole program, never destroyed:
    // without a window manager on the X server, Wine waits two seconds for
    // each visible top-level window that goes away. Test parents are its
    // children.
    static HWND Host() {
        static HWND host = [] {
            WNDCLASSA wc = {};
            wc.lpfnWndProc = Proc;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            wc.lpszClassName = "paneltest_parent";
            RegisterClassA(&wc);
            return CreateWindowExA(0, "paneltest_parent", "panel tests", WS_POPUP | WS_VISIBLE, 40,
                                   40, 240, 160, nullptr, nullptr, GetModuleHandleA(nullptr),
                                   nullptr);
        }();
        return host;
    }

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<ParentWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && message == WM_COMMAND) {
            Command c{LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)};
            self->commands.push_back(c);
            if (self->onCommand) self->onCommand(c);
            return 0;
        }
        if (self && message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
            self->ctlColorMessages.push_back(message);
            return self->ctlColorAnswer;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    HWND window_ = nullptr;
};

}  // namespace paneltest
