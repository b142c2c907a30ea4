// A batch planned for the machine: how many jobs and threads it runs, sizes
// as typed, the memory budget its jobs share, and what it does when threads
// cannot be started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/cli/cli_folder.h"
#include "cli/cli.h"
#include "cli/job_plan.h"
#include "cli/options.h"
#include "cli/sample_picture.h"

namespace {

TEST(BatchPlan, JobsNeverOutnumberTheCoresAndShareWhatIsLeft) {
    struct Case {
        int32_t asked;
        size_t pictures;
        unsigned cores;
        int32_t jobs, threads;
    } cases[] = {
        {0, 30, 15, 15, 1},   // one a core
        {30, 30, 15, 15, 1},  // never more than the cores
        {1, 30, 15, 1, 15},   // one job has every core
        {4, 30, 15, 4, 3},
        {8, 3, 15, 3, 5},     // no more jobs than pictures
        {0, 5, 0, 1, 1},      // a machine that does not say
    };
    for (const Case& c : cases) {
        const BatchPlan plan = PlanBatch(c.asked, c.pictures, c.cores);
        EXPECT_EQ(plan.jobs, c.jobs) << c.asked << " " << c.pictures << " " << c.cores;
        EXPECT_EQ(plan.threadsPerJob, c.threads) << c.asked << " " << c.pictures << " " << c.cores;
        EXPECT_LE(uint64_t(plan.jobs) * uint64_t(plan.threadsPerJob), std::max(1u, c.cores));
    }
}

TEST(BatchPlan, SizesAreReadWithTheirUnits) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {
        {"1", true, 1},
        {"800M", true, 800ull << 20},
        {"4g", true, 4ull << 30},
        {"2GiB", true, 2ull << 30},
        {"512KB", true, 512ull << 10},
        {"1T", true, 1ull << 40},
        {"0", false, 0},
        {"", false, 0},
        {"M", false, 0},
        {"-5M", false, 0},
        {"1.5G", false, 0},
        {"10X", false, 0},
        {"10MBs", false, 0},
        {"99999999999999999999", false, 0},
        {"17179869184G", false, 0},  // 2^64 bytes
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(ParseByteSize(c.text, &bytes), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

// Whether `flag` becomes true within a second.
bool Becomes(const std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

TEST(MemoryBudget, AJobWaitsForRoomAndTakesItWhenOthersGiveItBack) {
    MemoryBudget budget;
    budget.limit = 100;
    JobResources first, second;
    first.budget = second.budget = &budget;
    HoldMemory(&first, 60);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        HoldMemory(&second, 50);
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got);
    // Needing less, the first job gives some back: still no room.
    HoldMemory(&first, 55);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got);
    EXPECT_EQ(budget.used, 55u);
    HoldMemory(&first, 50);
    EXPECT_TRUE(Becomes(got));
    waiter.join();
    EXPECT_EQ(budget.used, 100u);
    // Between pictures, a job gives back what it holds only to a waiter.
    YieldMemory(&second);
    EXPECT_EQ(second.held, 50u);
    ReleaseMemory(&first);
    ReleaseMemory(&second);
    EXPECT_EQ(budget.used, 0u);
}

TEST(MemoryBudget, APictureLargerThanTheBudgetIsRefusedAndWaitersKeepTheirTurn) {
    MemoryBudget budget;
    budget.limit = 100;
    JobResources small, large, later;
    small.budget = large.budget = later.budget = &budget;
    EXPECT_EQ(HoldMemory(&small, 30), Hold::kHeld);
    // More than the whole budget: refused at once, whatever is free, and
    // the job holds nothing.
    EXPECT_EQ(HoldMemory(&large, 101), Hold::kTooLarge);
    EXPECT_EQ(large.held, 0u);
    EXPECT_EQ(budget.used, 30u);
    std::atomic<bool> largeGot{false}, laterGot{false};
    std::thread a([&] {
        EXPECT_EQ(HoldMemory(&large, 80), Hold::kHeld);
        largeGot = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Would fit now, but the large one waits first.
    std::thread b([&] {
        EXPECT_EQ(HoldMemory(&later, 30), Hold::kHeld);
        laterGot = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(largeGot);
    EXPECT_FALSE(laterGot);
    // Nor can a job grow past those waiting.
    EXPECT_FALSE(GrowMemory(&small, 40));
    EXPECT_EQ(small.held, 30u);
    // A job between pictures gives its memory to those waiting.
    YieldMemory(&small);
    EXPECT_EQ(small.held, 0u);
    EXPECT_TRUE(Becomes(largeGot));
    a.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(laterGot);
    ReleaseMemory(&large);
    EXPECT_TRUE(Becomes(laterGot));
    b.join();
    // With no one waiting, a job grows where there is room, and only there.
    EXPECT_TRUE(GrowMemory(&later, 60));
    EXPECT_FALSE(GrowMemory(&later, 101));
    EXPECT_EQ(later.held, 60u);
    EXPECT_EQ(budget.used, 60u);
    ReleaseMemory(&later);
    EXPECT_EQ(budget.used, 0u);
}

TEST(MemoryBudget, AStopSignalEndsTheWaitAndTheJobHoldsNothing) {
    std::atomic<int> stop{0};
    MemoryBudget budget;
    budget.limit = 100;
    budget.stop = &stop;
    JobResources holder, waiter;
    holder.budget = waiter.budget = &budget;
    ASSERT_EQ(HoldMemory(&holder, 90), Hold::kHeld);
    ASSERT_EQ(HoldMemory(&waiter, 5), Hold::kHeld);
    std::atomic<bool> ended{false};
    Hold got = Hold::kHeld;
    std::thread t([&] {
        got = HoldMemory(&waiter, 50);
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ended);
    // What the job held before it waited was given back meanwhile.
    EXPECT_EQ(waiter.held, 0u);
    EXPECT_EQ(budget.used, 90u);
    stop = SIGTERM;
    const bool stopped = Becomes(ended);
    if (!stopped) {
        // Ended for the test's sake, so that a failure does not hang it.
        ReleaseMemory(&holder);
    }
    t.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(got, Hold::kStopped);
    EXPECT_EQ(waiter.held, 0u);
    ReleaseMemory(&holder);
    EXPECT_EQ(budget.used, 0u);
}

class BatchRun : public CliFolder {
protected:
    void SetUp() override {
        MakeFolder("batch_plan_files");
        // Large enough for the copying helper and the compression bands.
        std::vector<uint8_t> png;
        ASSERT_TRUE(EncodePng(MakeSamplePicture(1200, 1000), &png));
        for (int i = 0; i < 6; ++i) {
            const std::string name = "p" + std::to_string(i) + ".png";
            WriteBytes(name, png);
            inputs_.push_back("@" + name);
        }
        std::filesystem::create_directories(dir_ / "want");
        std::filesystem::create_directories(dir_ / "out");
        std::vector<std::string> args = {"render", "@p0.png", "@want/p0.png", "--parms", kParms, "--quiet"};
        ASSERT_EQ(Run(args).code, kExitOk);
    }
    void TearDown() override { g_threadLimit = -1; }

    std::vector<std::string> Batch(std::vector<std::string> extra) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), inputs_.begin(), inputs_.end());
        args.insert(args.end(), {"--output-dir", "@out", "--parms", kParms, "--quiet"});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    size_t Written() const {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) {
            (void)entry;
            ++n;
        }
        return n;
    }

    // Runs `args` on a thread of its own and gives it `seconds` to end; a
    // run that hangs ends the test program with a failure rather than
    // hanging it.
    ScrivelleRun RunBounded(const std::vector<std::string>& args, int seconds) {
        std::promise<ScrivelleRun> done;
        std::future<ScrivelleRun> result = done.get_future();
        std::thread run([&] { done.set_value(Run(args)); });
        if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
            std::fprintf(stderr, "the run did not end within %d s\n", seconds);
            std::_Exit(1);
        }
        run.join();
        return result.get();
    }

    static constexpr const char* kParms = "1 9.000 55 4242";
    std::vector<std::string> inputs_;
};

TEST_F(BatchRun, ThreadsThatCannotBeStartedAreAnErrorAndABatchGoesOnWithFewerJobs) {
    // Without a thread to spare, nothing is rendered, each picture is said
    // to fail and nothing is written.
    g_threadLimit = 0;
    const ScrivelleRun single = Run({"render", "@p0.png", "@single.png", "--parms", kParms, "--quiet"});
    EXPECT_EQ(single.code, kExitFailed);
    EXPECT_NE(single.err.find("no thread could be started to read it"), std::string::npos) << single.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "single.png"));
    const ScrivelleRun none = Run(Batch({"--jobs", "6"}));
    EXPECT_EQ(none.code, kExitFailed);
    EXPECT_NE(none.err.find("6 of 6 pictures failed"), std::string::npos) << none.err;
    EXPECT_EQ(Written(), 0u);

    // With a few threads, fewer jobs than asked, every picture as a single
    // run paints it.
    for (int32_t limit : {1, 2, 3, 5}) {
        SCOPED_TRACE(limit);
        std::filesystem::remove_all(dir_ / "out");
        std::filesystem::create_directories(dir_ / "out");
        g_threadLimit = limit;
        const ScrivelleRun r = Run(Batch({"--jobs", "6"}));
        g_threadLimit = -1;
        EXPECT_EQ(r.code, kExitOk) << r.err;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(ReadBytes("out/p" + std::to_string(i) + ".png"), ReadBytes("want/p0.png")) << i;
    }
}

TEST_F(BatchRun, MaxMemoryIsCheckedAndAPictureLargerThanTheBudgetIsRefused) {
    const ScrivelleRun bad = Run(Batch({"--max-memory", "lots"}));
    EXPECT_EQ(bad.code, kExitUsage);
    EXPECT_NE(bad.err.find("--max-memory: wants a size such as 800M or 4G"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("'lots'"), std::string::npos) << bad.err;
    EXPECT_EQ(Written(), 0u);
    // A megabyte holds none of the 1200 x 1000 pictures: each is refused at
    // once, saying what it needs and how to raise the budget, and the batch
    // ends rather than waiting for room that never comes.
    const ScrivelleRun r = Run(Batch({"--max-memory", "1M", "--jobs", "6"}));
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_NE(r.err.find("6 of 6 pictures failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a 1200x1000 picture needs "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("more than the memory budget of 1 MiB; --max-memory raises it"), std::string::npos)
        << r.err;
    EXPECT_EQ(Written(), 0u);
    // Room for a picture or two at a time (the win32 program's decoder and
    // encoder take more): every picture is rendered.
    const ScrivelleRun one = Run(Batch({"--max-memory", "24M", "--jobs", "6"}));
    EXPECT_EQ(one.code, kExitOk) << one.err;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadBytes("out/p" + std::to_string(i) + ".png"), ReadBytes("want/p0.png")) << i;
}

TEST_F(BatchRun, PicturesReadWholeWaitForRoomAndAreRenderedAsAlone) {
    // A BMP is read whole before it is decoded: its bytes are held first,
    // and a job that then finds no room for the rest gives them up and
    // reads the picture again once it holds all it needs. With room for
    // one picture and a part, six jobs take turns, and every picture is
    // the one a single render paints.
    const Picture picture = MakeSamplePicture(600, 400);
    IoError error;
    EncodeOptions bmp;
    bmp.format = PictureFormat::kBmp;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodePicture(RowSourceOf(picture), bmp, &bytes, &error)) << error.message;
    std::vector<std::string> batch = {"render"};
    for (int i = 0; i < 6; ++i) {
        WriteBytes("w" + std::to_string(i) + ".bmp", bytes);
        batch.push_back("@w" + std::to_string(i) + ".bmp");
    }
    batch.insert(batch.end(), {"--output-dir", "@out", "--parms", kParms, "--quiet", "--jobs", "6", "--max-memory"});
    ASSERT_EQ(Run({"render", "@w0.bmp", "@want.png", "--parms", kParms, "--quiet"}).code, kExitOk);
    // A picture takes about four times its pixels' bytes (the file, the
    // decoder's picture, the frames, the encoding): six times holds one.
    batch.push_back(std::to_string(600 * 400 * 3 * 6));
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        std::filesystem::remove_all(dir_ / "out");
        std::filesystem::create_directories(dir_ / "out");
        const ScrivelleRun r = Run(batch);
        EXPECT_EQ(r.code, kExitOk) << r.err;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(ReadBytes("out/w" + std::to_string(i) + ".png"), ReadBytes("want.png")) << i;
    }
}

#ifndef _WIN32
TEST_F(BatchRun, AJobRefusedAThreadGivesBackItsMemoryBeforeWaiting) {
    // Two jobs, room for one picture, and the task limit reached during the
    // run: one job waits on a FIFO, the other renders until it is refused a
    // reading thread and waits for the first to end. Holding its memory
    // meanwhile, it would keep the first, whose picture then comes, from
    // ever getting room: neither would end. Which job takes the FIFO is
    // the jobs' race; a few runs give the waiting one both parts.
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(MakeSamplePicture(400, 300), &png));
    std::vector<std::string> batch = {"render", "@a.png", "@fifo"};
    WriteBytes("a.png", png);
    for (const char* name : {"b", "c", "d", "e"}) {
        WriteBytes(std::string(name) + ".png", png);
        batch.push_back("@" + std::string(name) + ".png");
    }
    batch.insert(batch.end(), {"--output-dir", "@out", "--parms", kParms, "--quiet", "--jobs", "2",
                               "--max-memory", "800K"});
    ASSERT_EQ(Run({"render", "@a.png", "@want.png", "--parms", kParms, "--quiet"}).code, kExitOk);
    for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE(attempt);
        std::filesystem::remove_all(dir_ / "out");
        std::filesystem::create_directories(dir_ / "out");
        std::filesystem::remove(dir_ / "fifo");
        ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
        std::thread writer([&] {
            // Once a picture is rendered, no more threads; then the FIFO's
            // picture comes.
            for (int i = 0; i < 2000 && !std::filesystem::exists(dir_ / "out/a.png"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            g_threadLimit = 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int fd = ::open(Path("fifo").c_str(), O_WRONLY);
            if (fd < 0) return;
            for (size_t at = 0; at < png.size();) {
                const ssize_t n = ::write(fd, png.data() + at, png.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        const ScrivelleRun r = RunBounded(batch, 60);
        writer.join();
        g_threadLimit = -1;
        EXPECT_EQ(r.code, kExitOk) << r.err;
        for (const char* name : {"a", "fifo", "b", "c", "d", "e"})
            EXPECT_EQ(ReadBytes("out/" + std::string(name) + ".png"), ReadBytes("want.png")) << name;
    }
}
#endif

#ifdef __linux__
// The peak of the process's resident memory since `ResetPeakMemory`, in
// bytes; 0 where the kernel does not tell.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
uint64_t PeakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) << 10;
    return 0;
}

TEST_F(BatchRun, JobsWaitForRoomInsteadOfAllHoldingFramesAtOnce) {
    // Six pictures at once would hold six pictures' frames (each a picture
    // and its copy); in a budget of about one picture's, the peak stays near
    // one's. The frames are the larger part by far.
    const int32_t width = 2400, height = 1600;
    std::vector<uint8_t> png;
    ASSERT_TRUE(EncodePng(MakeSamplePicture(width, height), &png));
    std::vector<std::string> args = {"render"};
    for (int i = 0; i < 6; ++i) {
        WriteBytes("big" + std::to_string(i) + ".png", png);
        args.push_back("@big" + std::to_string(i) + ".png");
    }
    const uint64_t frames = 2ull * width * height * 3;
    args.insert(args.end(), {"--output-dir", "@out", "--parms", kParms, "--quiet", "--jobs", "6", "--max-memory",
                             std::to_string(frames + frames / 2)});
    ResetPeakMemory();
    const uint64_t before = PeakMemory();
    if (before == 0) GTEST_SKIP() << "the kernel does not tell the peak memory";
    const ScrivelleRun r = Run(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_LT(PeakMemory() - before, 3 * frames);
    ASSERT_EQ(Run({"render", "@big0.png", "@want.png", "--parms", kParms, "--quiet"}).code, kExitOk);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadBytes("out/big" + std::to_string(i) + ".png"), ReadBytes("want.png")) << i;
}
#endif

}  // namespace
