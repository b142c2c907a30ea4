// What several test programs do the same way: run a child program and wait
// for it (win32), drain a FIFO on a thread (POSIX), and take a parameter
// text the module handed over, freeing it as a host frees it.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// Runs `command` (a whole command line) and waits up to a minute for it to
// end: its exit code, or -1 when it could not be started or did not end.
inline int64_t RunChild(std::wstring command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    int64_t result = -1;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) result = code;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}
#else
// A thread that opens the FIFO at `path` for reading and keeps every byte
// written into it in `got` until the writer closes it; join it before
// looking at `got`.
inline std::thread DrainFifo(const std::string& path, std::vector<uint8_t>* got) {
    return std::thread([path, got] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return;
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got->insert(got->end(), buffer, buffer + n);
        ::close(fd);
    });
}
#endif

// A copy of the parameter text FXGetParms handed over, which is then freed
// as a host frees it (GlobalHandle, GlobalUnlock, GlobalFree); "(null)" for
// none.
inline std::string TakeParmsText(char* text) {
    if (!text) return "(null)";
    std::string copy = text;
    HGLOBAL handle = GlobalHandle(text);
    GlobalUnlock(handle);
    GlobalFree(handle);
    return copy;
}
