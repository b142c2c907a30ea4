// Native build: the module's core is linked into the program, so the entry
// points are its C functions.
#include "host/refhost.h"

bool BindModule(FxModule* module, std::string* error) {
    module->query = &FXQuery;
    module->beginEffect = &FXBeginEffect;
    module->applyEffect = &FXApplyEffect;
    module->endEffect = &FXEndEffect;
    module->getParms = &FXGetParms;
    int32_t answer = 0;
    if (module->query(kQueryPresent, nullptr, &answer) != 1 || answer != 1) {
        if (error) *error = "the module does not answer FXQuery";
        return false;
    }
    return true;
}
