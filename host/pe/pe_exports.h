// The names a 32-bit PE library (a Windows DLL) exports, read from its file
// with every offset checked against the file's bytes; and the names of the
// functions behind C++ export names of either compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One name a library exports.
struct PeExport {
    std::string name;
    // Where the name is forwarded to a function of another library, which
    // Windows loads to bind it: its index in PeExports::forwards; -1 for a
    // function of the library's own.
    int32_t forward = -1;
};

// What a library's export table holds.
struct PeExports {
    bool dll = false;           // the header's DLL flag: a library, not a program
    uint64_t nameCount = 0;     // the table's names, repeats counted
    std::vector<PeExport> names;  // each name once, in the order of the table
    std::vector<std::string> forwards;  // "OTHER.Function", each once
};

// Reads the export table of the PE file held in data[0, size), in time and
// memory that grow with the file: each name's text is read once however
// many entries point at it. Returns true with it in `exports` (no names for
// a library without an export table), or false with the reason in `error`:
// not a PE file, truncated, a 64-bit or non-x86 library, an export table or
// name outside the file or its section, a name without its terminating NUL,
// names that overlap one another far more than a linker lays them out.
bool ReadPeExports(const uint8_t* data, size_t size, PeExports* exports, std::string* error);

// The qualified name of the function a decorated name stands for:
// "CFrame::BuildLine" for Microsoft's ?BuildLine@CFrame@@QAEPAEHHIPAH@Z and
// GCC's _ZN6CFrame9BuildLineEiijPi, "FixedAscii" for ?FixedAscii@@YAPADNPADH@Z.
// Only plain names and their scopes are read; a name that holds more (an
// operator, a template, a back-reference) or is no C++ name comes back as
// it is.
std::string FunctionNameOf(const std::string& decorated);
