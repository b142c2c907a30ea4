// The panel command's host window: a dialog that holds the module's panel,
// the preview area with its zoom choice, and OK and Cancel. It runs its own
// message loop until OK, Cancel or the close box ends it. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <string>

#include "host/refhost.h"
#include "cli/panel_preview.h"

// Control ids of the host's own controls, beside IDOK and IDCANCEL.
constexpr int kPanelZoomId = 1001;
constexpr int kPanelPreviewId = 1002;
// The host window's class, by which scripts and tests find it, and the
// preview area's.
extern const char kPanelHostClass[];
extern const char kPanelPreviewClass[];

// The zoom choice's entries, in their order in the list.
enum PanelZoom : int { kZoomFit = 0, kZoomActual = 1, kZoomDouble = 2 };

struct PanelHostOutcome {
    bool shown = false;     // false: the window or the panel could not be made
    bool accepted = false;  // OK was chosen
    std::string text;       // the parameter text at OK
    // The preview's newest full render, which is the result when its text
    // is the one accepted.
    std::shared_ptr<const PreviewResult> render;
};

// Shows the picture in `source` (a frame of `job.frameKind`) with the
// module's panel starting from `parmsText` (null: the module's defaults)
// until the person ends it. `job` carries the frame kind, colours and
// rectangle of every render.
PanelHostOutcome RunPanelHost(const FxModule& module, CFrame* source, const EffectJob& job,
                              const std::string& title, const char* parmsText);

#endif
