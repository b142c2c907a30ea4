// Win32 build: the entry points come from scrivelle.dll, found the way the
// editor finds a module: LoadLibrary, then GetProcAddress by export name.
#include <windows.h>

#include "host/refhost.h"

namespace {

template <typename Function>
bool Bind(HMODULE library, const char* name, Function* out, std::string* error) {
    FARPROC address = GetProcAddress(library, name);
    if (!address) {
        if (error) *error = std::string("scrivelle.dll does not export ") + name;
        return false;
    }
    *out = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return true;
}

}  // namespace

bool BindModule(FxModule* module, std::string* error) {
    // Loaded once and kept for the life of the process.
    static HMODULE library = LoadLibraryA("scrivelle.dll");
    if (!library) {
        if (error) {
            *error = "cannot load scrivelle.dll (Windows error " +
                     std::to_string(static_cast<unsigned long>(GetLastError())) + ")";
        }
        return false;
    }
    if (!Bind(library, "FXQuery", &module->query, error) ||
        !Bind(library, "FXBeginEffect", &module->beginEffect, error) ||
        !Bind(library, "FXApplyEffect", &module->applyEffect, error) ||
        !Bind(library, "FXEndEffect", &module->endEffect, error) ||
        !Bind(library, "FXGetParms", &module->getParms, error) ||
        !Bind(library, "FXBeginParms", &module->beginParms, error) ||
        !Bind(library, "FXEndParms", &module->endParms, error))
        return false;
    int32_t answer = 0;
    if (module->query(kQueryPresent, nullptr, &answer) != 1 || answer != 1) {
        if (error) *error = "scrivelle.dll does not answer FXQuery";
        return false;
    }
    return true;
}
