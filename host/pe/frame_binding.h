// Whether the module binds to a frame library: each name it imports from
// KVXFRM40.dll, as this build makes them, looked for among the library's
// exports, with the exports that stand for the same function where the name
// itself is missing.
#pragma once

#include <string>
#include <vector>

#include "host/pe/pe_exports.h"

struct FrameImportCheck {
    std::string function;  // "CFrame::BuildLine"
    std::string import;    // the name the module imports it by
    bool found = false;
    // Where found but forwarded to another library: "OTHER.Function", which
    // binds only if that library, where Windows finds it, exports it.
    std::string forward;
    // Where not found: the library's exports for the same function.
    std::vector<std::string> sameFunction;
};

std::vector<FrameImportCheck> CheckFrameBinding(const PeExports& exports);

// Whether every import was found in the library itself.
bool Binds(const std::vector<FrameImportCheck>& checks);
