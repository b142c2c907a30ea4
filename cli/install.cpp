/*
 * Adds the `register` and `unregister` commands, which install and remove an effect module through
 * the Windows registry. Registering examines the file as data first, then loads it, calls its
 * DllRegisterServer and reads the registry back, so that success is reported only for entries that
 * are really there. Unregistering never loads a module: it deletes the entries by name, and both
 * commands take those names from Entries. The subcommands' callbacks store the resulting exit code
 * in the CommandRun; outside Windows they call a stub that explains itself and fails.
 */
#include "cli/install.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <sstream>

#include "interface/registration.h"
#include "resources/resource.h"
#include "cli/check_host.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "pictures/file_names.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <vector>
#endif

namespace {

// The module's strings that name its entries, from the string table that
// scrivelle.dll is built with.
const char* ModuleString(int id) {
    // Each SCRIVELLE_STRING line of strings.inc becomes one case here. An id that is not listed
    // gives an empty text rather than null, because callers build a std::string from the result.
    switch (id) {
#define SCRIVELLE_STRING(sid, text) \
    case sid:                       \
        return text;
#include "resources/strings.inc"
#undef SCRIVELLE_STRING
    default:
        return "";
    }
}

// The registry entries of the effect, as registration writes them.
struct Entries {
    std::string categoryKey = std::string(kCategoryKeyPrefix) + ModuleString(IDS_REGISTRY_CATEGORY);
    std::string entryName = ModuleString(IDS_REGISTRY_NAME);
    std::string effectKey = std::string(kEffectKeyPrefix) + std::to_string(kEffectId);
};

// Goes in front of key paths in messages only: the registry calls take the root as a handle and
// the path without it.
constexpr char kRoot[] = "HKEY_LOCAL_MACHINE\\";

#ifdef _WIN32

// The system's text for `error`, trimmed at the end so that it fits inside a sentence or brackets:
// "Access is denied.\r\n" becomes "Access is denied".
std::string SystemMessage(DWORD error) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the call stores a pointer to its own buffer through the argument, hence
    // the cast of &text, and the caller must free it with LocalFree. IGNORE_INSERTS is needed
    // because no values are passed for placeholders such as %1.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length && text ? std::string(text, length) : std::string();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "Windows error " + std::to_string(error);
    return message;
}

// The code in hexadecimal, with the system's text added when it wraps a Win32 error: 0x80070005
// has facility 7, FACILITY_WIN32, and code 5, so the access-denied text follows in brackets.
std::string HresultText(HRESULT result) {
    char hex[16];
    wsprintfA(hex, "0x%08lX", static_cast<unsigned long>(result));
    std::string text = hex;
    if (HRESULT_FACILITY(result) == FACILITY_WIN32)
        text += " (" + SystemMessage(static_cast<DWORD>(HRESULT_CODE(result))) + ")";
    return text;
}

// What a person can do about a failure with Win32 error `error`.
const char* AdviceFor(DWORD error) {
    // Null for other errors, on which Advise then prints nothing.
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return "writing under HKEY_LOCAL_MACHINE needs an administrator: run the command from a "
               "command prompt opened with \"Run as administrator\"";
    case ERROR_INSUFFICIENT_BUFFER:
        return "the module's full path must be shorter than 260 characters: copy it to a folder "
               "with a shorter path";
    default:
        return nullptr;
    }
}

void Advise(DWORD error, std::ostream& err) {
    if (const char* advice = AdviceFor(error)) err << "scrivelle: " << advice << "\n";
}

struct ValueRead {
    LONG status = ERROR_SUCCESS;  // ERROR_FILE_NOT_FOUND: no such key or value
    // Tells a missing key from a missing value, since `status` is ERROR_FILE_NOT_FOUND for both.
    // `type` and `text` count only when `status` is ERROR_SUCCESS.
    bool keyFound = false;
    DWORD type = REG_NONE;
    std::string text;
};

ValueRead ReadValue(const std::string& key, const char* name) {
    ValueRead read;
    HKEY handle = nullptr;
    read.status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &handle);
    if (read.status != ERROR_SUCCESS) return read;
    read.keyFound = true;
    DWORD size = 0;
    // Called without a buffer, this yields just the type and the size in bytes; the second call
    // fetches the data.
    read.status = RegQueryValueExA(handle, name, nullptr, &read.type, nullptr, &size);
    if (read.status == ERROR_SUCCESS) {
        // A registry string may be stored without its terminator. The extra zero byte ends it in
        // that case, and keeps the buffer from being empty when the size is 0.
        std::vector<char> data(size + 1, '\0');
        read.status = RegQueryValueExA(handle, name, nullptr, &read.type,
                                       reinterpret_cast<BYTE*>(data.data()), &size);
        read.text.assign(data.data());
    }
    RegCloseKey(handle);
    return read;
}

// Shows the effect's entries as the registry holds them, in the layout of
// `reg query`. Returns true when all four are there as REG_SZ, both paths
// `path` when it is given.
bool ShowEntries(const Entries& e, const std::string& path, std::ostream& s) {
    bool complete = true;
    // Lists one key and its values. A missing key is noticed at the first value and ends the
    // listing, so that its values are not each reported as absent too.
    const auto show = [&](const std::string& key, const char* const* names, size_t count) {
        s << kRoot << key << "\n";
        for (size_t i = 0; i < count; ++i) {
            const ValueRead read = ReadValue(key, names[i]);
            if (i == 0 && !read.keyFound) {
                s << "    (no such key)\n";
                complete = false;
                return;
            }
            s << "    " << names[i];
            if (read.status != ERROR_SUCCESS) {
                s << "    (not there)\n";
                complete = false;
            } else if (read.type != REG_SZ) {
                s << "    (not a REG_SZ value)\n";
                complete = false;
            } else {
                s << "    REG_SZ    " << Escaped(read.text) << "\n";
            }
        }
    };
    const char* category[] = {e.entryName.c_str()};
    show(e.categoryKey, category, 1);
    const char* effect[] = {kCategoryValue, kNameValue, kPathValue};
    show(e.effectKey, effect, 3);
    // The category's value and kPathValue both hold the module's path, and must match `path` byte
    // for byte. An empty `path` leaves only the presence and type checks.
    if (complete && !path.empty()) {
        complete = ReadValue(e.categoryKey, e.entryName.c_str()).text == path &&
                   ReadValue(e.effectKey, kPathValue).text == path;
    }
    return complete;
}

// Whether the file at `path` is a Scrivelle module: it exports the effect's
// entry points, FXQuery first, and its string table names the entries
// registration writes, as scrivelle.dll's does. The file is read and mapped
// as data, so nothing in it runs, not even its start-up code.
bool IsScrivelleModule(const std::string& path) {
    PeExports exports;
    std::string error;
    if (!ExportsOf(path, &exports, &error)) return false;
    // One missing entry point is enough to reject the file.
    for (const char* entry : {"FXQuery", "FXBeginEffect", "FXApplyEffect", "FXEndEffect", "DllRegisterServer"}) {
        const auto own = [&](const PeExport& e) { return e.name == entry && e.forward < 0; };
        if (std::none_of(exports.names.begin(), exports.names.end(), own)) return false;
    }
    const HMODULE data = LoadLibraryExW(WideFromUtf8(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!data) return false;
    // Collected in a flag rather than returned from the loop, so that FreeLibrary runs on a
    // mismatch too.
    bool ours = true;
    for (const int id : {IDS_REGISTRY_NAME, IDS_REGISTRY_CATEGORY}) {
        wchar_t text[kRegistryTextMax];
        const int room = static_cast<int>(kRegistryTextMax);
        const int length = LoadStringW(data, static_cast<UINT>(id), text, room);
        ours = ours && length > 0 && Utf8FromWide(text) == ModuleString(id);
    }
    FreeLibrary(data);
    return ours;
}

int Register(const std::string& given, std::ostream& out, std::ostream& err) {
    // The name is UTF-8, as every argument is: the wide calls take it whole.
    const std::wstring wideDll = WideFromUtf8(given);
    const std::string dll = ShortenedPath(given);
    if (GetFileAttributesW(wideDll.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Fetched before the message is built, since later calls may overwrite the thread's last
        // error.
        const DWORD error = GetLastError();
        err << "scrivelle: error: cannot find " << dll << ": " << SystemMessage(error) << "\n";
        return kExitFailed;
    }
    // Loading a library runs its code, and its DllRegisterServer may be
    // another program's, with side effects of its own: only a module that
    // is Scrivelle's is loaded.
    if (!IsScrivelleModule(given)) {
        err << "scrivelle: error: " << dll << " is not a Scrivelle module (it does not export "
            << "FXQuery and the effect's other entry points, or its string table does not name "
            << "the effect \"" << ModuleString(IDS_REGISTRY_NAME) << "\"): nothing in it was run\n";
        return kExitFailed;
    }
    // Gives no verdict that is used here: registration goes on whatever it writes to `err`.
    WarnUnlessModuleBinds(given, err);
    // The module's imports, KVXFRM40.dll among them, are looked for in its
    // own folder first, as the host finds them there.
    wchar_t full[MAX_PATH];
    // The altered search order needs an absolute path. The call returns the length without the
    // terminator when the path fits, else the size needed: 259 characters return 259 and fit, 260
    // return 261 and take the plain LoadLibraryW branch, as does a failure, which returns 0.
    const DWORD fullLength = GetFullPathNameW(wideDll.c_str(), MAX_PATH, full, nullptr);
    HMODULE module = fullLength > 0 && fullLength < MAX_PATH
                         ? LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                         : LoadLibraryW(wideDll.c_str());
    if (!module) {
        const DWORD error = GetLastError();
        err << "scrivelle: error: cannot load " << dll << ": " << SystemMessage(error) << "\n";
        // The file itself was found above, so this error points to a library that it imports.
        if (error == ERROR_MOD_NOT_FOUND)
            err << "scrivelle: the frame library KVXFRM40.dll must be in the module's folder\n";
        return kExitFailed;
    }
    const auto registerServer =
        reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllRegisterServer"));
    if (!registerServer) {
        err << "scrivelle: error: " << dll << " has no DllRegisterServer: it is not a module "
               "that registers itself\n";
        FreeLibrary(module);
        return kExitFailed;
    }
    const HRESULT result = registerServer();
    char path[kRegistryTextMax] = "";
    // Must be asked before FreeLibrary, while the handle is valid. A path that is cut short
    // returns the buffer's full size; it is then emptied, and ShowEntries compares no paths.
    const DWORD pathLength = GetModuleFileNameA(module, path, sizeof path);
    if (pathLength >= sizeof path) path[0] = '\0';
    FreeLibrary(module);

    const Entries entries;
    if (FAILED(result)) {
        err << "scrivelle: error: registering " << dll << " failed: DllRegisterServer returned "
            << HresultText(result) << "\n";
        // AdviceFor knows Win32 codes only, so the code is unwrapped first: 0x80070005 gives 5,
        // ERROR_ACCESS_DENIED, and with it the advice about an administrator.
        if (HRESULT_FACILITY(result) == FACILITY_WIN32)
            Advise(static_cast<DWORD>(HRESULT_CODE(result)), err);
        err << "scrivelle: Scrivelle is not registered as it should be; the registry now holds:\n";
        // Called for the listing alone; the failure is already decided, so its result is not used.
        ShowEntries(entries, "", err);
        return kExitFailed;
    }
    // Held back until the check is done, because the listing goes to `err` on failure and to `out`
    // on success.
    std::ostringstream shown;
    if (!ShowEntries(entries, path, shown)) {
        err << "scrivelle: error: DllRegisterServer of " << dll << " reported success, but the "
               "registry does not hold the module's entries:\n"
            << shown.str();
        return kExitFailed;
    }
    out << "scrivelle: registered " << ShortenedPath(path) << "; the registry now holds:\n" << shown.str();
    return kExitOk;
}

// Both places are tried even when the first fails, so one run removes as much as it can.
// ERROR_FILE_NOT_FOUND counts as already gone, not as a failure, so a second run still ends with
// kExitOk.
int Unregister(std::ostream& out, std::ostream& err) {
    const Entries e;
    bool removed = false, failed = false;
    const auto fail = [&](const std::string& what, LONG error) {
        err << "scrivelle: error: cannot remove " << what << ": "
            << SystemMessage(static_cast<DWORD>(error)) << "\n";
        Advise(static_cast<DWORD>(error), err);
        failed = true;
    };

    // The effect key is the effect's alone.
    LONG result = RegDeleteTreeA(HKEY_LOCAL_MACHINE, e.effectKey.c_str());
    // RegDeleteTreeA takes the key's subkeys and values along with it.
    if (result == ERROR_SUCCESS) {
        out << "scrivelle: removed " << kRoot << e.effectKey << "\n";
        removed = true;
    } else if (result != ERROR_FILE_NOT_FOUND) {
        fail(kRoot + e.effectKey, result);
    }

    // The category key lists every effect of the category: only this
    // effect's value goes, and the key itself only when nothing is left in
    // it.
    const std::string what = "the value \"" + e.entryName + "\" of " + kRoot + e.categoryKey;
    HKEY key = nullptr;
    // Setting rights are needed to delete the value, query rights to count what is left
    // afterwards.
    result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, e.categoryKey.c_str(), 0,
                           KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (result != ERROR_SUCCESS) {
        if (result != ERROR_FILE_NOT_FOUND) fail(what, result);
    } else {
        result = RegDeleteValueA(key, e.entryName.c_str());
        if (result == ERROR_SUCCESS) {
            out << "scrivelle: removed " << what << "\n";
            removed = true;
        } else if (result != ERROR_FILE_NOT_FOUND) {
            fail(what, result);
        }
        // Counted after the deletion: a category that held only this effect gives 0 and 0 and its
        // key goes, while one other effect's value leaves `values` at 1 and the key stays.
        DWORD subkeys = 1, values = 1;
        const LONG info = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                           nullptr, &values, nullptr, nullptr, nullptr, nullptr);
        // Closed before the deletion below, since Windows only marks a key as deleted while a
        // handle to it is open.
        RegCloseKey(key);
        if (info == ERROR_SUCCESS && subkeys == 0 && values == 0) {
            result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, e.categoryKey.c_str());
            if (result == ERROR_SUCCESS)
                out << "scrivelle: removed " << kRoot << e.categoryKey << ", left empty\n";
            else
                fail(kRoot + e.categoryKey + ", left empty", result);
        }
    }
    // A failure outranks whatever was removed: a half-finished removal does not end with kExitOk.
    if (failed) return kExitFailed;
    if (!removed) out << "scrivelle: Scrivelle was not registered: nothing to remove\n";
    return kExitOk;
}

#else

// Takes the place of both commands where there is no registry, and returns a failure so that
// scripts notice.
int NeedsWindows(const char* command, std::ostream& err) {
    err << "scrivelle: error: " << command << " needs Windows: the editor finds its effect "
        << "modules in the Windows registry. Run the win32 build's scrivelle.exe on Windows (or "
           "under Wine)\n";
    return kExitFailed;
}

#endif

}  // namespace

void AddInstallCommands(CLI::App* app, CommandRun* run) {
    // Used only for the help text, which thus names the same keys that Unregister deletes.
    const Entries e;
    // The parser writes the option's value here after this function has returned, so the string is
    // shared with the callback, which keeps it alive.
    auto dll = std::make_shared<std::string>();
    CLI::App* registerCommand = app->add_subcommand(
        "register", "install: check that DLL is a Scrivelle module, run its DllRegisterServer, "
                    "which makes the host list the effect (under HKEY_LOCAL_MACHINE, so as "
                    "administrator), and show what it wrote; Windows only");
    registerCommand->add_option("dll", *dll, "the module, scrivelle.dll")->required();
    CLI::App* unregisterCommand = app->add_subcommand(
        "unregister", "uninstall: remove " + std::string(kRoot) + e.effectKey + " and the value \"" +
                          e.entryName + "\" of " + kRoot + e.categoryKey +
                          " (that key too when nothing else is left in it); Windows only");
#ifdef _WIN32
    // `run` is captured as a plain pointer and its streams are read only when the callback runs,
    // so it must outlive the parsing and have both streams set by then.
    registerCommand->callback([dll, run]() { run->exitCode = Register(*dll, *run->out, *run->err); });
    unregisterCommand->callback([run]() { run->exitCode = Unregister(*run->out, *run->err); });
#else
    // The callback holds the option's value, which the parser writes into.
    registerCommand->callback([dll, run]() {
        (void)dll;
        run->exitCode = NeedsWindows("register", *run->err);
    });
    unregisterCommand->callback([run]() { run->exitCode = NeedsWindows("unregister", *run->err); });
#endif
}
