// The progress bar on the terminal and Ctrl-C: a command that writes a file
// catches the interrupt (and SIGTERM, SIGHUP, SIGQUIT, Ctrl-Break) for its
// life, so that an interrupt never leaves a half-written file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "host/refhost.h"

// The number of the signal that stopped the run; 0 while none has.
extern std::atomic<int> g_interrupted;

// The run's progress display. The module's callback takes no context, so the
// display is one per process, as a host's progress bar is.
struct ProgressState {
    bool bar = false;       // draw a bar on the terminal (stderr)
    int drawn = -1;         // last percentage drawn
    int32_t reports = 0;    // callback calls so far
    int32_t interruptAt = 0;    // test hook: raise SIGINT at this report (0: never)
    std::string label;
};
extern ProgressState g_progress;

// Draws the bar: `label`, then `percent` (0 to 100) as a bar and a number.
void DrawBar(const char* label, int percent);
// Erases the drawn bar from the terminal's line.
void EraseBar();
// Erases g_progress's bar, if drawn, for what is written next.
void ClearBar();
// Starts g_progress over for a run under `label`.
void StartProgress(const std::string& label, int32_t interruptAt);
// The module's progress callback for g_progress; nonzero once interrupted.
int32_t __cdecl OnProgress(int32_t done, int32_t total, int32_t);

// Whether to draw a bar: not asked to be quiet, messages on the terminal.
bool ShowProgressBar(bool quiet, std::ostream& err);

// "Ctrl-C", "SIGTERM", ...: what stopped the run, as messages name it.
const char* InterruptName();
// The exit code of a run stopped by a signal: 128 and its number, as a
// shell shows it (130 for Ctrl-C).
int InterruptExitCode();
// Says that `output` was not written for an interrupt; the exit code.
int Interrupted(const std::string& output, std::ostream& err);
bool NotInterrupted();

// Catches Ctrl-C and the other stop signals for the life of a command that
// writes a file, and restores what was there before.
class InterruptScope {
public:
    static constexpr size_t kSignals = 6;

    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    void (*previous_[kSignals])(int) = {};
};
