/*
 * Ties the panel's controls to the parameter block of the open phase, which is reached through
 * g_currentParms. At WM_INITDIALOG the block's values go into the buttons, trackbars and readouts,
 * so g_currentParms must be set before the dialog is created. After that, changes flow the other
 * way: trackbar scrolls are turned into WM_COMMAND, join the button clicks in OnPanelCommand and
 * are written into the block at once, with no separate apply step.
 */
#include "panel/dialog.h"

#include <commctrl.h>

#include "interface/module.h"
#include "interface/parms.h"
#include "resources/resource.h"

// Non-null marks an open phase: FXBeginParms sets it and FXEndParms clears it.
FXParmsRec* g_currentParms = nullptr;

namespace {

// The block the panel edits, or null outside a phase or when the phase has
// none: read anew at every use, so that nothing is read through a stale one.
PenParms* CurrentBlock() { return g_currentParms ? g_currentParms->parms : nullptr; }

// The stroke length readout shows the value as the signed number it is: a
// length read from the text may be negative.
void ShowLength(HWND panel, int32_t length) {
    SetDlgItemInt(panel, IDC_LENGTH_TEXT, static_cast<UINT>(length), TRUE);
}

const wchar_t kPercent[] = L"%";
const char kTrackbarClass[] = SCRIVELLE_TRACKBAR_CLASS;

}  // namespace

// Words count from 0, so the settings are the caption's fourth to sixth words. When the scan finds
// no fourth word the line size stays 1; a word without digits gives 0.
TrackbarCaption ReadTrackbarCaption(const char* caption) {
    TrackbarCaption result{1, 0};
    int found = 0;
    const int32_t line = ScanIntegerWord(caption, 3, &found);
    if (found) result.lineSize = line;
    found = 0;
    const int32_t first = ScanIntegerWord(caption, 4, &found);
    const int32_t a = found ? first : 0;
    found = 0;
    const int32_t second = ScanIntegerWord(caption, 5, &found);
    const int32_t b = found ? second : 0;
    const int32_t smaller = a < b ? a : b;
    // A zero gives way to the other value: 5 and 10 give 5, 0 and 10 give 10, 10 and 0 give 10.
    // The result is 0 only when both are.
    result.tickSpacing = smaller != 0 ? smaller : (a != 0 ? a : b);
    return result;
}

int SetupTrackbar(HWND panel, int id, int32_t position, int32_t minimum, int32_t maximum) {
    HWND control = GetDlgItem(panel, id);
    if (!control) return 0;
    char caption[260];
    if (GetWindowTextA(control, caption, sizeof caption) > 0) {
        const TrackbarCaption settings = ReadTrackbarCaption(caption);
        SendMessageA(control, TBM_SETLINESIZE, 0, settings.lineSize);
        SendMessageA(control, TBM_SETTICFREQ, static_cast<WPARAM>(settings.tickSpacing), 0);
    }
    // The range goes in before the position, because a trackbar clamps a new position to its
    // current range. A block value outside the range is therefore shown at the nearest end, while
    // the block itself keeps it until the user moves the slider.
    SendMessageA(control, TBM_SETRANGEMIN, FALSE, minimum);
    SendMessageA(control, TBM_SETRANGEMAX, FALSE, maximum);
    SendMessageA(control, TBM_SETPOS, TRUE, position);
    return 1;
}

int32_t GetTrackbarPos(HWND panel, int id) {
    HWND control = GetDlgItem(panel, id);
    if (!control) return 0;
    return static_cast<int32_t>(SendMessageA(control, TBM_GETPOS, 0, 0));
}

void ShowValueText(HWND panel, int id, int32_t value, const wchar_t* suffix) {
    char text[260];
    // The suffix is passed as an argument, so its percent sign is plain text: 50 becomes "50%".
    wsprintfA(text, "%d%ls", static_cast<int>(value), suffix);
    SetDlgItemTextA(panel, id, text);
}

BOOL InitPanelControls(HWND panel) {
    PenParms* parms = CurrentBlock();
    // No block: the controls keep what the template gives them.
    if (!parms) return FALSE;
    CheckRadioButton(panel, IDC_DIAG_UP, IDC_VERT, parms->direction);
    SetupTrackbar(panel, IDC_LENGTH, parms->strokeLength, SCRIVELLE_LENGTH_MIN, SCRIVELLE_LENGTH_MAX);
    ShowLength(panel, parms->strokeLength);
    SetupTrackbar(panel, IDC_BRIGHT, parms->brightness, SCRIVELLE_BRIGHT_MIN, SCRIVELLE_BRIGHT_MAX);
    ShowValueText(panel, IDC_BRIGHT_TEXT, parms->brightness, kPercent);
    // FALSE tells the dialog manager not to set the keyboard focus itself.
    return FALSE;
}

void OnPanelCommand(HWND panel, int id, HWND, UINT code) {
    if (id == IDC_TITLE) {
        ShowHelpBox(panel, IDC_TITLE);
        return;
    }
    PenParms* parms = CurrentBlock();
    if (!parms) return;
    switch (id) {
    case IDC_DIAG_UP:
    case IDC_DIAG_DOWN:
    case IDC_HORZ:
    case IDC_VERT:
        // The click that starts a double-click has selected the button
        // already; the double-click notification changes nothing.
        if (code != 0) return;
        // The button's id is itself the stored direction, so no mapping is needed.
        parms->direction = id;
        CheckRadioButton(panel, IDC_DIAG_UP, IDC_VERT, parms->direction);
        break;
    case IDC_LENGTH:
        parms->strokeLength = GetTrackbarPos(panel, IDC_LENGTH);
        ShowLength(panel, parms->strokeLength);
        break;
    case IDC_BRIGHT:
        parms->brightness = GetTrackbarPos(panel, IDC_BRIGHT);
        ShowValueText(panel, IDC_BRIGHT_TEXT, parms->brightness, kPercent);
        break;
    default:
        break;
    }
}

// String id + 1 is the caption and id + 2 the text; one that cannot be loaded is left empty and
// the box still opens.
int ShowHelpBox(HWND panel, int id) {
    char caption[1024];
    char text[4096];
    if (LoadStringA(g_moduleInstance, static_cast<UINT>(id + 1), caption, sizeof caption) <= 0)
        caption[0] = '\0';
    if (LoadStringA(g_moduleInstance, static_cast<UINT>(id + 2), text, sizeof text) <= 0)
        text[0] = '\0';
    // The message box takes the focus, so the previous holder is remembered and restored.
    HWND focus = GetFocus();
    MessageBoxA(GetParent(GetParent(panel)), text, caption,
                MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
    SetFocus(focus);
    return 1;
}

void ForwardTrackbarScroll(HWND trackbar, UINT scrollCode) {
    // Thumb tracking is code 1, every other change code 2; the position is
    // read back from the control.
    const WORD code = scrollCode == TB_THUMBTRACK ? 1 : 2;
    const WORD id = static_cast<WORD>(GetDlgCtrlID(trackbar));
    // SendMessageA returns only after the panel has handled the command, so block and readout are
    // current by then.
    SendMessageA(GetParent(trackbar), WM_COMMAND, MAKEWPARAM(id, code),
                 reinterpret_cast<LPARAM>(trackbar));
}

extern "C" INT_PTR WINAPI DlgProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return InitPanelControls(panel);
    case WM_COMMAND:
        OnPanelCommand(panel, LOWORD(wParam), reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return TRUE;
    case WM_ERASEBKGND:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        // TRUE claims the erase as done, so the dialog's default background fill does not run.
        return TRUE;
    case WM_SETCURSOR: {
        if (GetDlgCtrlID(reinterpret_cast<HWND>(wParam)) != IDC_TITLE) return FALSE;
        HCURSOR cursor = LoadCursorA(g_moduleInstance, MAKEINTRESOURCEA(IDC_HELP_CURSOR));
        if (!cursor) return FALSE;
        SetCursor(cursor);
        // A dialog procedure's own TRUE only means "handled"; the result for WM_SETCURSOR travels
        // in DWL_MSGRESULT, and without it the cursor could be replaced.
        SetWindowLongA(panel, DWL_MSGRESULT, TRUE);
        return TRUE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
        HWND control = reinterpret_cast<HWND>(lParam);
        char className[260];
        // A window's own scroll bar sends a null lParam, and other controls may scroll too, so
        // only windows of the trackbar class are forwarded.
        if (control && GetClassNameA(control, className, 260) > 0 &&
            lstrcmpiA(className, kTrackbarClass) == 0)
            ForwardTrackbarScroll(control, LOWORD(wParam));
        return FALSE;
    }
    default:
        return FALSE;
    }
}
