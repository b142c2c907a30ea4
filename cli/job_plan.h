// What a job of the command line works with: threads that may fail to
// start, its share of a batch's memory budget, and the frame memory it keeps
// from one picture to the next.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "host/frame/kvxframe.h"
#include "pictures/pictures.h"

// Threads started by StartThread that may run at once, -1 for no limit:
// tests set it to play a system that refuses threads, as a task limit does.
extern std::atomic<int32_t> g_threadLimit;
// Starts `work` on `thread`; false, with the system's reason in `error`,
// when the thread cannot be started.
bool StartThread(std::thread* thread, std::function<void()> work, std::string* error);
// Sends `signal` to every thread StartThread started that is still running
// but the caller, so that one blocked in a system call (opening a FIFO,
// reading a pipe) has it fail with EINTR; nothing on Windows. Safe in a
// signal handler.
void SignalStartedThreads(int signal);

// Waits on `changed` until `done()`; false, at once, once `stop` holds a
// signal's number (passed on to the started threads first).
bool WaitUnlessStopped(std::condition_variable& changed, std::unique_lock<std::mutex>& hold,
                       const std::function<bool()>& done, const std::atomic<int>& stop);

// Memory shared by a batch's jobs: a job takes all that its picture needs
// (frames, the decoder's own buffers, the encoded file) before any of it is
// allocated, and waits, asleep and holding nothing, while the others hold
// too much. Waiting jobs are served in turn, so that a large picture is not
// passed over for ever by small ones. A picture that needs more than the
// whole budget is refused rather than waited for.
struct MemoryBudget {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t limit = 0;
    uint64_t used = 0;
    uint64_t nextTicket = 0;  // the turn the next job to wait gets
    uint64_t serving = 0;     // the turn of the waiting job served next
    // The number of the stop signal that ends every wait, 0 while none has
    // come; null: waits end only with room.
    const std::atomic<int>* stop = nullptr;
};
// A fraction of the machine's memory: half of it, and on a 32-bit build at
// most 1 GiB of the program's address space.
uint64_t DefaultMemoryBudget();

struct JobResources {
    MemoryBudget* budget = nullptr;  // null: nothing counted (a single render)
    uint64_t held = 0;               // bytes of the budget this job holds
    FrameStore* store = nullptr;     // frame memory kept between pictures, or null
    // Threads the job may keep busy at once: with 1, no copying helper and
    // one compression band; 0: as many as help.
    int32_t threads = 0;
    // Set when its last picture failed because no thread could be started.
    bool threadRefused = false;
    // The format its picture is written in, for what the encoding takes.
    PictureFormat output = PictureFormat::kPng;
    // What the picture being read needs, held before its reading started
    // (0: none); and, set by a reading that gave up for want of room, what
    // to hold before it is read again.
    uint64_t ahead = 0;
    uint64_t retry = 0;
};
// What HoldMemory did.
enum class Hold {
    kHeld,
    kTooLarge,  // more than the budget's whole limit: it would never fit
    kStopped,   // a stop signal came while it waited
};
// Makes the job hold `bytes` of its budget: at once when it holds as much
// already (giving back the rest), else after giving back all it holds, and
// the frame memory it keeps, and waiting for room. Holds nothing unless
// kHeld.
Hold HoldMemory(JobResources* job, uint64_t bytes);
// Makes the job hold `bytes` (more than it holds) without waiting: false,
// holding what it held, unless there is room now and no job waits.
bool GrowMemory(JobResources* job, uint64_t bytes);
// Gives back what the job holds, and the frame memory it keeps.
void ReleaseMemory(JobResources* job);
// Between two pictures: gives back what the job holds when other jobs wait
// for room, so that they get their turn.
void YieldMemory(JobResources* job);

// A batch's plan for the machine: jobs never more than the cores (nor the
// pictures), and each job's threads its share of the cores.
struct BatchPlan {
    int32_t jobs;
    int32_t threadsPerJob;
};
BatchPlan PlanBatch(int32_t jobsAsked, size_t pictures, unsigned cores);
