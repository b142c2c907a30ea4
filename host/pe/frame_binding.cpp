/*
 * Compares the names the module imports, held in a table built at compile time, with a library's
 * export list: first by exact decorated name, then, for a missing one, by the plain name
 * FunctionNameOf gives. Binds reduces the resulting list to a yes or no.
 */
#include "host/pe/frame_binding.h"

#include "host/pe/pe_exports.h"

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

std::vector<FrameImportCheck> CheckFrameBinding(const std::vector<std::string>& exports) {
    std::vector<FrameImportCheck> checks;
    for (const Import& import : kImports) {
        FrameImportCheck check;
        check.function = import.function;
        check.import = import.import;
        for (const std::string& name : exports) check.found = check.found || name == check.import;
        // A match here fills sameFunction but leaves found false, so Binds still answers no.
        if (!check.found) {
            for (const std::string& name : exports)
                if (FunctionNameOf(name) == check.function) check.sameFunction.push_back(name);
        }
        checks.push_back(check);
    }
    return checks;
}

bool Binds(const std::vector<FrameImportCheck>& checks) {
    for (const FrameImportCheck& check : checks)
        if (!check.found) return false;
    return true;
}
