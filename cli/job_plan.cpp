#include "cli/job_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

std::atomic<int32_t> g_threadLimit{-1};

namespace {
std::atomic<int32_t> g_threadsRunning{0};
}  // namespace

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
            work();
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

void HoldMemory(JobResources* job, uint64_t bytes) {
    MemoryBudget* budget = job->budget;
    if (!budget) return;
    std::unique_lock<std::mutex> hold(budget->lock);
    if (bytes <= job->held) {
        budget->used -= job->held - bytes;
        job->held = bytes;
        budget->changed.notify_all();
        return;
    }
    GiveBackLocked(job);
    hold.unlock();
    // Memory kept for frames of another size would only be cut down or
    // returned; returned now, it makes room for the others meanwhile.
    FrameStoreEmpty(job->store);
    hold.lock();
    const uint64_t turn = budget->nextTicket++;
    budget->changed.wait(hold, [&] {
        return budget->serving == turn && (budget->used == 0 || budget->used + bytes <= budget->limit);
    });
    ++budget->serving;
    budget->used += bytes;
    job->held = bytes;
    budget->changed.notify_all();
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
