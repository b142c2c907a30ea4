// scrivelle.dll's self-registration and the command line's register and
// unregister, against Wine's real registry. Every case starts and ends with
// no HKEY_LOCAL_MACHINE\Software\Tessravine at all; the cases share the
// build's Wine prefix, so CTest runs them one at a time.
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/run_scrivelle.h"
#include "tests/support/processes.h"
#include "tests/support/test_folders.h"
#include "cli/cli.h"

namespace fs = std::filesystem;

namespace {

constexpr char kVendorKey[] = "Software\\Tessravine";
constexpr char kHostKey[] = "Software\\Tessravine\\Orlavend\\10.0\\fx\\3.0";
constexpr char kCategoryKey[] = "Software\\Tessravine\\Orlavend\\10.0\\fx\\3.0\\Effects\\Distortion";
constexpr char kEffectKey[] = "Software\\Tessravine\\Orlavend\\10.0\\fx\\3.0\\Effect\\21";
constexpr char kEntryName[] = "Distortion>Scrivelle";

// Everyone may do everything; everyone may only read.
constexpr char kOpenAccess[] = "D:(A;;KA;;;WD)";
constexpr char kReadOnly[] = "D:P(A;;KR;;;WD)";

std::string Join(const std::string& key, const std::string& sub) { return key + "\\" + sub; }

void SetAccess(const std::string& key, const char* sddl) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, WRITE_DAC, &handle) != ERROR_SUCCESS)
        return;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                             nullptr)) {
        EXPECT_EQ(RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS)
            << key;
        LocalFree(descriptor);
    }
    RegCloseKey(handle);
}

std::vector<std::string> Subkeys(HKEY handle) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes `key` and everything under it, whatever access a case left on it.
void DeleteTree(const std::string& key) {
    SetAccess(key, kOpenAccess);
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return;
    const std::vector<std::string> subkeys = Subkeys(handle);
    RegCloseKey(handle);
    for (const std::string& sub : subkeys) DeleteTree(Join(key, sub));
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS) << key;
}

void CreateKey(const std::string& key, DWORD options = REG_OPTION_NON_VOLATILE) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, options, KEY_ALL_ACCESS,
                              nullptr, &handle, nullptr),
              ERROR_SUCCESS)
        << key;
    RegCloseKey(handle);
}

void SetText(const std::string& key, const char* name, const std::string& text) {
    CreateKey(key);
    HKEY handle = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &handle),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

// The tree under `key` as text: each key on a line, then its values as
// "  NAME TYPE SIZE DATA" with the data's NULs shown as \0.
void DumpInto(const std::string& key, std::string* text) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return;
    *text += key + "\n";
    std::vector<std::string> values;
    for (DWORD i = 0;; ++i) {
        char name[512];
        BYTE data[2048];
        DWORD nameLength = sizeof name, size = sizeof data, type = 0;
        if (RegEnumValueA(handle, i, name, &nameLength, nullptr, &type, data, &size) !=
            ERROR_SUCCESS)
            break;
        std::string line = "  " + std::string(name, nameLength) +
                           (type == REG_SZ ? " REG_SZ " : " type" + std::to_string(type) + " ") +
                           std::to_string(size) + " ";
        for (DWORD b = 0; b < size; ++b)
            line += data[b] ? std::string(1, static_cast<char>(data[b])) : std::string("\\0");
        values.push_back(line + "\n");
    }
    std::sort(values.begin(), values.end());
    for (const std::string& v : values) *text += v;
    const std::vector<std::string> subkeys = Subkeys(handle);
    RegCloseKey(handle);
    for (const std::string& sub : subkeys) DumpInto(Join(key, sub), text);
}

std::string Dump() {
    std::string text;
    DumpInto(kVendorKey, &text);
    return text;
}

// What an empty registry holds after registering the module at `path`.
std::string Registered(const std::string& path) {
    const std::string size = std::to_string(path.size() + 1);
    return std::string() +
           "Software\\Tessravine\n"
           "Software\\Tessravine\\Orlavend\n"
           "Software\\Tessravine\\Orlavend\\10.0\n"
           "Software\\Tessravine\\Orlavend\\10.0\\fx\n"
           "Software\\Tessravine\\Orlavend\\10.0\\fx\\3.0\n"
           "Software\\Tessravine\\Orlavend\\10.0\\fx\\3.0\\Effect\n"
           "Software\\Tessravine\\Orlavend\\10.0\\fx\\3.0\\Effect\\21\n"
           "  Catagory REG_SZ 11 Distortion\\0\n"
           "  Name REG_SZ 10 Scrivelle\\0\n"
           "  Path REG_SZ " + size + " " + path + "\\0\n"
           "Software\\Tessravine\\Orlavend\\10.0\\fx\\3.0\\Effects\n"
           "Software\\Tessravine\\Orlavend\\10.0\\fx\\3.0\\Effects\\Distortion\n"
           "  Distortion>Scrivelle REG_SZ " + size + " " + path + "\\0\n";
}

// The value's data with its NUL, or "(none)".
std::string ValueOf(const std::string& key, const char* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
        return "(none)";
    char data[1024];
    DWORD size = sizeof data, type = 0;
    const LONG result = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    if (result != ERROR_SUCCESS) return "(none)";
    return std::string(data, size);
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += static_cast<char>(c);  // the paths here are ASCII
    return narrow;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The folder of this program, where the build puts scrivelle.dll.
std::string BinFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\'));
}

struct Registration {
    HRESULT result = E_UNEXPECTED;
    std::wstring modulePath;  // as the loaded module's file
};

// Loads the module at `path`, calls its DllRegisterServer and unloads it.
Registration RegisterFrom(const std::wstring& path) {
    Registration r;
    HMODULE module = LoadLibraryW(path.c_str());
    EXPECT_NE(module, nullptr) << "LoadLibrary error " << GetLastError();
    if (!module) return r;
    const auto registerServer =
        reinterpret_cast<HRESULT(WINAPI*)()>(GetProcAddress(module, "DllRegisterServer"));
    EXPECT_NE(registerServer, nullptr);
    if (registerServer) r.result = registerServer();
    std::vector<wchar_t> name(4096);
    name.resize(GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size())));
    r.modulePath.assign(name.begin(), name.end());
    FreeLibrary(module);
    return r;
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        DeleteTree(kVendorKey);
        files_ = FreshTestFolder("registry_test_files");
        builtDll_ = BinFolder() + "\\scrivelle.dll";
    }
    void TearDown() override { DeleteTree(kVendorKey); }

    // scrivelle.dll and its frame library copied into the folder `name` of
    // the case's own; returns the copy's full path.
    std::string CopyModule(const std::string& name) {
        const fs::path folder = files_ / name;
        fs::create_directories(folder);
        for (const char* file : {"scrivelle.dll", "KVXFRM40.dll"})
            fs::copy_file(fs::path(BinFolder()) / file, folder / file,
                          fs::copy_options::overwrite_existing);
        return Narrow(fs::absolute(folder / "scrivelle.dll").wstring());
    }

    using Run = ScrivelleRun;
    static Run Scrivelle(const std::vector<std::string>& args) { return RunScrivelle(args); }

    fs::path files_;
    std::string builtDll_;
};

TEST_F(Registry, WritesFourTextValuesWhoseLengthsCountTheNul) {
    const Registration r = RegisterFrom(Widen(builtDll_));
    EXPECT_EQ(r.result, S_OK);
    EXPECT_EQ(Narrow(r.modulePath), builtDll_);
    EXPECT_EQ(Dump(), Registered(builtDll_));
}

TEST_F(Registry, RegisteringAgainLeavesTheSameEntries) {
    ASSERT_EQ(RegisterFrom(Widen(builtDll_)).result, S_OK);
    const std::string first = Dump();
    EXPECT_EQ(RegisterFrom(Widen(builtDll_)).result, S_OK);
    EXPECT_EQ(Dump(), first);
}

// A copy registered from another folder takes over both paths, and the
// first file registered again takes them back.
TEST_F(Registry, ACopyFromAnotherFolderUpdatesBothPaths) {
    ASSERT_EQ(RegisterFrom(Widen(builtDll_)).result, S_OK);
    const std::string moved = CopyModule("moved");
    EXPECT_EQ(RegisterFrom(Widen(moved)).result, S_OK);
    EXPECT_EQ(Dump(), Registered(moved));
    EXPECT_EQ(RegisterFrom(Widen(builtDll_)).result, S_OK);
    EXPECT_EQ(Dump(), Registered(builtDll_));
}

TEST_F(Registry, Regsvr32RegistersTheBuiltModule) {
    const std::string dll = CopyModule("installed");
    EXPECT_EQ(RunChild(L"regsvr32.exe /s \"" + Widen(dll) + L"\""), 0);
    EXPECT_EQ(Dump(), Registered(dll));
}

// The module's full path must fit 260 bytes with its NUL: 259 characters are
// registered whole; 260 are refused, and an earlier registration stays as it
// was.
TEST_F(Registry, RefusesAModulePathLongerThanTheBuffer) {
    const std::wstring base = fs::absolute(files_).wstring();
    const std::wstring file = L"\\scrivelle.dll";
    for (const size_t length : {size_t{259}, size_t{260}}) {
        SCOPED_TRACE(length);
        DeleteTree(kVendorKey);
        ASSERT_EQ(RegisterFrom(Widen(builtDll_)).result, S_OK);
        // Folders of at most 100 characters make up the rest of the path.
        std::wstring folder = base;
        size_t rest = length - base.size() - file.size();
        ASSERT_GT(rest, 2u) << "the test's folder is too deep for this case";
        while (rest > 0) {
            const size_t part = std::min<size_t>(rest - 1, 100);
            folder += L"\\" + std::wstring(part, static_cast<wchar_t>('a' + rest % 26));
            rest -= part + 1;
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) ||
                        GetLastError() == ERROR_ALREADY_EXISTS);
        }
        const std::wstring dll = folder + file;
        ASSERT_EQ(dll.size(), length);
        ASSERT_TRUE(CopyFileW(Widen(builtDll_).c_str(), dll.c_str(), FALSE)) << GetLastError();

        const Registration r = RegisterFrom(dll);
        ASSERT_EQ(r.modulePath, dll);
        if (length < 260) {
            EXPECT_EQ(r.result, S_OK);
            EXPECT_EQ(Dump(), Registered(Narrow(dll)));
        } else {
            EXPECT_EQ(r.result, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
            EXPECT_EQ(Dump(), Registered(builtDll_));
        }
    }
}

// A key that cannot be created (a volatile parent takes no lasting subkey)
// or whose values cannot be set (it grants only reading): the first failure
// comes back as an HRESULT, the other key is still written in full, and the
// failing one holds nothing of this module.
TEST_F(Registry, ReportsTheFirstFailureAndStillWritesWhatItCan) {
    const HRESULT kNotCreated = HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE);
    const HRESULT kDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    const std::string effects = Join(kHostKey, "Effects");
    const std::string effect = Join(kHostKey, "Effect");
    // Its parent is made first: keys created on the way take the options
    // of the key asked for.
    const auto volatileKey = [](const std::string& key) {
        CreateKey(kHostKey);
        CreateKey(key, REG_OPTION_VOLATILE);
    };
    const auto readOnlyKey = [](const std::string& key) {
        CreateKey(key);
        SetAccess(key, kReadOnly);
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        HRESULT result;
        bool categoryWritten, effectWritten;
    };
    const Case cases[] = {
        {"category key not created", [&] { volatileKey(effects); }, kNotCreated, false, true},
        {"effect key not created", [&] { volatileKey(effect); }, kNotCreated, true, false},
        {"category key read-only", [&] { readOnlyKey(kCategoryKey); }, kDenied, false, true},
        {"effect key read-only", [&] { readOnlyKey(kEffectKey); }, kDenied, true, false},
        {"both fail, the category key first",
         [&] {
             volatileKey(effects);
             readOnlyKey(kEffectKey);
         },
         kNotCreated, false, false},
    };
    const std::string path = builtDll_ + std::string(1, '\0');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteTree(kVendorKey);
        c.prepare();
        EXPECT_EQ(RegisterFrom(Widen(builtDll_)).result, c.result);
        EXPECT_EQ(ValueOf(kCategoryKey, kEntryName), c.categoryWritten ? path : "(none)");
        const std::string none = "(none)";
        EXPECT_EQ(ValueOf(kEffectKey, "Catagory"), c.effectWritten ? std::string("Distortion", 11) : none);
        EXPECT_EQ(ValueOf(kEffectKey, "Name"), c.effectWritten ? std::string("Scrivelle", 10) : none);
        EXPECT_EQ(ValueOf(kEffectKey, "Path"), c.effectWritten ? path : none);
    }
}

// `scrivelle unregister` after `scrivelle register` gives back the registry
// as it was, other effects and the host's own keys included.
TEST_F(Registry, UnregisterLeavesTheRegistryAsBeforeRegistration) {
    const std::string effects = Join(kHostKey, "Effects");
    const std::string effect = Join(kHostKey, "Effect");
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"no effect yet", [] {}},
        {"another effect of the same category, and one of another",
         [&] {
             SetText(kCategoryKey, "Distortion>Ripple", "C:\\fx\\ripple.dll");
             SetText(Join(effect, "22"), "Catagory", "Distortion");
             SetText(Join(effect, "22"), "Name", "Ripple");
             SetText(Join(effects, "Blur"), "Blur>Soften", "C:\\fx\\soften.dll");
         }},
        {"a subkey under the category key",
         [&] { CreateKey(Join(kCategoryKey, "Options")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteTree(kVendorKey);
        // The host's keys are there whenever its effects are installed.
        CreateKey(effects);
        CreateKey(effect);
        c.prepare();
        const std::string before = Dump();
        const Run registered = Scrivelle({"register", builtDll_});
        ASSERT_EQ(registered.code, kExitOk) << registered.err;
        EXPECT_EQ(ValueOf(kEffectKey, "Path"), builtDll_ + std::string(1, '\0'));
        const Run removed = Scrivelle({"unregister"});
        EXPECT_EQ(removed.code, kExitOk) << removed.err;
        EXPECT_EQ(removed.err, "");
        EXPECT_EQ(Dump(), before);
    }
}

// What the two commands say, and their exit codes, when they work and when
// they cannot.
TEST_F(Registry, CommandsSayWhatTheyWroteOrWhyTheyFailed) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> args;
        int code;
        std::vector<std::string> says;  // in the output, or the errors on failure
    };
    const std::string dll = builtDll_;
    const Case cases[] = {
        {"register",
         [] {},
         {"register", dll},
         kExitOk,
         {"registered " + dll, std::string("HKEY_LOCAL_MACHINE\\") + kCategoryKey,
          "Distortion>Scrivelle    REG_SZ    " + dll, std::string("HKEY_LOCAL_MACHINE\\") + kEffectKey,
          "Catagory    REG_SZ    Distortion", "Name    REG_SZ    Scrivelle", "Path    REG_SZ    " + dll}},
        {"register without the right to write",
         [] {
             CreateKey(kCategoryKey);
             SetAccess(kCategoryKey, kReadOnly);
         },
         {"register", dll},
         kExitFailed,
         {"0x80070005", "Run as administrator", "Distortion>Scrivelle    (not there)",
          "Path    REG_SZ    " + dll}},
        {"register a file that is not there", [] {}, {"register", dll + ".missing"}, kExitFailed,
         {"cannot find"}},
        {"register a library that does not register itself", [] {},
         {"register", BinFolder() + "\\KVXFRM40.dll"}, kExitFailed, {"is not a Scrivelle module"}},
        {"register another program's library", [] {}, {"register", BinFolder() + "\\foreign_module.dll"},
         kExitFailed, {"foreign_module.dll is not a Scrivelle module", "nothing in it was run"}},
        {"register a file that is no library", [] {}, {"register", BinFolder() + "\\registry_tests.exe"},
         kExitFailed, {"is not a Scrivelle module"}},
        {"a long path is cut in the message", [] {},
         {"register", "C:\\" + std::string(30000, 'd') + "\\scrivelle.dll"}, kExitFailed,
         {"cannot find ...ddd", "d\\scrivelle.dll: "}},
        {"unregister when not registered", [] {}, {"unregister"}, kExitOk, {"nothing to remove"}},
        {"unregister without the right to remove",
         [] {
             SetText(kCategoryKey, kEntryName, "C:\\fx\\scrivelle.dll");
             SetAccess(kCategoryKey, kReadOnly);
         },
         {"unregister"}, kExitFailed,
         {std::string("cannot remove the value \"Distortion>Scrivelle\" of HKEY_LOCAL_MACHINE\\") +
              kCategoryKey,
          "Run as administrator"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteTree(kVendorKey);
        c.prepare();
        const Run r = Scrivelle(c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        const std::string& text = c.code == kExitOk ? r.out : r.err;
        for (const std::string& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << s << " in\n" << text;
        if (c.code == kExitOk) EXPECT_EQ(r.err, "");
        EXPECT_LT(r.err.size(), 2000u);  // a long path is not echoed whole
        // Nothing of a library that is not Scrivelle's ran: neither its
        // start-up code nor its DllRegisterServer.
        EXPECT_EQ(ValueOf("Software\\Tessravine\\ForeignModule", "DllMain"), "(none)");
        EXPECT_EQ(ValueOf("Software\\Tessravine\\ForeignModule", "DllRegisterServer"), "(none)");
    }
}

// Registering a module beside a frame library that does not export its
// imports goes on, with a warning naming what is missing. (Windows would then
// refuse to load it; Wine loads it with stubs, so here it registers.)
TEST_F(Registry, RegisterWarnsWhenTheModuleWouldNotBindInItsFolder) {
    const std::string dll = BinFolder() + "\\gccnames\\scrivelle.dll";
    const Run r = Scrivelle({"register", dll});
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("?BuildLine@CFrame@@QAEPAEHHIPAH@Z"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("check-host"), std::string::npos) << r.err;
    EXPECT_EQ(r.code, kExitOk) << r.err;
    DeleteTree(kVendorKey);
}

}  // namespace
