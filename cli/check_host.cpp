#include "cli/check_host.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/pe/frame_binding.h"
#include "host/pe/pe_exports.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "pictures/file_names.h"

namespace {

namespace fs = std::filesystem;

constexpr char kLibraryName[] = "KVXFRM40.dll";
// No frame library is near this size; a larger file is not read whole.
constexpr long kMaxLibraryBytes = 256L << 20;

fs::path PathOf(const std::string& utf8) {
#ifdef _WIN32
    return fs::path(WideFromUtf8(utf8));
#else
    return fs::path(utf8);
#endif
}

std::string Utf8Of(const fs::path& path) {
#ifdef _WIN32
    return Utf8FromWide(path.c_str());
#else
    return path.string();
#endif
}

bool SameNameIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return i == a.size() && !b[i];
}

// The library `path` names: the file itself, or KVXFRM40.dll in the folder
// (its name in any case, as Windows finds it). Empty, with the reason in
// `error`, when there is none.
std::string LibraryIn(const std::string& path, std::string* error) {
    if (!IsFolder(path)) {
        std::error_code ec;
        if (!fs::exists(PathOf(path), ec)) {
            *error = "there is no file or folder " + path;
            return "";
        }
        return path;
    }
    std::error_code ec;
    for (fs::directory_iterator it(PathOf(path), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8Of(it->path().filename());
        if (SameNameIgnoringCase(name, kLibraryName)) return Utf8Of(it->path());
    }
    *error = std::string("the folder ") + path + " holds no " + kLibraryName +
             (ec ? " (it cannot be read: " + ec.message() + ")" : "");
    return "";
}

}  // namespace

// The export names of the PE library at `file`; false with the reason.
bool ExportsOf(const std::string& file, std::vector<std::string>* exports, std::string* error) {
    std::FILE* f = OpenFile(file, "rb");
    if (!f) {
        *error = "cannot open " + file;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > static_cast<size_t>(kMaxLibraryBytes)) {
            std::fclose(f);
            *error = file + " is larger than any frame library (256 MiB): not read";
            return false;
        }
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *error = "cannot read " + file;
        return false;
    }
    std::string why;
    if (!ReadPeExports(bytes.data(), bytes.size(), exports, &why)) {
        *error = file + " is no library the module can use: " + why;
        return false;
    }
    return true;
}

namespace {

int CheckHost(const std::string& path, std::ostream& out, std::ostream& err) {
    std::string error;
    const std::string library = LibraryIn(path, &error);
    std::vector<std::string> exports;
    if (library.empty() || !ExportsOf(library, &exports, &error)) {
        err << "scrivelle: error: " << Escaped(error) << "\n";
        return kExitUsage;
    }
    const std::vector<FrameImportCheck> checks = CheckFrameBinding(exports);
    out << "scrivelle: " << Escaped(library) << " exports " << exports.size() << " names\n";
    for (const FrameImportCheck& check : checks) {
        out << "  " << check.function << "  " << check.import << ": "
            << (check.found ? "there" : "missing") << "\n";
        if (check.found) continue;
        if (check.sameFunction.empty())
            out << "    the library exports nothing named " << check.function << "\n";
        for (const std::string& name : check.sameFunction)
            out << "    the library exports " << check.function << " as " << Escaped(name) << "\n";
    }
    if (Binds(checks)) {
        out << "scrivelle: scrivelle.dll binds to this library\n";
        return kExitOk;
    }
    out << "scrivelle: scrivelle.dll does not bind to this library: Windows refuses to load it "
           "(\"entry point not found\")\n";
    bool everyFunction = true;
    for (const FrameImportCheck& check : checks)
        everyFunction = everyFunction && (check.found || check.sameFunction.size() == 1);
    if (everyFunction) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(PathOf(library), ec);
        out << "scrivelle: build the module for it: cmake --preset win32 -DSCRIVELLE_FRAMELIB_DLL=\""
            << (ec ? library : Utf8Of(absolute)) << "\"\n";
    }
    else
        out << "scrivelle: the library lacks a function the module needs (or has several of one): "
               "no build of the module binds to it\n";
    return kExitFailed;
}

}  // namespace

void AddCheckHostCommand(CLI::App* app, CommandRun* run) {
    auto path = std::make_shared<std::string>();
    CLI::App* command = app->add_subcommand(
        "check-host", "whether scrivelle.dll binds to the editor's frame library: reads the "
                      "export table of KVXFRM40.dll and looks for every name the module imports. "
                      "Exit 0 when it binds, 1 when not, 2 for a path with no 32-bit library");
    command->add_option("path", *path, "the editor's folder of effect modules, or its KVXFRM40.dll")
        ->required();
    command->callback([path, run]() { run->exitCode = CheckHost(*path, *run->out, *run->err); });
}

void WarnUnlessModuleBinds(const std::string& dll, std::ostream& err) {
    const fs::path folder = PathOf(dll).parent_path();
    const std::string where = folder.empty() ? "." : Utf8Of(folder);
    std::string error;
    const std::string library = LibraryIn(where, &error);
    std::vector<std::string> exports;
    if (library.empty() || !ExportsOf(library, &exports, &error)) {
        err << "scrivelle: warning: " << Escaped(error) << ": the module will not load there (run 'scrivelle "
               "check-host' on the editor's folder)\n";
        return;
    }
    const std::vector<FrameImportCheck> checks = CheckFrameBinding(exports);
    if (Binds(checks)) return;
    err << "scrivelle: warning: " << Escaped(library) << " lacks";
    for (const FrameImportCheck& check : checks)
        if (!check.found) err << " " << check.import;
    err << ": the module will not load beside it; 'scrivelle check-host " << Escaped(where)
        << "' says which build would\n";
}
