// Self-registration of scrivelle.dll with the host (DLL only).
#include "interface/registration.h"

#include "interface/module.h"
#include "resources/resource.h"

// The two strings that name the keys and values must fit their buffers
// whole: a string cut short would name a wrong key.
#define SCRIVELLE_STRING(id, text)                                                  \
    static_assert((id != IDS_REGISTRY_CATEGORY && id != IDS_REGISTRY_NAME) ||       \
                      sizeof(text) <= kRegistryTextMax,                             \
                  "a registry string does not fit its buffer");
#include "resources/strings.inc"
#undef SCRIVELLE_STRING

namespace {

// A Win32 error as an HRESULT; an error that was not set still fails.
HRESULT FromWin32(DWORD error) {
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Keeps the first failure of a run of registry calls.
void Note(LONG* first, LONG result) {
    if (*first == ERROR_SUCCESS) *first = result;
}

// Sets `name` of `key` to `text` as REG_SZ, the length counting the NUL.
LONG SetText(HKEY key, const char* name, const char* text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(lstrlenA(text) + 1));
}

// Loads string `id` of the module; false when it is missing or empty.
bool LoadText(UINT id, char (&buffer)[kRegistryTextMax]) {
    return LoadStringA(g_moduleInstance, id, buffer, static_cast<int>(sizeof buffer)) > 0;
}

// The display name: the text of `entry` between its first '>' and the next
// '>' or its end; empty when `entry` has no '>'.
void CutDisplayName(const char* entry, char (&name)[kRegistryTextMax]) {
    size_t n = 0;
    const char* from = entry;
    while (*from && *from != '>') ++from;
    if (*from == '>') {
        for (++from; *from && *from != '>' && n + 1 < sizeof name; ++from) name[n++] = *from;
    }
    name[n] = '\0';
}

}  // namespace

extern "C" HRESULT WINAPI DllRegisterServer() {
    // Without the instance, the path would be the host program's.
    if (!g_moduleInstance) return E_UNEXPECTED;
    // Everything the values are made of is taken first: when a string or the
    // path is not at hand, nothing is written at all, since an entry without
    // its path, or with one cut short, would list an effect the host cannot
    // load.
    char category[kRegistryTextMax];
    char entry[kRegistryTextMax];
    if (!LoadText(IDS_REGISTRY_CATEGORY, category) || !LoadText(IDS_REGISTRY_NAME, entry))
        return FromWin32(ERROR_RESOURCE_NAME_NOT_FOUND);
    char path[kRegistryTextMax];
    // When the path does not fit, GetModuleFileNameA fills the whole buffer
    // and may leave it without a NUL.
    const DWORD length = GetModuleFileNameA(g_moduleInstance, path, sizeof path);
    if (length == 0) return FromWin32(GetLastError());
    if (length >= sizeof path) return FromWin32(ERROR_INSUFFICIENT_BUFFER);

    // From here on each key and value is tried in turn, whatever became of
    // the ones before it.
    LONG first = ERROR_SUCCESS;
    static_assert(sizeof kEffectKeyPrefix <= sizeof kCategoryKeyPrefix, "the key buffer fits both");
    char key[sizeof kCategoryKeyPrefix + kRegistryTextMax];
    wsprintfA(key, "%s%s", kCategoryKeyPrefix, category);
    HKEY handle = nullptr;
    LONG result = RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &handle);
    Note(&first, result);
    if (result == ERROR_SUCCESS) {
        Note(&first, SetText(handle, entry, path));
        RegCloseKey(handle);
    }

    wsprintfA(key, "%s%d", kEffectKeyPrefix, kEffectId);
    result = RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &handle);
    Note(&first, result);
    if (result == ERROR_SUCCESS) {
        char name[kRegistryTextMax];
        CutDisplayName(entry, name);
        Note(&first, SetText(handle, kCategoryValue, category));
        Note(&first, SetText(handle, kNameValue, name));
        Note(&first, SetText(handle, kPathValue, path));
        RegCloseKey(handle);
    }
    return first == ERROR_SUCCESS ? S_OK : FromWin32(static_cast<DWORD>(first));
}
