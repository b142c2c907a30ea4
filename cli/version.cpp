/*
 * Builds the version text in one of two ways, chosen at compile time. On Windows, VersionText has
 * the module loaded through BindModule, asks the system which file it came from and reads that
 * file's version resource, so the text describes the DLL really in use; a step that fails becomes
 * words in the text rather than an error. Elsewhere the text is a constant line.
 */
#include "cli/version.h"

#include "scrivelle_version.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "host/refhost.h"

namespace {

// "major.minor.patch" of a file's VERSIONINFO, the fixed part Windows reads
// for the file's properties; empty when the file has none.
std::string FileVersion(const wchar_t* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD)
        return {};
    // Each 32-bit half packs two numbers: MS 0x00010002 and LS 0x00030004 give "1.2.3", the fourth
    // number being left out.
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
           "." + std::to_string(HIWORD(fixed->dwFileVersionLS));
}

// The module as the effect commands load it: scrivelle.dll by the system's
// search, from this program's folder first.
std::string ModuleLine() {
    FxModule module;
    std::string error;
    if (!BindModule(&module, &error)) return "module: none loaded: " + error + "\n";
    const HMODULE library = GetModuleHandleW(L"scrivelle.dll");
    wchar_t path[MAX_PATH * 4];
    const DWORD length = library ? GetModuleFileNameW(library, path, MAX_PATH * 4) : 0;
    // A length equal to the buffer's size means the path was cut short.
    if (length == 0 || length >= MAX_PATH * 4) return "module: scrivelle.dll, its path unknown\n";
    std::string where;
    // Given an explicit length, the count leaves out the terminating NUL, so `where` gets exactly
    // the path's bytes.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    where.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), &where[0], bytes, nullptr, nullptr);
    const std::string version = FileVersion(path);
    return "module: scrivelle.dll " + (version.empty() ? std::string("(no version resource)") : version) +
           ", " + where + "\n";
}

}  // namespace

std::string VersionText() { return "scrivelle " SCRIVELLE_VERSION " (win32 build)\n" + ModuleLine(); }

#else

std::string VersionText() { return "scrivelle " SCRIVELLE_VERSION " (native build, the module linked in)\n"; }

#endif
