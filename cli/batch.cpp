// Many pictures rendered into a folder at once, one file a job: a failed
// picture is reported and the others go on. The jobs are planned for the
// machine (no more jobs than cores, the cores left over shared among the
// jobs' own threads), share a memory budget, and each keeps its frames'
// memory from one picture to the next.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "pictures/file_names.h"
#include "cli/batch.h"
#include "cli/exit_codes.h"
#include "cli/job_plan.h"
#include "cli/progress.h"

namespace {

// The progress of a whole batch: each thread reports its own file's run, and
// the bar shows the share of the batch's work done.
struct BatchProgress {
    std::mutex lock;
    std::vector<int32_t> permille;  // by file: 0 to 1000
    int32_t files = 0;
    int drawn = -1;
    bool bar = false;
};
BatchProgress g_batch;
thread_local int32_t t_batchFile = -1;

void DrawBatchBar(int32_t finished) {
    // Called with g_batch.lock held.
    if (!g_batch.bar || g_batch.files == 0) return;
    int64_t sum = 0;
    for (const int32_t p : g_batch.permille) sum += p;
    const int percent = static_cast<int>(sum / 10 / g_batch.files);
    if (percent == g_batch.drawn && finished < 0) return;
    char label[32];
    std::snprintf(label, sizeof label, "%d files", static_cast<int>(g_batch.files));
    DrawBar(label, percent);
    g_batch.drawn = percent;
}

void SetFileProgress(int32_t file, int32_t permille) {
    std::lock_guard<std::mutex> hold(g_batch.lock);
    g_batch.permille[static_cast<size_t>(file)] = permille;
    DrawBatchBar(-1);
}

int32_t __cdecl OnBatchProgress(int32_t done, int32_t total, int32_t) {
    if (t_batchFile >= 0 && total > 0) {
        // The run is the middle of a file's work; reading and writing share
        // the rest.
        SetFileProgress(t_batchFile, static_cast<int32_t>(100 + std::clamp<int64_t>(int64_t{done} * 800 / total, 0, 800)));
    }
    return g_interrupted ? 1 : 0;
}

// The output's file name for `input`: the pattern's {name} (the input's
// name without its folder and extension) and {ext} (its extension, without
// the dot) put in.
std::string BatchNameFor(const std::string& pattern, const std::string& input) {
    const size_t slash = input.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = file.rfind('.');
    const std::string name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : file.substr(dot + 1);
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 6, "{name}") == 0) {
            out += name;
            i += 6;
        } else if (pattern.compare(i, 5, "{ext}") == 0) {
            out += ext;
            i += 5;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

// What splits a path into folders, and on Windows also a drive or a file's
// stream.
#ifdef _WIN32
constexpr char kPathSeparators[] = "/\\:";
#else
constexpr char kPathSeparators[] = "/";
#endif

// Whether `name` is one file's name in a folder: no folders, not the folder
// itself nor its parent.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(kPathSeparators) == std::string::npos;
}

// Two output names in one folder name the same file: on Windows whatever
// their case.
bool SameOutputName(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return CompareStringOrdinal(WideFromUtf8(a).c_str(), -1, WideFromUtf8(b).c_str(), -1, TRUE) == CSTR_EQUAL;
#else
    return a == b;
#endif
}

// Whether `path` names a regular file (symlinks followed): one that can be
// read to its end without waiting for a writer.
bool IsRegularFile(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return true;
#else
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

struct BatchFile {
    std::string input, output;
    std::string name;  // the output's name in the output folder
    int code = kExitOk;
    std::string messages;
    RunOutcome run;  // the module's texts of a finished run
};

void Refuse(BatchFile* file, const std::string& why) {
    file->code = kExitFailed;
    file->messages = "scrivelle: error: " + ShortenedPath(file->input) + " would write " +
                     ShortenedPath(file->output) + why + ": not rendered\n";
}

// Marks the files whose output would lose the user a picture: an output
// that is one of the batch's inputs (the file itself, by whatever name or
// link, not merely a name alike), one outside the output folder, or one that
// an earlier input writes.
void RefuseUnsafeOutputs(std::vector<BatchFile>* batch) {
    std::vector<BatchFile>& files = *batch;
    std::vector<FileIdentity> inputs(files.size());
    std::vector<bool> known(files.size());
    for (size_t i = 0; i < files.size(); ++i) known[i] = IdentifyFile(files[i].input, &inputs[i]);
    for (size_t i = 0; i < files.size(); ++i) {
        BatchFile& file = files[i];
        if (!IsPlainFileName(file.name)) {
            Refuse(&file, ", which is not a file name in the output folder");
            continue;
        }
        FileIdentity output;
        if (IdentifyFile(file.output, &output)) {
            for (size_t j = 0; j < files.size() && file.code == kExitOk; ++j) {
                if (!known[j] || !SameFile(output, inputs[j])) continue;
                Refuse(&file, j == i ? ", which is the input itself"
                                     : ", which is " + ShortenedPath(files[j].input) + ", another input");
            }
            if (file.code != kExitOk) continue;
        }
        for (size_t j = 0; j < i; ++j) {
            if (files[j].code == kExitOk && SameOutputName(files[j].name, file.name)) {
                Refuse(&file, " as " + ShortenedPath(files[j].input) + " does");
                break;
            }
        }
    }
}

// Renders one file of a batch; messages go to the file's own record.
void RenderBatchFile(const RenderArgs& a, const FxModule& module, const RunParms& parms,
                     int32_t inPlaceLag, JobResources* job, BatchFile* file) {
    std::ostringstream err;
    job->threadRefused = false;
    try {
        file->code = RenderFile(a, module, parms, inPlaceLag, file->input, file->output, OnBatchProgress,
                                &file->run, err, job);
    } catch (const std::bad_alloc&) {
        err << "scrivelle: error: out of memory rendering " << ShortenedPath(file->input) << "\n";
        file->code = kExitFailed;
    }
    file->messages = err.str();
}

}  // namespace

int RenderBatch(const RenderArgs& a, std::ostream& out, std::ostream& err) {
    const EffectOptions& o = a.effect;
    // Said before any picture is read, rather than once each has been
    // rendered and cannot be written.
    if (!IsFolder(a.outputDir)) {
        err << "scrivelle: error: the output folder " << ShortenedPath(a.outputDir)
            << " does not exist or is not a folder\n";
        return kExitFailed;
    }
    // The pattern names a file of the output folder: with a separator in it
    // the outputs would go to another folder ("../{name}.png").
    if (a.outputName.find_first_of(kPathSeparators) != std::string::npos) {
        err << "scrivelle: error: --output-name " << Quote(a.outputName)
            << " must be a file name in --output-dir, without folders\n";
        return kExitUsage;
    }
    std::string folder = a.outputDir;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    std::vector<BatchFile> files(a.files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].input = a.files[i];
        files[i].name = BatchNameFor(a.outputName, a.files[i]);
        files[i].output = folder + files[i].name;
        if (!CheckOutputFormat(files[i].output, err)) return kExitUsage;
    }
    RefuseUnsafeOutputs(&files);
    // What is refused is said before anything is rendered.
    for (BatchFile& file : files) {
        err << file.messages;
        file.messages.clear();
    }
    err << std::flush;

    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    if (const int refused = CheckParms(module, o, err)) return refused;
    // One parameter text for the whole batch: the same seed for every file.
    const RunParms parms = ParmsFor(o);
    const int32_t inPlaceLag = DestinationLag(module, parms, a);

    g_batch.permille.assign(files.size(), 0);
    g_batch.files = static_cast<int32_t>(files.size());
    g_batch.drawn = -1;
    g_batch.bar = ShowProgressBar(o.quiet, err);
    const BatchPlan plan = PlanBatch(a.jobs, files.size(), std::thread::hardware_concurrency());
#ifdef __GLIBC__
    // A freed buffer of a few megabytes goes back to the system at once.
    // Left to itself, glibc raises its threshold for that to the size of the
    // last large buffer freed (up to 32 MiB), and each job's heap then keeps
    // a picture's buffers, free but held, outside the budget.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
    MemoryBudget budget;
    budget.limit = a.maxMemory ? a.maxMemory : DefaultMemoryBudget();
    budget.stop = &g_interrupted;
    // The files not yet taken, and those given back by a job that could not
    // start a thread for them; `active`, the jobs still taking files, the
    // main thread's among them while `mainTaking`.
    std::mutex queueLock;
    std::condition_variable changed;
    size_t next = 0;
    std::vector<size_t> again;
    int32_t active = plan.jobs;
    bool mainTaking = true;
    int32_t leaving = 0;  // jobs that gave their file back and are ending
    auto take = [&](bool isMain, size_t* i) {
        std::lock_guard<std::mutex> hold(queueLock);
        if (!again.empty()) {
            *i = again.back();
            again.pop_back();
            return true;
        }
        if (next < files.size()) {
            *i = next++;
            return true;
        }
        --active;
        if (isMain) mainTaking = false;
        changed.notify_all();
        return false;
    };
    // A job refused a thread for a file. Another job ends and gives the
    // file to the main thread's job, freeing its own thread; the main
    // thread's gives it back to the others and waits for one of them to end.
    // True when the file was given back; false for the last job, which
    // tries again once those ending are gone. A job gives back its memory
    // before it waits: the jobs it waits for may be waiting for that memory.
    // A stop signal ends the wait; the file then stays with the job.
    auto giveBack = [&](bool isMain, size_t i, JobResources* job, bool* ending) {
        std::unique_lock<std::mutex> hold(queueLock);
        if ((!isMain && mainTaking) || (isMain && active > 1)) {
            // Cleared before another job can take it.
            files[i].code = kExitOk;
            files[i].messages.clear();
        }
        if (!isMain && mainTaking) {
            again.push_back(i);
            --active;
            ++leaving;
            *ending = true;
            changed.notify_all();
            return true;
        }
        hold.unlock();
        ReleaseMemory(job);
        hold.lock();
        if (isMain && active > 1) {
            again.push_back(i);
            const int32_t was = active;
            WaitUnlessStopped(changed, hold, [&] { return active < was; }, g_interrupted);
            return true;
        }
        WaitUnlessStopped(changed, hold, [&] { return leaving == 0; }, g_interrupted);
        return false;
    };
    std::mutex reportLock;
    auto work = [&](bool isMain) {
        JobResources job;
        job.budget = &budget;
        job.store = FrameStoreCreate();
        job.threads = plan.threadsPerJob;
        bool ending = false;
        size_t i = 0;
        while (!ending && take(isMain, &i)) {
            BatchFile& file = files[i];
            if (file.code == kExitOk && g_interrupted) {
                file.code = InterruptExitCode();  // not started: nothing written
            } else if (file.code == kExitOk) {
                // Reading a FIFO or a device may wait for its writer for
                // ever: no memory is held meanwhile.
                if (!IsRegularFile(file.input)) ReleaseMemory(&job);
                t_batchFile = static_cast<int32_t>(i);
                RenderBatchFile(a, module, parms, inPlaceLag, &job, &file);
                bool givenBack = false;
                for (int attempt = 0; job.threadRefused && attempt < 3; ++attempt) {
                    givenBack = giveBack(isMain, i, &job, &ending);
                    if (givenBack) break;
                    // The threads of the jobs that ended are freed a moment
                    // after they are done.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
                    file.code = kExitOk;
                    RenderBatchFile(a, module, parms, inPlaceLag, &job, &file);
                }
                t_batchFile = -1;
                if (givenBack) continue;  // another job renders it
            }
            YieldMemory(&job);
            SetFileProgress(static_cast<int32_t>(i), 1000);
            if (!file.messages.empty()) {
                // A failure is told at once; the other files go on.
                std::lock_guard<std::mutex> hold(reportLock);
                std::lock_guard<std::mutex> bar(g_batch.lock);
                if (g_batch.bar && g_batch.drawn >= 0) EraseBar();
                err << file.messages << std::flush;
                g_batch.drawn = -1;
            }
        }
        ReleaseMemory(&job);
        FrameStoreDestroy(job.store);
        if (ending) {
            std::lock_guard<std::mutex> hold(queueLock);
            --leaving;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int32_t t = 1; t < plan.jobs; ++t) {
        std::thread thread;
        std::string refused;
        if (!StartThread(&thread, [&work] { work(false); }, &refused)) {
            // Fewer jobs than planned: the others do the work.
            std::lock_guard<std::mutex> hold(queueLock);
            active -= plan.jobs - t;
            changed.notify_all();
            break;
        }
        threads.push_back(std::move(thread));
    }
    work(true);
    for (std::thread& t : threads) t.join();
    if (g_batch.bar && g_batch.drawn >= 0) EraseBar();

    int failed = 0;
    for (const BatchFile& file : files) {
        if (file.code == kExitOk) {
            out << Escaped(file.input) << " -> " << Escaped(file.output) << ": "
                << ReplayFor(module, file.run, parms.scale) << "\n";
        } else {
            ++failed;
        }
    }
    if (g_interrupted) {
        err << "scrivelle: interrupted by " << InterruptName() << "\n";
        return InterruptExitCode();
    }
    if (failed > 0) {
        err << "scrivelle: " << failed << " of " << files.size() << " pictures failed\n";
        return kExitFailed;
    }
    return kExitOk;
}
