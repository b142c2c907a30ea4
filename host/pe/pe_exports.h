// The names a 32-bit PE library (a Windows DLL) exports, read from its file
// with every offset checked against the file's bytes; and the names of the
// functions behind C++ export names of either compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads the export names of the PE file held in data[0, size). Returns true
// with them in `names` (none for a library without an export table), or
// false with the reason in `error`: not a PE file, truncated, a 64-bit or
// non-x86 library, an export table or name outside the file or its section,
// a name without its terminating NUL.
bool ReadPeExports(const uint8_t* data, size_t size, std::vector<std::string>* names,
                   std::string* error);

// The qualified name of the function a decorated name stands for:
// "CFrame::BuildLine" for Microsoft's ?BuildLine@CFrame@@QAEPAEHHIPAH@Z and
// GCC's _ZN6CFrame9BuildLineEiijPi, "FixedAscii" for ?FixedAscii@@YAPADNPADH@Z.
// Only plain names and their scopes are read; a name that holds more (an
// operator, a template, a back-reference) or is no C++ name comes back as
// it is.
std::string FunctionNameOf(const std::string& decorated);
