// File names as UTF-8 text on every build. On Windows the program takes its
// arguments from the wide command line and opens files through the system's
// wide calls, so that names outside the ANSI code page work too.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// fopen for a UTF-8 file name.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Whether a folder of that UTF-8 name exists.
bool IsFolder(const std::string& path);

// The program's arguments as UTF-8: on Windows from the wide command line
// (GetCommandLineW), elsewhere argv as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

#ifdef _WIN32
// For the system's wide calls (CreateFileW, MoveFileExW, _wremove, ...).
// Bytes that are not UTF-8 become U+FFFD.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text);
#endif
