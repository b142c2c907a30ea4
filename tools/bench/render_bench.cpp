// Render speed of the twelve walkers on a 4000 x 3000 picture, each beside a
// baseline that makes the same frame-library calls in the same order, reading
// and writing the same pixels, and does nothing else: the price of the frame
// library itself, which the walkers cannot go below.
//
//   render_bench --benchmark_filter=Horizontal
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/frame/kvxframe.h"
#include "interface/fxrecords.h"
#include "interface/parms.h"
#include "render/render.h"
#include "resources/resource.h"

namespace {

constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

int BytesOfKind(int32_t kind) { return kind == kFrameRgb ? 3 : kind == kFrameInk ? 4 : 1; }

// Two sources: a smooth one, gradients and soft blobs as in a photograph,
// where most strokes run to their drawn reach; and a busy one with hard edges
// every few pixels, where most strokes are cut short and the cost of each
// stroke's two draws and its mispredicted end weighs on every few pixels.
uint8_t SmoothPicture(int32_t x, int32_t y, int channel) {
    const int32_t u = (x * (2 + channel)) % 1600, v = (y * 3) % 1200;
    const int32_t blob = ((u - 800) * (u - 800) + (v - 600) * (v - 600)) / 9000;
    return static_cast<uint8_t>((x / 24 + y / 20 + blob + 40 * channel) & 0xFF);
}

uint8_t BusyPicture(int32_t x, int32_t y, int channel) {
    return static_cast<uint8_t>(((x / 7 + y / 5) & 1) * 100 + ((x * (3 + channel) + y) & 0x7F));
}

// Frames of one layout with a given source, and a record over all of them.
struct Bench {
    CFrame* source;
    CFrame* destination;
    FXEffectRec record;
    PenParms parms;
    int bytes;

    Bench(int32_t kind, uint8_t (*picture)(int32_t x, int32_t y, int channel)) {
        bytes = BytesOfKind(kind);
        source = FrameCreate(kWidth, kHeight, bytes);
        destination = FrameCreate(kWidth, kHeight, bytes);
        uint8_t* p = FramePixels(source);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                for (int c = 0; c < bytes; ++c) *p++ = picture(x, y, c);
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
        parms.strokeLength = 15;
        parms.brightness = 50;
        parms.seed = 7;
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

void BM_Walker(benchmark::State& state, int32_t direction, int32_t kind,
               uint8_t (*picture)(int32_t, int32_t, int)) {
    Bench b(kind, picture);
    b.parms.direction = direction;
    const StrokeWalker walker = FindWalker(kind, direction);
    for (auto _ : state) {
        std::srand(b.parms.seed);
        benchmark::DoNotOptimize(walker(&b.record, &b.parms));
    }
    SetRate(state);
}

// The tone analysis's frame traffic: one line a row, every byte of it read.
uint32_t ReadRows(CFrame* source, int bytes) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        int count = kWidth;
        const uint8_t* line = source->BuildLine(0, y, kFrameRead, &count);
        for (int32_t i = 0; i < kWidth * bytes; ++i) sum += line[i];
    }
    return sum;
}

template <int kBytes>
inline const uint8_t* ReadPixel(CFrame* source, int64_t x, int64_t y) {
    int count = 1;
    return source->BuildLine(static_cast<int32_t>(x), static_cast<int32_t>(y), kFrameRead, &count);
}

template <int kBytes>
inline void CopyPixel(CFrame* source, CFrame* destination, int64_t x, int64_t y) {
    const uint8_t* from = ReadPixel<kBytes>(source, x, y);
    int count = 1;
    uint8_t* to = destination->BuildLine(static_cast<int32_t>(x), static_cast<int32_t>(y),
                                         kFrameWrite, &count);
    std::memcpy(to, from, kBytes);
}

// One diagonal of the baseline, from (x, y) stepping (step, 1).
template <int kBytes>
inline void CopyDiagonal(const Bench& b, int64_t x, int64_t y, int step) {
    for (; x >= 0 && x < kWidth && y < kHeight; x += step, ++y)
        CopyPixel<kBytes>(b.source, b.destination, x, y);
}

// Each walker's pixel traffic: source pixels read one call each, in the
// walker's order, copied to the destination through the walker's writes.
template <int kBytes>
void CopyInWalkingOrder(const Bench& b, int32_t direction) {
    switch (direction) {
    case IDC_HORZ:
        for (int32_t y = 0; y < kHeight; ++y) {
            int count = kWidth;
            uint8_t* line = b.destination->BuildLine(0, y, kFrameWrite, &count);
            for (int32_t x = 0; x < kWidth; ++x)
                std::memcpy(line + x * kBytes, ReadPixel<kBytes>(b.source, x, y), kBytes);
        }
        break;
    case IDC_VERT:
        for (int32_t x = 0; x < kWidth; ++x)
            for (int32_t y = 0; y < kHeight; ++y) CopyPixel<kBytes>(b.source, b.destination, x, y);
        break;
    case IDC_DIAG_DOWN:
        for (int32_t x0 = 0; x0 < kWidth; ++x0) CopyDiagonal<kBytes>(b, x0, 0, 1);
        for (int32_t y0 = 0; y0 < kHeight; ++y0) CopyDiagonal<kBytes>(b, 0, y0, 1);
        break;
    default:
        for (int32_t x0 = 0; x0 < kWidth; ++x0) CopyDiagonal<kBytes>(b, x0, 0, -1);
        for (int32_t y0 = 0; y0 < kHeight; ++y0) CopyDiagonal<kBytes>(b, kWidth - 1, y0, -1);
        break;
    }
}

void BM_Baseline(benchmark::State& state, int32_t direction, int32_t kind,
                 uint8_t (*picture)(int32_t, int32_t, int)) {
    Bench b(kind, picture);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadRows(b.source, b.bytes));
        switch (b.bytes) {
        case 1: CopyInWalkingOrder<1>(b, direction); break;
        case 3: CopyInWalkingOrder<3>(b, direction); break;
        default: CopyInWalkingOrder<4>(b, direction); break;
        }
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void RegisterAll() {
    const struct {
        int32_t id;
        const char* name;
    } directions[] = {{IDC_HORZ, "Horizontal"}, {IDC_VERT, "Vertical"},
                      {IDC_DIAG_DOWN, "Falling"}, {IDC_DIAG_UP, "Rising"}};
    const struct {
        int32_t kind;
        const char* name;
    } kinds[] = {{kFrameGray0, "Gray"}, {kFrameRgb, "Rgb"}, {kFrameInk, "Ink"}};
    const struct {
        uint8_t (*make)(int32_t, int32_t, int);
        const char* name;
    } pictures[] = {{SmoothPicture, "Smooth"}, {BusyPicture, "Busy"}};
    for (const auto& p : pictures)
        for (const auto& d : directions)
            for (const auto& k : kinds) {
                const std::string suffix = std::string(p.name) + "/" + d.name + "/" + k.name;
                benchmark::RegisterBenchmark(("Walker/" + suffix).c_str(), BM_Walker, d.id, k.kind, p.make)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Baseline/" + suffix).c_str(), BM_Baseline, d.id, k.kind,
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
