/*
 * Defines the instance handle that resource loading shares.
 */
#include "interface/module.h"

// Must be set before WriteParms loads its format string.
HINSTANCE g_moduleInstance = nullptr;
