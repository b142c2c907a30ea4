// A library of another program that registers itself: its start-up code and
// its DllRegisterServer each leave a key behind, so that a test can tell
// whether anything in it ran.
#include <windows.h>

namespace {

void Mark(const char* name) {
    HKEY key = nullptr;
    const char* path = "Software\\Tessravine\\ForeignModule";
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return;
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>("ran"), 4);
    RegCloseKey(key);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) Mark("DllMain");
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
    Mark("DllRegisterServer");
    return S_OK;
}
