// The walkers of scrivelle.dll beside their baselines (baseline.h), for the
// win32 build under Wine, where Google Benchmark is not at hand: each walker
// is run through the module's entry points as the editor runs it, the
// baseline through the same frame library, in turns, and the medians of the
// rounds are printed with the walker's time over the baseline's; "best" is
// the fastest walker round over the fastest baseline round.
//
//   walker_bench [ROUNDS [FILTER]]    FILTER: a part of "picture/direction/layout"
//
// tools/wine-bench.sh builds and runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/refhost.h"
#include "tools/bench/baseline.h"
#include "host/parms/parms.h"
#include "host/frame_pictures.h"

namespace {

using bench::kHeight;
using bench::kWidth;

int32_t __cdecl NeverStop(int32_t, int32_t, int32_t) { return 0; }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class Run>
double Seconds(Run run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string filter = argc > 2 ? argv[2] : "";
    FxModule module;
    std::string error;
    if (!BindModule(&module, &error)) {
        std::fprintf(stderr, "walker_bench: %s\n", error.c_str());
        return 1;
    }
    const struct {
        bench::Picture make;
        const char* name;
    } pictures[] = {{bench::SmoothPicture, "smooth"}, {bench::BusyPicture, "busy"}};

    const double megapixels = double(kWidth) * kHeight / 1e6;
    ParmValues values = DefaultParmValues(7);
    std::printf("%dx%d, stroke length %d, medians of %d rounds\n", kWidth, kHeight, values.pixels, rounds);
    std::printf("%-8s %-6s %-11s %10s %11s %7s %8s %6s\n", "picture", "layout", "direction", "walker ms",
                "baseline ms", "ratio", "MP/s", "best");
    uint32_t sink = 0;
    for (const auto& p : pictures)
        for (const FrameLayout& k : kFrameLayouts) {
            CFrame* source = nullptr;
            CFrame* destination = nullptr;
            for (const DirectionEntry& d : kDirections) {
                const std::string name = std::string(p.name) + "/" + d.name + "/" + k.name;
                if (name.find(filter) == std::string::npos) continue;
                if (!source) {
                    source = bench::MakeSource(bench::BytesOfKind(k.kind), p.make);
                    destination = source ? CopyFrame(source) : nullptr;
                    if (!destination) {
                        std::fprintf(stderr, "walker_bench: no memory for the frames\n");
                        return 1;
                    }
                }
                FXEffectRec record;
                std::memset(&record, 0, sizeof record);
                record.progress = NeverStop;
                record.source = source;
                record.destination = destination;
                record.unitsScale = 1;
                record.frameKind = k.kind;
                record.right = kWidth - 1;
                record.bottom = kHeight - 1;
                record.activeColor.gray = 20;
                record.alternateColor.gray = 230;
                values.direction = d.id;
                const std::string text = WriteParmsText(values, 1);
                if (module.beginEffect(&record, text.c_str()) != 1) {
                    std::fprintf(stderr, "walker_bench: FXBeginEffect failed\n");
                    return 1;
                }
                std::vector<double> walker, baseline;
                bool done = true;
                for (int r = 0; r < rounds; ++r) {
                    walker.push_back(Seconds([&] { done = done && module.applyEffect(&record) == 1; }));
                    baseline.push_back(
                        Seconds([&] { sink += bench::Baseline(source, destination, d.id); }));
                }
                module.endEffect(&record);
                if (!done) {
                    std::fprintf(stderr, "walker_bench: the %s run did not finish\n", name.c_str());
                    return 1;
                }
                const double w = Median(walker), b = Median(baseline);
                // The fastest rounds' ratio too: on a busy machine the
                // least disturbed figure.
                const double best = *std::min_element(walker.begin(), walker.end()) /
                                    *std::min_element(baseline.begin(), baseline.end());
                std::printf("%-8s %-6s %-11s %10.1f %11.1f %7.2f %8.1f %6.2f\n", p.name, k.name, d.name,
                            w * 1e3, b * 1e3, w / b, megapixels / w, best);
                std::fflush(stdout);
            }
            FrameDestroy(source);
            FrameDestroy(destination);
        }
    return sink == 1 ? 2 : 0;  // keeps the baseline's reads
}
