// The bench command: a large sample rendered in every direction and frame
// layout, the same cases as the benchmarks under tools/bench.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <memory>
#include <string>

#include "host/parms/parms.h"
#include "cli/commands.h"
#include "cli/run.h"
#include "cli/sample_picture.h"

namespace {

// The values here stand for options left out; the command's parser writes the others straight into
// these fields.
struct BenchArgs {
    std::string size = "4000x3000";
    int32_t repeat = 3;
    double length = kDefaultStrokeLength;
};

// Times RunEffect for each pair of layout and direction and prints a row for each. The picture is
// made once, and each layout's two frames are reused by all its directions and repeats, so their
// making is not timed.
int Bench(const BenchArgs& a, std::ostream& out, std::ostream& err) {
    int32_t width = 0, height = 0;
    // The result is not looked at: a size given by the user has passed SizeCheck before this runs.
    ParseSize(a.size, &width, &height);
    if (!MakesPictureOf(width, height, err)) return kExitFailed;
    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    const Picture picture = MakeSamplePicture(width, height);
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    // The width becomes a double before the multiplication, so a large picture cannot overflow
    // int32_t. 4000x3000 gives 12.0.
    const double megapixels = static_cast<double>(width) * height / 1e6;
    out << "scrivelle bench: " << width << "x" << height << " (" << std::fixed
        << std::setprecision(1) << megapixels << " MP), stroke length " << a.length
        << ", best of " << a.repeat << "\n";
    out << "layout  direction     ms     MP/s\n";
    for (const FrameLayout& layout : kFrameLayouts) {
        FramePtr source(FrameFromPicture(picture, layout.kind));
        // The copy is tried only when there is a source, so the one test below covers both
        // allocations.
        FramePtr destination(source ? CopyFrame(source.get()) : nullptr);
        if (!destination) {
            err << "scrivelle: error: out of memory for " << a.size << " frames\n";
            return kExitFailed;
        }
        for (const DirectionEntry& d : kDirections) {
            ParmValues values = DefaultParmValues(7);
            values.direction = d.id;
            values.pixels = LengthPixels(a.length, 1);
            const std::string text = WriteParmsText(values, 1);
            const EffectJob job = MakeJob(layout.kind, Rect{0, 0, width - 1, height - 1}, text.c_str(), 1,
                                          ColorFromRgb(black), ColorFromRgb(white));
            // Higher than any real time, so the first run replaces it; --repeat is at least 1, so
            // there is a first run.
            double best = 1e300;
            for (int32_t r = 0; r < a.repeat; ++r) {
                const auto start = std::chrono::steady_clock::now();
                const EffectResult result = RunEffect(module, job, source.get(), destination.get());
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                if (result.status != EffectStatus::kDone) {
                    err << "scrivelle: error: the " << layout.name << " " << d.name
                        << " run did not finish\n";
                    // One unfinished run ends the whole command; rows already printed stay.
                    return kExitFailed;
                }
                best = std::min(best, took.count());
            }
            // The best time is in seconds: 12 megapixels in 0.05 s print as 50.0 ms and 240.0
            // MP/s. setw holds for one item only, while left, right and the fixed notation set
            // above last until changed.
            out << std::left << std::setw(8) << layout.name << std::setw(11) << d.name
                << std::right << std::setw(8) << std::setprecision(1) << best * 1e3 << std::setw(9)
                << megapixels / best << "\n";
        }
    }
    return kExitOk;
}

}  // namespace

// The options are bound to fields of a shared BenchArgs, and the callback's copy of the pointer
// keeps it alive after this function returns. `run` is held as a bare pointer, so it must outlive
// the parsing.
void AddBenchCommand(CLI::App* app, CommandRun* run) {
    auto args = std::make_shared<BenchArgs>();
    BenchArgs& bench = *args;
    CLI::App* command = app->add_subcommand(
        "bench", "render a large sample in every direction and frame layout and print megapixels "
                 "per second");
    command->add_option("--size", bench.size, "picture size (default 4000x3000)")->check(SizeCheck());
    command->add_option("--repeat", bench.repeat, "runs of each, the best counts (default 3)")
        ->check(WholeNumber(1, INT32_MAX));
    const ParmRange& lengths = RangeOf(kParmLength);
    const std::string range = std::to_string(lengths.low) + " to " + std::to_string(lengths.high);
    command->add_option("--length", bench.length,
                        "stroke length in pixels (default " + std::to_string(kDefaultStrokeLength) + ")")
        ->check(DecimalNumber(lengths.low, lengths.high, range));

    command->callback([args, run]() { run->exitCode = Bench(*args, *run->out, *run->err); });
}
