#include "interface/module.h"

#include "interface/parms.h"

HINSTANCE g_moduleInstance = nullptr;

// Made by static construction, before the module's start-up code runs, and
// only read afterwards.
CodePageInfo g_codePage = [] {
    CodePageInfo info;
    CodePageInfoInit(&info);
    return info;
}();
