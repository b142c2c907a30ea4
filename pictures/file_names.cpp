/*
 * Opens, tests and identifies files by UTF-8 name, and supplies the program's arguments in the
 * same encoding. On Windows names pass through WideFromUtf8 on their way to the wide calls, and
 * arguments come back through Utf8FromWide; elsewhere the bytes go to the system unchanged. Both
 * branches define the same four functions, so a change of behaviour in one usually needs its
 * counterpart in the other.
 */
#include "pictures/file_names.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

std::wstring WideFromUtf8(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered first.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The first call only measures. With an explicit length the count includes no NUL, so the
    // string is sized exactly.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], units);
    return wide;
}

std::string Utf8FromWide(const wchar_t* text) {
    if (!text || !*text) return {};
    // A length of -1 makes the count include the NUL: "ab" gives 3, and 1 means no text. The
    // buffer needs room for that NUL before it is cut off.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], bytes, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(bytes - 1));  // the NUL
    return utf8;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so the folder bit alone would accept a missing
    // path.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IdentifyFile(const std::string& path, FileIdentity* id) {
    // No access asked for: the file's information only, even of a file
    // another program holds open; the flag lets a folder be opened too.
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    // `id` is written only on success, and the handle is closed by now on either path.
    if (!known) return false;
    id->device = info.dwVolumeSerialNumber;
    id->file = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return true;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
    // The pointers and strings share one block, freed only after every argument has been copied.
    LocalFree(wide);
    return arguments;
}

#else
#include <sys/stat.h>

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    // stat follows symlinks, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IdentifyFile(const std::string& path, FileIdentity* id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    id->device = static_cast<uint64_t>(st.st_dev);
    id->file = static_cast<uint64_t>(st.st_ino);
    return true;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

#endif
