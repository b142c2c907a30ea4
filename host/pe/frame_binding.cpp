#include "host/pe/frame_binding.h"

namespace {

struct Import {
    const char* function;
    const char* import;
};

// Made by the configure from the names the module is linked with.
const Import kImports[] = {
#define SCRIVELLE_FRAME_IMPORT(function, import) {function, import},
#include "hostlib/frame_imports.inc"
#undef SCRIVELLE_FRAME_IMPORT
};

}  // namespace

std::vector<FrameImportCheck> CheckFrameBinding(const PeExports& exports) {
    std::vector<FrameImportCheck> checks;
    // The function behind each export, worked out once, when an import is
    // missing.
    std::vector<std::string> functions;
    for (const Import& import : kImports) {
        FrameImportCheck check;
        check.function = import.function;
        check.import = import.import;
        for (const PeExport& e : exports.names) {
            if (e.name != check.import) continue;
            check.found = true;
            if (e.forward >= 0) check.forward = exports.forwards[static_cast<size_t>(e.forward)];
            break;
        }
        if (!check.found) {
            if (functions.empty()) {
                functions.reserve(exports.names.size());
                for (const PeExport& e : exports.names) functions.push_back(FunctionNameOf(e.name));
            }
            for (size_t i = 0; i < functions.size(); ++i)
                if (functions[i] == check.function) check.sameFunction.push_back(exports.names[i].name);
        }
        checks.push_back(check);
    }
    return checks;
}

bool Binds(const std::vector<FrameImportCheck>& checks) {
    for (const FrameImportCheck& check : checks)
        if (!check.found || !check.forward.empty()) return false;
    return true;
}
