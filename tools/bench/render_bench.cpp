// Render speed of the twelve walkers on a 4000 x 3000 picture, each beside a
// baseline that makes the same frame-library calls in the same order, reading
// and writing the same pixels, and does nothing else (baseline.h); and of the
// walkers that may run in place, with the destination in the source's memory
// (InPlace/...), as the command line runs them.
//
//   render_bench --benchmark_filter=Horizontal
//
// tools/wine-bench.sh makes the same comparison on the DLL under Wine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/parms.h"
#include "render/render.h"
#include "render/walkers.h"
#include "tools/bench/baseline.h"
#include "host/parms/parms.h"
#include "host/frame_pictures.h"

namespace {

using bench::kHeight;
using bench::kWidth;

// Frames of one layout with a given source, and a record over all of them.
struct Bench {
    CFrame* source;
    CFrame* destination;
    FXEffectRec record;
    PenParms parms;

    Bench(int32_t kind, bench::Picture picture) {
        const int bytes = bench::BytesOfKind(kind);
        source = bench::MakeSource(bytes, picture);
        destination = FrameCreate(kWidth, kHeight, bytes);
        std::memset(&record, 0, sizeof record);
        std::memset(&parms, 0, sizeof parms);
        record.progress = [](int32_t, int32_t, int32_t) -> int32_t { return 0; };
        record.source = source;
        record.destination = destination;
        record.frameKind = kind;
        record.left = 0;
        record.top = 0;
        record.right = kWidth - 1;
        record.bottom = kHeight - 1;
        record.activeColor.gray = 20;
        record.alternateColor.gray = 230;
        record.parms = &parms;
        const ParmValues values = DefaultParmValues(7);
        parms.strokeLength = values.pixels;
        parms.brightness = values.brightness;
        parms.seed = static_cast<uint32_t>(values.seed);
    }
    ~Bench() {
        FrameDestroy(source);
        FrameDestroy(destination);
    }
};

void SetRate(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_Walker(benchmark::State& state, int32_t direction, int32_t kind, bench::Picture picture) {
    Bench b(kind, picture);
    b.parms.direction = direction;
    const StrokeWalker walker = FindWalker(kind, direction);
    for (auto _ : state) {
        std::srand(b.parms.seed);
        benchmark::DoNotOptimize(walker(&b.record, &b.parms));
    }
    SetRate(state);
}

// The walker with its destination lying InPlaceLag pixels before the source
// in one block of memory; the picture is put back, untimed, before each run.
void BM_WalkerInPlace(benchmark::State& state, int32_t direction, int32_t kind, bench::Picture picture) {
    Bench b(kind, picture);
    b.parms.direction = direction;
    CFrame *source = nullptr, *destination = nullptr;
    if (!FrameCreateInPlacePair(kWidth, kHeight, bench::BytesOfKind(kind), InPlaceLag(direction), &source,
                                &destination)) {
        state.SkipWithError("no memory for the frames");
        return;
    }
    FXEffectRec record = b.record;
    record.source = source;
    record.destination = destination;
    const size_t rowBytes = static_cast<size_t>(FrameStride(b.source));
    const StrokeWalker walker = FindWalker(kind, direction);
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t y = 0; y < kHeight; ++y)
            std::memcpy(FramePixels(source) + static_cast<ptrdiff_t>(y) * FrameStride(source),
                        FramePixels(b.source) + static_cast<ptrdiff_t>(y) * rowBytes, rowBytes);
        std::srand(b.parms.seed);
        state.ResumeTiming();
        benchmark::DoNotOptimize(walker(&record, &b.parms));
    }
    FrameDestroy(source);
    FrameDestroy(destination);
    SetRate(state);
}

void BM_Baseline(benchmark::State& state, int32_t direction, int32_t kind, bench::Picture picture) {
    Bench b(kind, picture);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench::Baseline(b.source, b.destination, direction));
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void RegisterAll() {
    const struct {
        bench::Picture make;
        const char* name;
    } pictures[] = {{bench::SmoothPicture, "Smooth"}, {bench::BusyPicture, "Busy"}};
    for (const auto& p : pictures)
        for (const DirectionEntry& d : kDirections)
            for (const FrameLayout& k : kFrameLayouts) {
                const std::string suffix = std::string(p.name) + "/" + d.title + "/" + k.title;
                benchmark::RegisterBenchmark(("Walker/" + suffix).c_str(), BM_Walker, d.id, k.kind, p.make)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Baseline/" + suffix).c_str(), BM_Baseline, d.id, k.kind,
                                             p.make)
                    ->Unit(benchmark::kMillisecond);
                if (InPlaceLag(d.id) >= 0)
                    benchmark::RegisterBenchmark(("InPlace/" + suffix).c_str(), BM_WalkerInPlace, d.id, k.kind,
                                                 p.make)
                        ->Unit(benchmark::kMillisecond);
            }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
