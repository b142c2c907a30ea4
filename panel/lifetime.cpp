#include "panel/lifetime.h"

#include <cstring>

#include "interface/blocks.h"
#include "interface/module.h"
#include "panel/dialog.h"
#include "panel/dlgtemplate.h"
#include "panel/iconbutton.h"
#include "resources/resource.h"

HWND g_panelWindow = nullptr;

namespace {

const char kDialogClass[] = "fxdialog";
// The system dialog class, #32770.
constexpr ATOM kSystemDialogAtom = 0x8002;
constexpr DWORD kPanelStyles = WS_SYSMENU | DS_CONTEXTHELP | DS_SETFONT;

}  // namespace

// "fxdialog" is registered once, at process attach, and unregistered at
// detach. The host's font reaches the icon buttons at each panel building
// instead (CreatePanel), so that every phase gets the font of its own host
// record.
int RegisterDialogClass(HINSTANCE instance, HFONT textFont) {
    WNDCLASSA wc;
    if (GetClassInfoA(nullptr, MAKEINTATOM(kSystemDialogAtom), &wc)) {
        wc.lpszClassName = kDialogClass;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
        wc.hInstance = instance;
        if (!RegisterClassA(&wc)) return 0;
    }
    SetIconButtonSettings(instance, textFont);
    return 1;
}

BOOL UnregisterDialogClass(HINSTANCE instance) { return UnregisterClassA(kDialogClass, instance); }

HGLOBAL LoadDialogTemplate(int templateId, const char* face, uint16_t pointSize) {
    HRSRC found = FindResourceA(g_moduleInstance, MAKEINTRESOURCEA(templateId), RT_DIALOG);
    if (!found) return nullptr;
    const DWORD size = SizeofResource(g_moduleInstance, found);
    if (size == 0) return nullptr;
    HGLOBAL loaded = LoadResource(g_moduleInstance, found);
    const void* resource = loaded ? LockResource(loaded) : nullptr;
    if (!resource) return nullptr;

    // Room for the longest font part that can be written, so that a template
    // without one, or with a shorter face than the host's, is never patched
    // past the block's end.
    const DWORD blockSize = size + kTemplateFontGrowth;
    HGLOBAL block = GlobalAlloc(GPTR, blockSize);
    if (!block) return nullptr;
    void* bytes = GlobalLock(block);
    std::memcpy(bytes, resource, size);

    char chosenFace[32];
    uint16_t chosenPoints = 0;
    ChooseTemplateFont(face, pointSize, chosenFace, &chosenPoints);
    // A face that does not convert leaves the template's own font part.
    SetTemplateFont(bytes, size, blockSize, chosenFace, chosenPoints);

    DWORD style;
    std::memcpy(&style, bytes, sizeof style);
    style |= kPanelStyles;
    std::memcpy(bytes, &style, sizeof style);
    GlobalUnlock(block);
    return block;
}

int CreatePanel(FXParmsRec* parms) {
    SetIconButtonSettings(g_moduleInstance, parms->hostFont);
    HGLOBAL block = LoadDialogTemplate(IDD_PANEL, parms->fontFace, parms->fontPointSize);
    if (!block) return 0;
    auto* dialogTemplate = static_cast<LPCDLGTEMPLATEA>(GlobalLock(block));
    g_panelWindow = CreateDialogIndirectParamA(g_moduleInstance, dialogTemplate, parms->hostWindow,
                                               DlgProc, 0);
    int result = 0;
    if (g_panelWindow) {
        SetWindowPos(g_panelWindow, HWND_TOP, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
        result = 1;
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return result;
}

int DestroyPanel(FXParmsRec* parms) {
    if (g_panelWindow) {
        DestroyWindow(g_panelWindow);
        g_panelWindow = nullptr;
    }
    if (parms && parms->parms) {
        BlockFree(parms->parms);
        parms->parms = nullptr;
    }
    return 1;
}
