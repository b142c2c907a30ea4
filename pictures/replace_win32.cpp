// Replacing files safely on Windows: a new file beside the old one, moved
// over it once complete (MoveFileExW); devices are written as they are.
#include "pictures/formats.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "pictures/file_names.h"

// Writes a byte vector to a path by one of three routes: "-" goes to standard output, a target
// whose handle is not a disk file is written in place, and everything else is written to a
// temporary file that is then moved over the target. The kind of target is found by opening it for
// writing, so one that is missing or cannot be opened counts as an ordinary file. The optional
// proceed callback can still stop the work just before the target is touched.
bool IsSpecialFile(const std::string& path) {
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool special = GetFileType(file) != FILE_TYPE_DISK;
    CloseHandle(file);
    return special;
}

namespace {

// The system's text ends in a full stop and line break, trimmed here so that the message can sit
// inside a longer one. A code without text gives its number.
std::string WindowsError(DWORD code) {
    char text[256] = {0};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr) == 0) {
        return "Windows error " + std::to_string(code);
    }
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

bool WriteAll(HANDLE file, const std::vector<uint8_t>& bytes, std::string* error) {
    size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so at most 16 MiB goes in each call: 40 MiB is asked for
        // as 16, 16 and 8.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
        DWORD wrote = 0;
        // A write of zero bytes counts as failure, since done would not advance and the loop would
        // never end.
        if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            *error = WindowsError(GetLastError());
            return false;
        }
        done += wrote;
    }
    return true;
}

bool WriteToStdout(const std::vector<uint8_t>& bytes, std::string* error) {
    std::fflush(stdout);
    // Text mode would turn each 0A byte into 0D 0A and spoil a picture. Flushing first lets
    // earlier text out under the old mode.
    _setmode(_fileno(stdout), _O_BINARY);
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    if (!ok || std::fflush(stdout) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool WriteReplacing(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error,
                    bool (*proceed)()) {
    if (path == "-") return WriteToStdout(bytes, error);
    // An existing target that is not a disk file (a device such as NUL or
    // CON, a pipe) is written into. A disk file of several hard links is
    // replaced like any other: its other names keep the old picture.
    HANDLE existing = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            // Asked before the first byte, as nothing sent to a device can be taken back.
            bool ok = !proceed || proceed();
            if (!ok) *error = "abandoned";
            ok = ok && WriteAll(existing, bytes, error);
            CloseHandle(existing);
            return ok;
        }
        // This handle does not share deletion, so leaving it open would make the later move fail.
        CloseHandle(existing);
    }
    // A new file of a random name beside the target, made with CREATE_NEW:
    // a name that exists already, a link included, is never opened.
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Shared by all threads, so that two reading the same clock tick still mix different values
    // into their names.
    static volatile LONG counter = 0;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const unsigned long long tag =
            (static_cast<unsigned long long>(now.QuadPart) * 6364136223846793005ull) ^
            (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
            static_cast<unsigned long long>(InterlockedIncrement(&counter)) * 0x9E3779B97F4A7C15ull;
        char name[40];
        std::snprintf(name, sizeof name, ".scrivelle-%016llx.tmp", tag);
        temp = folder + name;
        file = CreateFileW(WideFromUtf8(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name already taken is worth another try; other errors end the loop.
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        *error = WindowsError(GetLastError());
        return false;
    }
    bool ok = WriteAll(file, bytes, error);
    // Opened with no sharing, the file must be closed before it can be moved or deleted.
    CloseHandle(file);
    if (ok && proceed && !proceed()) {
        ok = false;
        *error = "abandoned";
    }
    if (ok && !MoveFileExW(WideFromUtf8(temp).c_str(), WideFromUtf8(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ok = false;
        *error = "cannot replace it (" + WindowsError(GetLastError()) + ")";
    }
    // Covers a failed write, a refusal by proceed and a failed move alike.
    if (!ok) DeleteFileW(WideFromUtf8(temp).c_str());
    return ok;
}

}  // namespace

// proceed may be null, but error must not be: it is set whenever the result is false.
bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string* error, bool (*proceed)()) {
    return WriteReplacing(path, bytes, error, proceed);
}
