// The PE export reader on arbitrary files: it either gives names, each
// inside the file, or a reason; never a read outside the input. Each name
// read also goes through the name reader and the binding check.
#include <cstring>
#include <vector>

#include "host/pe/frame_binding.h"
#include "host/pe/pe_exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that any read past it is caught.
    const std::vector<uint8_t> file(data, data + size);
    PeExports exports;
    std::string error;
    if (!ReadPeExports(file.data(), file.size(), &exports, &error)) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    // Names may share their bytes, but each lies in the file, NUL and all,
    // and no more names are kept than the table holds.
    if (exports.names.size() > exports.nameCount) __builtin_trap();
    for (const PeExport& e : exports.names) {
        if (e.name.find('\0') != std::string::npos || e.name.size() >= size) __builtin_trap();
        if (e.forward >= static_cast<int32_t>(exports.forwards.size())) __builtin_trap();
        FunctionNameOf(e.name);
    }
    CheckFrameBinding(exports);
    return 0;
}
