/*
 * Tells whether a frame library exports the names the module imports, by reading the export table
 * from the file's bytes, without loading the library. A path is first resolved to one library
 * file, which is read whole under a size limit and parsed; the imports are then checked against
 * its exports. The check-host command reports each import and sets an exit code, while the warning
 * function takes the same steps for the folder of a given module and writes only when something is
 * amiss. Failures travel up as text in `error`, which is escaped only where it is printed.
 */
#include "cli/check_host.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "host/pe/frame_binding.h"
#include "host/pe/pe_exports.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "pictures/file_names.h"

namespace {

namespace fs = std::filesystem;

constexpr char kLibraryName[] = "KVXFRM40.dll";
// No frame library is near this size; a larger file is not read whole.
constexpr uint64_t kMaxLibraryBytes = uint64_t{256} << 20;

// On Windows a path made from a narrow string is read in the system's code page, not as UTF-8, so
// the name is widened first. Utf8Of is the way back.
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

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool SameNameIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    // Both must end together, or a mere beginning such as "KVXFRM40.dl" would match.
    return i == a.size() && !b[i];
}

// Why `path` cannot be opened: a symlink loop, a symlink to nothing, or
// the system's reason.
std::string NotThere(const std::string& path, const std::error_code& ec) {
    std::error_code linkError;
    // Looks at the link itself, where fs::status would follow it and fail again.
    const fs::file_status link = fs::symlink_status(PathOf(path), linkError);
    // Comes before the symlink test: a loop is made of symlinks too, and would be called a symlink
    // to nothing.
    if (ec == std::errc::too_many_symbolic_link_levels)
        return path + " is a symlink loop (too many levels of symbolic links)";
    if (!linkError && fs::is_symlink(link)) {
        std::error_code targetError;
        const fs::path target = fs::read_symlink(PathOf(path), targetError);
        return path + " is a symlink to nothing: " + (targetError ? std::string("its target") : Utf8Of(target)) +
               " does not exist";
    }
    if (ec == std::errc::no_such_file_or_directory) return "there is no file or folder " + path;
    return "cannot open " + path + ": " + ec.message();
}

// The library `path` names: the file itself, or KVXFRM40.dll in the folder
// (its name in any case, as Windows finds it). Empty, with the reason in
// `error`, when there is none.
std::string LibraryIn(const std::string& path, std::string* error) {
    std::error_code ec;
    const fs::file_status status = fs::status(PathOf(path), ec);
    // A missing file can show as an error or as a status of "not found" without one; the second is
    // given an error code so that NotThere has a reason to work from.
    if (ec || !fs::exists(status)) {
        *error = NotThere(path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
        return "";
    }
    // Anything but a folder is returned unexamined, even a device; ReadLibraryFile does the
    // refusing.
    if (!fs::is_directory(status)) return path;
    // The error_code forms keep an unreadable folder from throwing: the loop ends with `ec` set,
    // and the message below adds the reason. Where the file system tells case apart, the first
    // matching name listed wins.
    for (fs::directory_iterator it(PathOf(path), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8Of(it->path().filename());
        if (SameNameIgnoringCase(name, kLibraryName)) return Utf8Of(it->path());
    }
    *error = std::string("the folder ") + path + " holds no " + kLibraryName +
             (ec ? " (it cannot be read: " + ec.message() + ")" : "");
    return "";
}

// What a file that is not a regular file is, in words.
const char* KindOf(const fs::file_status& status) {
    switch (status.type()) {
    // Reached when the entry LibraryIn found by its name is itself a folder.
    case fs::file_type::directory: return "a folder";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
    }
}

std::string TooLarge(const std::string& file, uint64_t size) {
    return file + " is larger than any frame library (" + std::to_string(size) + " bytes, past " +
           std::to_string(kMaxLibraryBytes >> 20) + " MiB): not read";
}

// The whole regular file at `file`, opened without blocking (a FIFO or a
// device is refused, never waited on) and refused for its size before a
// byte of it is read.
bool ReadLibraryFile(const std::string& file, std::vector<uint8_t>* bytes, std::string* error,
                     bool* outOfMemory) {
#ifdef _WIN32
    std::error_code ec;
    const fs::file_status status = fs::status(PathOf(file), ec);
    if (ec) {
        *error = NotThere(file, ec);
        return false;
    }
    if (!fs::is_regular_file(status)) {
        *error = file + " is " + KindOf(status) + ", not a library file: not read";
        return false;
    }
    std::FILE* f = OpenFile(file, "rb");
    if (!f) {
        *error = "cannot open " + file + ": " + std::strerror(errno);
        return false;
    }
    struct _stat64 info;
    const bool sized = _fstat64(_fileno(f), &info) == 0;
    const uint64_t size = sized ? static_cast<uint64_t>(info.st_size) : 0;
#else
    // O_NONBLOCK lets the opening of a FIFO return with no writer there, and O_NOCTTY keeps a
    // terminal from becoming the process's controlling one.
    const int descriptor = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        *error = NotThere(file, std::error_code(errno, std::generic_category()));
        return false;
    }
    struct stat info;
    // Asks the open descriptor, not the path, so the file judged is the one read even if the path
    // is replaced meanwhile.
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::error_code ec;
        // The path is looked up again only to word the message; it may have changed since, hence
        // the plain wording on an error.
        const fs::file_status status = fs::status(PathOf(file), ec);
        *error = file + " is " + (ec ? "not a regular file" : KindOf(status)) + ", not a library file: not read";
        close(descriptor);
        return false;
    }
    // A regular file never blocks; reads go on as usual.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // From here the stream owns the descriptor and fclose closes both; only a failed fdopen leaves
    // it to be closed by hand.
    std::FILE* f = fdopen(descriptor, "rb");
    if (!f) {
        close(descriptor);
        *error = "cannot open " + file + ": " + std::strerror(errno);
        return false;
    }
    const bool sized = true;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
#endif
    if (!sized) {
        std::fclose(f);
        *error = "cannot read " + file;
        return false;
    }
    if (size > kMaxLibraryBytes) {
        std::fclose(f);
        *error = TooLarge(file, size);
        return false;
    }
    try {
        // The size is at most 256 MiB here, so the cast loses nothing even where size_t has 32
        // bits. The exception is caught on the spot because `f` has no owner to close it.
        bytes->resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        *error = "out of memory for the " + std::to_string(size) + " bytes of " + file;
        // Written only on this failure, never cleared: the caller sets it to false beforehand, or
        // passes null when it does not care.
        if (outOfMemory) *outOfMemory = true;
        return false;
    }
    // The file read to the length it had when opened: one that grows
    // meanwhile is read no further.
    const size_t got = size > 0 ? std::fread(bytes->data(), 1, bytes->size(), f) : 0;
    // Must be asked before fclose, which ends the stream. A short read alone is no failure.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *error = "cannot read " + file;
        return false;
    }
    // A file that shrank after it was measured gave fewer bytes; the zeros that resize put in the
    // rest are cut off, so the parser does not take them for content.
    bytes->resize(got);
    return true;
}

}  // namespace

// Reads, parses, then checks the DLL flag, stopping at the first step that fails with its reason
// in `error`. `exports` may already be filled in when the last step fails, so use it only on true.
bool ExportsOf(const std::string& file, PeExports* exports, std::string* error, bool* outOfMemory) {
    std::vector<uint8_t> bytes;
    if (!ReadLibraryFile(file, &bytes, error, outOfMemory)) return false;
    std::string why;
    try {
        if (!ReadPeExports(bytes.data(), bytes.size(), exports, &why)) {
            *error = file + " is no library the module can use: " + why;
            return false;
        }
    } catch (const std::bad_alloc&) {
        *error = "out of memory while reading the export table of " + file;
        if (outOfMemory) *outOfMemory = true;
        return false;
    }
    // A program can carry an export table as well, so a successful parse does not prove the file a
    // library.
    if (!exports->dll) {
        *error = file + " is a program, not a library: its header lacks the DLL flag, so Windows does not "
                        "load it as the module's frame library";
        return false;
    }
    return true;
}

namespace {

// A function's other exports are listed up to this many, then counted.
constexpr size_t kShownSameFunction = 10;

// Exit codes: kExitUsage when the path leads to no usable library, kExitFailed when memory runs
// out or the binding is not assured, kExitOk when it binds.
int CheckHost(const std::string& path, std::ostream& out, std::ostream& err) {
    std::string error;
    const std::string library = LibraryIn(path, &error);
    PeExports exports;
    bool outOfMemory = false;
    // ExportsOf runs only when a library was found, so `error` holds the reason of whichever step
    // failed.
    if (library.empty() || !ExportsOf(library, &exports, &error, &outOfMemory)) {
        err << "scrivelle: error: " << Escaped(error) << "\n";
        return outOfMemory ? kExitFailed : kExitUsage;
    }
    const std::vector<FrameImportCheck> checks = CheckFrameBinding(exports);
    out << "scrivelle: " << Escaped(library) << " exports " << exports.nameCount << " names\n";
    bool forwarded = false;
    for (const FrameImportCheck& check : checks) {
        out << "  " << check.function << "  " << check.import << ": ";
        if (check.found && check.forward.empty()) {
            out << "there\n";
            continue;
        }
        // A forwarded export counts as found, but the code lives in another library, which is not
        // opened here; it is remembered for the verdict below.
        if (check.found) {
            out << "forwarded to " << Escaped(check.forward) << "\n";
            forwarded = true;
            continue;
        }
        out << "missing\n";
        if (check.sameFunction.empty())
            out << "    the library exports nothing named " << check.function << "\n";
        for (size_t i = 0; i < check.sameFunction.size() && i < kShownSameFunction; ++i)
            out << "    the library exports " << check.function << " as " << Escaped(check.sameFunction[i]) << "\n";
        // With 12 names for one function, ten are listed and this line says "and as 2 other
        // names".
        if (check.sameFunction.size() > kShownSameFunction)
            out << "    and as " << check.sameFunction.size() - kShownSameFunction << " other names\n";
    }
    if (Binds(checks)) {
        out << "scrivelle: scrivelle.dll binds to this library\n";
        return kExitOk;
    }
    bool everyFound = true;
    for (const FrameImportCheck& check : checks) everyFound = everyFound && check.found;
    // Nothing is missing, yet the binding is not certain: the forwards decide it, so this must
    // come before the message that Windows refuses the library.
    if (everyFound && forwarded) {
        out << "scrivelle: scrivelle.dll binds to this library only if each library it forwards to, where "
               "Windows finds it, exports the function named there: check-host does not follow forwarded "
               "exports\n";
        return kExitFailed;
    }
    out << "scrivelle: scrivelle.dll does not bind to this library: Windows refuses to load it "
           "(\"entry point not found\")\n";
    // A build for this library is suggested only if each missing import has exactly one other
    // export of the same function. With none there is nothing to import, and with two or more the
    // choice is unclear.
    bool everyFunction = true;
    for (const FrameImportCheck& check : checks)
        everyFunction = everyFunction && (check.found || check.sameFunction.size() == 1);
    if (everyFunction) {
        std::error_code ec;
        // An absolute path keeps the printed command valid from another directory; if it cannot be
        // had, the path is printed as found.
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

// The callback shares ownership of the string that the option fills, as parsing happens after this
// function has returned.
void AddCheckHostCommand(CLI::App* app, CommandRun* run) {
    auto path = std::make_shared<std::string>();
    CLI::App* command = app->add_subcommand(
        "check-host", "whether scrivelle.dll binds to the editor's frame library: reads the "
                      "export table of KVXFRM40.dll and looks for every name the module imports. "
                      "Exit 0 when it binds, 1 when not (or only through exports forwarded to another library), "
                      "2 for a path with no 32-bit library");
    command->add_option("path", *path, "the editor's folder of effect modules, or its KVXFRM40.dll")
        ->required();
    command->callback([path, run]() { run->exitCode = CheckHost(*path, *run->out, *run->err); });
}

// Only warns: it returns nothing, so the caller's own result does not depend on the outcome. `dll`
// is the module's file, and the library is looked for in that file's folder.
void WarnUnlessModuleBinds(const std::string& dll, std::ostream& err) {
    const fs::path folder = PathOf(dll).parent_path();
    // A bare file name has an empty parent path, which names no folder; "." stands for the current
    // one.
    const std::string where = folder.empty() ? "." : Utf8Of(folder);
    std::string error;
    const std::string library = LibraryIn(where, &error);
    PeExports exports;
    // No out-of-memory flag is passed, since running out of memory is just one more reason in the
    // warning.
    if (library.empty() || !ExportsOf(library, &exports, &error)) {
        err << "scrivelle: warning: " << Escaped(error) << ": the module will not load there (run 'scrivelle "
               "check-host' on the editor's folder)\n";
        return;
    }
    const std::vector<FrameImportCheck> checks = CheckFrameBinding(exports);
    if (Binds(checks)) return;
    bool lacks = false;
    for (const FrameImportCheck& check : checks) lacks = lacks || !check.found;
    // The library does not bind although no name is missing, so forwarded exports are what is left
    // to tell of.
    if (!lacks) {
        err << "scrivelle: warning: " << Escaped(library) << " forwards";
        for (const FrameImportCheck& check : checks)
            if (!check.forward.empty()) err << " " << check.import;
        err << " to another library: the module loads beside it only where that library exports them\n";
        return;
    }
    // Names only the missing imports; forwarded ones are left out of this warning, as the missing
    // ones alone stop the module from loading.
    err << "scrivelle: warning: " << Escaped(library) << " lacks";
    for (const FrameImportCheck& check : checks)
        if (!check.found) err << " " << check.import;
    err << ": the module will not load beside it; 'scrivelle check-host " << Escaped(where)
        << "' says which build would\n";
}
