#include "render/tone.h"

#include "render/pixels.h"
#include "render/sampler.h"

namespace {

// Counts are kept in four interleaved tallies so that runs of one level (flat
// areas) do not make every increment wait for the one before it; they are
// added into the histogram at the end of the pass or at a stop.
struct Tallies {
    uint32_t count[4][256];
};

// The levels of a line are worked out 16 at a time (LevelBlock, vectorised)
// and tallied where they lie; the last few one by one.
template <class Layout>
void CountLine(const uint8_t* line, int64_t width, Tallies* tallies) {
    constexpr int32_t kStride = Layout::kLevelStride;
    uint8_t block[48];
    int64_t i = 0;
    for (; i + 16 <= width; i += 16, line += 16 * Layout::kBytes) {
        const uint8_t* levels = Layout::LevelBlock(line, block);
        // The levels are read back from the block as stored: left to itself
        // the compiler takes each one out of its register through a store of
        // its own, sixteen stores a block instead of three.
        __asm__ __volatile__("" : : "r"(levels) : "memory");
        for (int32_t k = 0; k < 16; k += 4) {
            ++tallies->count[0][levels[kStride * k]];
            ++tallies->count[1][levels[kStride * (k + 1)]];
            ++tallies->count[2][levels[kStride * (k + 2)]];
            ++tallies->count[3][levels[kStride * (k + 3)]];
        }
    }
    for (; i < width; ++i, line += Layout::kBytes) ++tallies->count[0][Layout::Level(line)];
}

void AddTallies(const Tallies& tallies, uint32_t* histogram) {
    for (int level = 0; level < 256; ++level)
        histogram[level] += tallies.count[0][level] + tallies.count[1][level] +
                            tallies.count[2][level] + tallies.count[3][level];
}

// brightness * count / 100, truncated toward zero. A product beyond 64 bits
// saturates, which leaves the target beyond every running sum all the same.
int64_t TargetCount(int32_t brightness, int64_t count) {
    int64_t product;
    if (__builtin_mul_overflow(static_cast<int64_t>(brightness), count, &product)) {
        product = brightness < 0 ? INT64_MIN : INT64_MAX;
    }
    return product / 100;
}

}  // namespace

int32_t ToneLevelAt(const uint32_t histogram[256], int64_t target) {
    int64_t sum = 0;
    int32_t level = 0;
    for (int32_t i = 0; i < 256; ++i) {
        if (sum >= target) break;
        sum += histogram[i];
        level = i;
    }
    return level;
}

void BuildToneTable(int32_t level, uint8_t table[256]) {
    const int32_t offset = level - 128;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t d = i - offset;
        const int32_t e = d < 128 ? -d : 255 - d;
        int32_t v = d + (10 * e) / 100;
        if (v < 0) v = 0;
        if (v > 255) v = 255;
        table[i] = static_cast<uint8_t>(v);
    }
}

int32_t ToneAnalysis(const FXEffectRec* record, PenParms* parms) {
    const int32_t left = record->left, top = record->top;
    const int32_t right = record->right, bottom = record->bottom;
    const int64_t width = static_cast<int64_t>(right) - left + 1;
    const int64_t height = static_cast<int64_t>(bottom) - top + 1;
    const int32_t total = Wrap32(4 * height);
    const int32_t kind = record->frameKind;

    for (uint32_t& count : parms->histogram) count = 0;
    Tallies tallies = {};
    int64_t counted = 0;
    for (int64_t y = top; y <= bottom; ++y) {
        if (ReportProgress(record, Wrap32(y - top), total, 1)) {
            AddTallies(tallies, parms->histogram);  // the rows counted so far
            return 0;
        }
        int count = Wrap32(width);
        const uint8_t* line =
            record->source->BuildLine(left, static_cast<int32_t>(y), kFrameRead, &count);
        if (!line || width <= 0) continue;
        switch (kind) {
        case kFrameGray0:
        case kFrameGray1: CountLine<GrayPixels>(line, width, &tallies); break;
        case kFrameRgb: CountLine<RgbPixels>(line, width, &tallies); break;
        case kFrameInk: CountLine<InkPixels>(line, width, &tallies); break;
        default: continue;  // other layouts are not counted
        }
        counted += width;
    }

    AddTallies(tallies, parms->histogram);
    const int64_t target = TargetCount(parms->brightness, counted);
    BuildToneTable(ToneLevelAt(parms->histogram, target), parms->toneTable);
    return 1;
}
