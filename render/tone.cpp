#include "render/tone.h"

#include "render/pixels.h"
#include "render/sampler.h"

namespace {

template <class Layout>
void CountLine(const uint8_t* line, int64_t width, uint32_t* histogram) {
    for (int64_t i = 0; i < width; ++i, line += Layout::kBytes) ++histogram[Layout::Level(line)];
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
    int64_t counted = 0;
    for (int64_t y = top; y <= bottom; ++y) {
        if (ReportProgress(record, Wrap32(y - top), total, 1)) return 0;
        int count = Wrap32(width);
        const uint8_t* line =
            record->source->BuildLine(left, static_cast<int32_t>(y), kFrameRead, &count);
        if (!line || width <= 0) continue;
        switch (kind) {
        case kFrameGray0:
        case kFrameGray1: CountLine<GrayPixels>(line, width, parms->histogram); break;
        case kFrameRgb: CountLine<RgbPixels>(line, width, parms->histogram); break;
        case kFrameInk: CountLine<InkPixels>(line, width, parms->histogram); break;
        default: continue;  // other layouts are not counted
        }
        counted += width;
    }

    const int64_t target = TargetCount(parms->brightness, counted);
    BuildToneTable(ToneLevelAt(parms->histogram, target), parms->toneTable);
    return 1;
}
