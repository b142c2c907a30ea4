// A host for the panel tests: scrivelle.dll loaded by name as the editor
// loads it, and the editor's windows: a top-level frame holding the host
// window that the panel is made in, with the host's dialog font.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>

#include "interface/fxapi.h"
#include "interface/fxrecords.h"
#include "interface/parms.h"
#include "tests/support/processes.h"

struct PanelModule {
    HMODULE dll = nullptr;
    decltype(&FXBeginParms) begin = nullptr;
    decltype(&FXEndParms) end = nullptr;
    decltype(&FXGetParms) getParms = nullptr;
    decltype(&DlgProc) dlgProc = nullptr;

    // Loads the DLL once per process; the trackbar class is the host's to
    // register.
    static PanelModule& Get() {
        static PanelModule module = [] {
            INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
            InitCommonControlsEx(&controls);
            PanelModule m;
            m.dll = LoadLibraryA("scrivelle.dll");
            if (m.dll) {
                m.begin = reinterpret_cast<decltype(&FXBeginParms)>(
                    reinterpret_cast<void*>(GetProcAddress(m.dll, "FXBeginParms")));
                m.end = reinterpret_cast<decltype(&FXEndParms)>(
                    reinterpret_cast<void*>(GetProcAddress(m.dll, "FXEndParms")));
                m.getParms = reinterpret_cast<decltype(&FXGetParms)>(
                    reinterpret_cast<void*>(GetProcAddress(m.dll, "FXGetParms")));
                m.dlgProc = reinterpret_cast<decltype(&DlgProc)>(
                    reinterpret_cast<void*>(GetProcAddress(m.dll, "DlgProc")));
            }
            return m;
        }();
        return module;
    }
    bool Ready() const { return dll && begin && end && getParms && dlgProc; }

    // The parameter text of the record's block, freed as a host frees it.
    std::string Text(FXParmsRec* record) const { return TakeParmsText(getParms(record)); }
};

// Owns the frame, the host window inside it and the font, and fills the record with them. Copying
// is disabled because the destructor destroys these handles.
class HostWindows {
public:
    HostWindows() {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
        wc.lpszClassName = "PanelTestWindow";
        // The class is never unregistered, so a later HostWindows finds it already there; the
        // failed registration is ignored and the existing class serves.
        RegisterClassA(&wc);
        frame = CreateWindowA("PanelTestWindow", "Editor", WS_OVERLAPPEDWINDOW, 20, 20, 500, 400,
                              nullptr, nullptr, wc.hInstance, nullptr);
        ShowWindow(frame, SW_SHOWNOACTIVATE);
        host = CreateWindowA("PanelTestWindow", "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 16, 12,
                             400, 300, frame, nullptr, wc.hInstance, nullptr);
        // A negative height asks for the character height without internal leading. At 96 dpi, 8
        // points give 8 * 96 / 72 = 10.67, which MulDiv rounds to 11.
        font = CreateFontA(-MulDiv(kPoints, Dpi(), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                           0, 0, 0, 0, kFace);
        // Clears the whole record first, so that fields not set below, such as parms, start at
        // zero.
        std::memset(&record, 0, sizeof record);
        record.hostWindow = host;
        record.unitsScale = 1;
        record.hostFont = font;
        std::strcpy(record.fontFace, kFace);
        record.fontPointSize = kPoints;
    }
    ~HostWindows() {
        // Destroying the frame also destroys the host and any panel in it, so no window is left
        // using the font when it is deleted.
        DestroyWindow(frame);
        DeleteObject(font);
    }
    HostWindows(const HostWindows&) = delete;
    HostWindows& operator=(const HostWindows&) = delete;

    static int Dpi() {
        HDC dc = GetDC(nullptr);
        const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
        return dpi;
    }
    // The panel is found as the first child of the host; null if there is none.
    HWND Panel() const { return GetWindow(host, GW_CHILD); }
    HWND Item(int id) const { return GetDlgItem(Panel(), id); }
    std::string ItemText(int id) const {
        // Texts longer than 63 characters are cut to fit.
        char text[64] = "";
        GetWindowTextA(Item(id), text, sizeof text);
        return text;
    }
    PenParms* Block() const { return record.parms; }

    static constexpr const char* kFace = "Tahoma";
    static constexpr uint16_t kPoints = 8;
    HWND frame = nullptr;
    HWND host = nullptr;
    HFONT font = nullptr;
    FXParmsRec record;
};

// Handles what is queued now and returns as soon as the queue is empty; it does not wait for later
// messages.
inline void Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
