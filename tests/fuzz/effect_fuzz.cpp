// Whole effect runs through the entry points on small random frames and
// rectangles, in every frame kind, with arbitrary or well-formed parameter
// texts and a host that may stop the run. After every run: inside the
// rectangle each pixel is one of the two colours (or, when stopped, still
// the source's), outside it nothing changed, a second run paints the same,
// and no block is left behind.
//
// Input: kind, width, height, the rectangle, the report to stop at, a
// progress sub-range or none, the two colours, the parameter text (well-formed from 7 bytes, or raw), then
// the source pixels (repeated to fill the frame).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame/kvxframe.h"
#include "interface/fxapi.h"
#include "interface/parms.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

int32_t g_reports = 0;
int32_t g_stopAt = 0;

int32_t __cdecl Progress(int32_t, int32_t, int32_t) { return ++g_reports == g_stopAt ? 1 : 0; }

FXColor ReadColor(FuzzInput& in) {
    FXColor color;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&color);
    for (size_t i = 0; i < sizeof color; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    color.gray = in.Byte();
    for (uint8_t& b : color.rgb) b = in.Byte();
    for (uint8_t& b : color.ink) b = in.Byte();
    return color;
}

// The colour's bytes as a pixel of `bytesPerPixel` bytes.
const uint8_t* ColorPixel(const FXColor& color, int32_t bytesPerPixel) {
    return bytesPerPixel == 1 ? &color.gray : bytesPerPixel == 3 ? color.rgb : color.ink;
}

struct Frames {
    CFrame* source;
    CFrame* destination;
};

Frames MakeFrames(int32_t width, int32_t height, int32_t bytesPerPixel, const uint8_t* pixels,
                  size_t count) {
    Frames f{FrameCreate(width, height, bytesPerPixel), FrameCreate(width, height, bytesPerPixel)};
    const size_t bytes = static_cast<size_t>(FrameStride(f.source)) * static_cast<size_t>(height);
    uint8_t* to = FramePixels(f.source);
    for (size_t i = 0; i < bytes; ++i) to[i] = count ? pixels[i % count] : static_cast<uint8_t>(i * 37);
    std::memcpy(FramePixels(f.destination), to, bytes);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    static const int32_t kKinds[] = {kFrameGray0, kFrameGray1, kFrameRgb, kFrameInk, 2, 5, -1};
    const int32_t kind = kKinds[in.Below(sizeof kKinds / sizeof kKinds[0])];
    const int32_t bytesPerPixel = kind == kFrameGray0 || kind == kFrameGray1 ? 1 : kind == kFrameInk ? 4 : 3;
    const int32_t width = 1 + static_cast<int32_t>(in.Below(24));
    const int32_t height = 1 + static_cast<int32_t>(in.Below(24));
    int32_t left = static_cast<int32_t>(in.Below(static_cast<uint32_t>(width)));
    int32_t right = static_cast<int32_t>(in.Below(static_cast<uint32_t>(width)));
    int32_t top = static_cast<int32_t>(in.Below(static_cast<uint32_t>(height)));
    int32_t bottom = static_cast<int32_t>(in.Below(static_cast<uint32_t>(height)));
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    g_stopAt = in.Byte() % 16;  // 0: never
    const bool subRange = in.Byte() % 2 == 1;
    FXProgressRange range{in.Int32(), in.Int32(), in.Int32()};
    const FXColor active = ReadColor(in);
    const FXColor alternate = ReadColor(in);

    std::string text;
    int32_t scale = 1;
    const uint8_t form = in.Byte();
    if (form % 2 == 0) {
        // What a host gives after FXQuery: one of the four directions and a
        // stroke length the module accepts (0 and 101 to 110 too: the
        // walkers must live with them).
        const int direction = in.Byte() % 4;
        const int length = in.Byte() % 111;
        const int brightness = static_cast<int8_t>(in.Byte());
        const int32_t seed = in.Int32();
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%d %d %d %d", direction, length, brightness,
                      static_cast<int>(seed));
        text = buffer;
    } else {
        scale = 1 + form / 64;
        text = in.Text(40);
    }

    Frames f = MakeFrames(width, height, bytesPerPixel, in.Rest(), in.RestSize());
    FUZZ_CHECK(f.source && f.destination);
    const size_t bytes = static_cast<size_t>(FrameStride(f.source)) * static_cast<size_t>(height);
    const std::vector<uint8_t> original(FramePixels(f.source), FramePixels(f.source) + bytes);

    const int blocksBefore = platform::LiveGlobalBlocks();
    FXEffectRec record;
    std::memset(&record, 0, sizeof record);
    record.progress = Progress;
    record.progressRange = subRange ? &range : nullptr;
    record.activeColor = active;
    record.alternateColor = alternate;
    record.source = f.source;
    record.destination = f.destination;
    record.unitsScale = scale;
    record.frameKind = kind;
    record.left = left;
    record.top = top;
    record.right = right;
    record.bottom = bottom;
    FUZZ_CHECK(FXBeginEffect(&record, text.c_str()) == 1);
    const int32_t direction = record.parms->direction;
    g_reports = 0;
    const int32_t result = FXApplyEffect(&record);
    const bool stopped = g_stopAt != 0 && g_reports >= g_stopAt;
    FUZZ_CHECK(result == (stopped ? 0 : 1));

    const bool drawn = bytesPerPixel != 3 || kind == kFrameRgb;
    const bool knownDirection = direction >= 210 && direction <= 213;
    const uint8_t* source = FramePixels(f.source);
    const uint8_t* painted = FramePixels(f.destination);
    FUZZ_CHECK(std::memcmp(source, original.data(), bytes) == 0);
    const size_t stride = static_cast<size_t>(FrameStride(f.destination));
    const size_t n = static_cast<size_t>(bytesPerPixel);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * n;
            const bool same = std::memcmp(painted + at, source + at, n) == 0;
            const bool inside = x >= left && x <= right && y >= top && y <= bottom;
            if (!inside || !drawn || !knownDirection) {
                FUZZ_CHECK(same);
                continue;
            }
            const bool isActive = std::memcmp(painted + at, ColorPixel(active, bytesPerPixel), n) == 0;
            const bool isAlternate =
                std::memcmp(painted + at, ColorPixel(alternate, bytesPerPixel), n) == 0;
            FUZZ_CHECK(isActive || isAlternate || (stopped && same));
        }
    }

    // The same run again on a fresh destination paints the same picture.
    if (!stopped) {
        g_stopAt = 0;
        const std::vector<uint8_t> first(painted, painted + bytes);
        std::memcpy(FramePixels(f.destination), original.data(), bytes);
        FUZZ_CHECK(FXApplyEffect(&record) == 1);
        FUZZ_CHECK(std::memcmp(FramePixels(f.destination), first.data(), bytes) == 0);
    }
    FUZZ_CHECK(FXEndEffect(&record) == 1);
    FUZZ_CHECK(record.parms == nullptr);
    FUZZ_CHECK(platform::LiveGlobalBlocks() == blocksBefore);
    FrameDestroy(f.source);
    FrameDestroy(f.destination);
    return 0;
}
