// Load and unload of scrivelle.dll.
#include "interface/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_moduleInstance = instance;
    return TRUE;
}
