// A module that imports the frame library's functions by GCC's names, as
// scrivelle.dll once did: the binding tests show where it can load.
#include "hostlib/kvxfrm40.h"

extern "C" __declspec(dllexport) double ProbeFrameLibrary(CFrame* frame, char* buffer) {
    int count = 1;
    return frame->BuildLine(0, 0, kFrameRead, &count) ? AsciiFixed(FixedAscii(1.5, buffer, 3)) : 0.0;
}
