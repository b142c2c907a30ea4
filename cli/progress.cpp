#include "cli/progress.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "cli/exit_codes.h"
#include "cli/job_plan.h"
#include "cli/options.h"

std::atomic<int> g_interrupted{0};
ProgressState g_progress;

namespace {

// The signals that end a run as Ctrl-C does: the work stops at the next
// check, the temporary file goes, and the outputs are left old or whole.
struct StopSignal {
    int number;
    const char* name;
};
const StopSignal kStopSignals[] = {
    {SIGINT, "Ctrl-C"},
    {SIGTERM, "SIGTERM"},
#ifdef SIGBREAK
    {SIGBREAK, "Ctrl-Break"},
#endif
#ifdef SIGHUP
    {SIGHUP, "SIGHUP"},
#endif
#ifdef SIGQUIT
    {SIGQUIT, "SIGQUIT"},
#endif
};
static_assert(sizeof kStopSignals / sizeof kStopSignals[0] <= InterruptScope::kSignals, "room for each");

extern "C" void OnInterrupt(int number) {
    // The first signal is passed on to the program's other threads, so that
    // one blocked on its input stops waiting; the threads it reaches come
    // back here and pass on nothing.
    if (g_interrupted.exchange(number) == 0) SignalStartedThreads(number);
#ifdef _WIN32
    // Windows' C runtime puts the default action back before calling a
    // handler.
    std::signal(number, OnInterrupt);
#endif
}

// Catches `number` with OnInterrupt; the action that was there before.
void (*CatchStop(int number))(int) {
#ifdef _WIN32
    return std::signal(number, OnInterrupt);
#else
    // Without SA_RESTART: a thread blocked in a system call when the signal
    // reaches it (a FIFO that no one opens, a pipe that stays empty) has
    // the call fail with EINTR rather than wait on.
    struct sigaction action {}, before {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(number, &action, &before) != 0) return SIG_ERR;
    return before.sa_handler;
#endif
}

}  // namespace

void DrawBar(const char* label, int percent) {
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%-12s [%.*s%*s] %3d%%", label, filled, "##############################",
                 kWidth - filled, "", percent);
    std::fflush(stderr);
}

void EraseBar() { std::fprintf(stderr, "\r%*s\r", 60, ""); }

void ClearBar() {
    // Without a bar there is nothing to clear (and batch threads share it).
    if (!g_progress.bar) return;
    if (g_progress.drawn >= 0) {
        EraseBar();
        std::fflush(stderr);
    }
    g_progress.drawn = -1;
}

void StartProgress(const std::string& label, int32_t interruptAt) {
    g_progress.reports = 0;
    g_progress.interruptAt = interruptAt;
    g_progress.label = label;
    g_progress.drawn = -1;
}

int32_t __cdecl OnProgress(int32_t done, int32_t total, int32_t) {
    if (++g_progress.reports == g_progress.interruptAt) std::raise(SIGINT);
    if (g_progress.bar && total > 0) {
        const int percent = static_cast<int>(
            std::clamp<int64_t>(int64_t{done} * 100 / total, 0, 100));
        if (percent != g_progress.drawn) {
            DrawBar(g_progress.label.c_str(), percent);
            g_progress.drawn = percent;
        }
    }
    return g_interrupted ? 1 : 0;
}

bool ShowProgressBar(bool quiet, std::ostream& err) { return !quiet && &err == &std::cerr && isatty(2); }

const char* InterruptName() {
    for (const StopSignal& s : kStopSignals)
        if (s.number == g_interrupted) return s.name;
    return "a signal";
}

int InterruptExitCode() { return g_interrupted > 0 ? 128 + g_interrupted : kExitInterrupted; }

int Interrupted(const std::string& output, std::ostream& err) {
    err << "scrivelle: interrupted by " << InterruptName() << ": " << ShortenedPath(output)
        << " was not written\n";
    return InterruptExitCode();
}

bool NotInterrupted() { return g_interrupted == 0; }

InterruptScope::InterruptScope() {
    g_interrupted = 0;
    size_t i = 0;
    for (const StopSignal& s : kStopSignals) previous_[i++] = CatchStop(s.number);
#ifdef SIGXFSZ
    // Past a file-size limit a write fails, as on a full disk, rather than
    // killing the program with its temporary file left behind.
    previous_[i] = std::signal(SIGXFSZ, SIG_IGN);
#endif
}

InterruptScope::~InterruptScope() {
    size_t i = 0;
    for (const StopSignal& s : kStopSignals) {
        std::signal(s.number, previous_[i] == SIG_ERR ? SIG_DFL : previous_[i]);
        ++i;
    }
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, previous_[i] == SIG_ERR ? SIG_DFL : previous_[i]);
#endif
}
