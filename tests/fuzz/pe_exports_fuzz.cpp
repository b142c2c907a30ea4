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
    std::vector<std::string> names;
    std::string error;
    if (!ReadPeExports(file.data(), file.size(), &names, &error)) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    size_t bytes = 0;
    for (const std::string& name : names) {
        if (name.find('\0') != std::string::npos) __builtin_trap();
        bytes += name.size() + 1;
        FunctionNameOf(name);
    }
    if (bytes > size) __builtin_trap();  // every name lies in the file
    CheckFrameBinding(names);
    return 0;
}
