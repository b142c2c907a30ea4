// What `scrivelle --version` prints.
#pragma once

#include <string>

// The program's version and build; on the win32 build also the version of
// the scrivelle.dll that it loads, or why none loads. Lines end in '\n'.
std::string VersionText();
