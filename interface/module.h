// Module-wide state shared by the entry points.
#pragma once

#include "platform/win32.h"

// The instance that strings and other resources are loaded from. Set at
// process attach; programs that link the module's code directly set it to
// their own module.
extern HINSTANCE g_moduleInstance;
