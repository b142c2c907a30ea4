// The entry points of a parameter phase, and the module's load and unload:
// one panel at a time, built inside the host window and torn down at the
// phase's end.
#include <windows.h>

#include <cstdint>

#include "interface/fxapi.h"
#include "interface/module.h"
#include "interface/parms.h"
#include "panel/dialog.h"
#include "panel/iconbutton.h"
#include "panel/lifetime.h"

extern "C" int32_t __cdecl FXBeginParms(FXParmsRec* record, const char* parmsText) {
    // One phase at a time: a second call before FXEndParms is refused before
    // anything is touched, so the open panel keeps editing its own block.
    if (!record || g_currentParms) return 0;
    record->parms = ReadParms(parmsText, nullptr, record->unitsScale);
    // Without a block there is nothing for a panel to edit: no phase begins.
    if (!record->parms) return 0;
    g_currentParms = record;
    if (!RegisterIconButtonClass(g_moduleInstance, 0)) return 0;
    return CreatePanel(record);
}

extern "C" int32_t __cdecl FXEndParms(FXParmsRec* record) {
    // The record of a refused FXBeginParms owns nothing while another phase
    // is open.
    if (g_currentParms && record != g_currentParms) return 1;
    const int32_t result = DestroyPanel(record);
    UnregisterIconButtonClass(g_moduleInstance);
    g_currentParms = nullptr;
    return result;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // The paint kit and the code-page record are made by static
    // construction before this runs, and released after the detach.
    if (reason == DLL_PROCESS_ATTACH) {
        g_moduleInstance = instance;
        RegisterDialogClass(instance, nullptr);  // loading succeeds either way
    } else if (reason == DLL_PROCESS_DETACH) {
        UnregisterDialogClass(instance);
    }
    return TRUE;
}
