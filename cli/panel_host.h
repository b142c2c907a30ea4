// The panel command's host window as its parts share it: one window a
// process, its state in one record that the window procedures reach through
// a module-wide pointer while the window is up. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <string>

#include "host/refhost.h"
#include "cli/panel_preview.h"
#include "cli/panel_window.h"

struct Host {
    const FxModule* module = nullptr;
    int32_t pictureWidth = 0, pictureHeight = 0;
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
extern Host* g_host;

// The preview area (panel_view.cpp): its window procedure, and what the
// host asks of it when the area, the zoom or the parameters change.
LRESULT CALLBACK PreviewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Keeps the view's middle where the picture fills the area.
void ClampCenter(Host* h);
// Asks the renderer for the wanted text at the area's size.
void RequestForView(Host* h);

#endif
