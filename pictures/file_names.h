// File names as UTF-8 text on every build. On Windows the program takes its
// arguments from the wide command line and opens files through the system's
// wide calls, so that names outside the ANSI code page work too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// fopen for a UTF-8 file name.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Whether a folder of that UTF-8 name exists.
bool IsFolder(const std::string& path);

// What tells one file from another whatever path leads to it: the device and
// inode, on Windows the volume's serial number and the file's index.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
};
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.file == b.file;
}
// The identity of the file (or folder) that `path` names, symlinks followed;
// false when there is none that can be looked at.
bool IdentifyFile(const std::string& path, FileIdentity* id);

// The program's arguments as UTF-8: on Windows from the wide command line
// (GetCommandLineW), elsewhere argv as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

#ifdef _WIN32
// For the system's wide calls (CreateFileW, MoveFileExW, _wremove, ...).
// Bytes that are not UTF-8 become U+FFFD.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text);
#endif
