#include "cli/job_plan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

std::atomic<int32_t> g_threadLimit{-1};

namespace {
std::atomic<int32_t> g_threadsRunning{0};

#ifndef _WIN32
// The threads StartThread started that have not ended, for
// SignalStartedThreads, which a signal handler calls: slots taken and freed
// without a lock. Threads past the slots are not signalled.
constexpr size_t kSlots = 256;
std::atomic<pthread_t> g_started[kSlots];
static_assert(std::atomic<pthread_t>::is_always_lock_free, "signal handlers read the slots");

// The slot the thread took, or kSlots for none.
size_t TakeSlot() {
    const pthread_t self = pthread_self();
    for (size_t i = 0; i < kSlots; ++i) {
        pthread_t none{};
        if (g_started[i].compare_exchange_strong(none, self)) return i;
    }
    return kSlots;
}
#endif
}  // namespace

void SignalStartedThreads(int signal) {
#ifdef _WIN32
    (void)signal;
#else
    const pthread_t self = pthread_self();
    for (size_t i = 0; i < kSlots; ++i) {
        const pthread_t thread = g_started[i].load();
        if (thread != pthread_t{} && !pthread_equal(thread, self)) pthread_kill(thread, signal);
    }
#endif
}

bool WaitUnlessStopped(std::condition_variable& changed, std::unique_lock<std::mutex>& hold,
                       const std::function<bool()>& done, const std::atomic<int>& stop) {
    // Signal handlers cannot notify a condition variable: the wait looks at
    // the stop flag every few milliseconds. Stopped, it passes the signal on
    // to the threads that may be blocked in a system call, which the one
    // the handler sent may have reached a moment too early.
    while (!done()) {
        if (const int signal = stop.load()) {
            SignalStartedThreads(signal);
            return false;
        }
        changed.wait_for(hold, std::chrono::milliseconds(20));
    }
    return true;
}

bool StartThread(std::thread* thread, std::function<void()> work, std::string* error) {
    const int32_t running = g_threadsRunning++;
    const int32_t limit = g_threadLimit.load();
    if (limit >= 0 && running >= limit) {
        --g_threadsRunning;
        *error = std::strerror(EAGAIN);
        return false;
    }
    try {
        *thread = std::thread([work = std::move(work)] {
#ifndef _WIN32
            const size_t slot = TakeSlot();
#endif
            work();
#ifndef _WIN32
            if (slot < kSlots) g_started[slot].store(pthread_t{});
#endif
            --g_threadsRunning;
        });
        return true;
    } catch (const std::system_error& e) {
        *error = e.code().message();
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
    }
    --g_threadsRunning;
    return false;
}

uint64_t DefaultMemoryBudget() {
#ifdef _WIN32
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    uint64_t machine = GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : uint64_t{2} << 30;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    uint64_t machine = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : uint64_t{2} << 30;
#endif
    uint64_t budget = machine / 2;
    if (sizeof(void*) == 4) budget = std::min<uint64_t>(budget, uint64_t{1} << 30);
    return budget;
}

namespace {

// Gives back what the job holds, with its budget's lock held.
void GiveBackLocked(JobResources* job) {
    job->budget->used -= job->held;
    job->held = 0;
    job->budget->changed.notify_all();
}

}  // namespace

Hold HoldMemory(JobResources* job, uint64_t bytes) {
    MemoryBudget* budget = job->budget;
    if (!budget) return Hold::kHeld;
    std::unique_lock<std::mutex> hold(budget->lock);
    if (bytes <= job->held) {
        budget->used -= job->held - bytes;
        job->held = bytes;
        budget->changed.notify_all();
        return Hold::kHeld;
    }
    GiveBackLocked(job);
    hold.unlock();
    // Memory kept for frames of another size would only be cut down or
    // returned; returned now, it makes room for the others meanwhile.
    FrameStoreEmpty(job->store);
    if (bytes > budget->limit) return Hold::kTooLarge;
    hold.lock();
    const uint64_t turn = budget->nextTicket++;
    static const std::atomic<int> kNever{0};
    const bool served = WaitUnlessStopped(
        budget->changed, hold, [&] { return budget->serving == turn && budget->used + bytes <= budget->limit; },
        budget->stop ? *budget->stop : kNever);
    // Stopped, the turn is left untaken: every job waiting behind it stops
    // as well.
    if (!served) return Hold::kStopped;
    ++budget->serving;
    budget->used += bytes;
    job->held = bytes;
    budget->changed.notify_all();
    return Hold::kHeld;
}

bool GrowMemory(JobResources* job, uint64_t bytes) {
    MemoryBudget* budget = job->budget;
    if (!budget) return true;
    std::lock_guard<std::mutex> hold(budget->lock);
    if (bytes <= job->held) return true;
    if (budget->serving != budget->nextTicket || budget->used - job->held + bytes > budget->limit) return false;
    budget->used += bytes - job->held;
    job->held = bytes;
    return true;
}

void ReleaseMemory(JobResources* job) {
    FrameStoreEmpty(job->store);
    if (!job->budget) return;
    std::lock_guard<std::mutex> hold(job->budget->lock);
    GiveBackLocked(job);
}

void YieldMemory(JobResources* job) {
    if (!job->budget) return;
    bool waited;
    {
        std::lock_guard<std::mutex> hold(job->budget->lock);
        waited = job->budget->serving != job->budget->nextTicket;
    }
    if (waited) ReleaseMemory(job);
}

BatchPlan PlanBatch(int32_t jobsAsked, size_t pictures, unsigned cores) {
    cores = std::max(1u, cores);
    size_t jobs = jobsAsked > 0 ? static_cast<size_t>(jobsAsked) : cores;
    jobs = std::max<size_t>(1, std::min({jobs, pictures, static_cast<size_t>(cores)}));
    return BatchPlan{static_cast<int32_t>(jobs), static_cast<int32_t>(std::max<size_t>(1, cores / jobs))};
}
