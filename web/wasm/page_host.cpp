// The page's host: drives the module through its entry points as the
// reference host does, on frames made from the RGBA pixels the page hands
// over. Everything the page needs to know of the parameters (directions,
// defaults, ranges, the parameter text) it asks here, so that the page
// spells none of it itself.
#include <emscripten/emscripten.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "host/frame/kvxframe.h"
#include "host/frame_pictures.h"
#include "host/refhost.h"
#include "host/parms/parms.h"

namespace {

FxModule g_module;
bool g_bound = false;
// The parameter text of the last finished run, as `scrivelle render --parms`
// takes it; the last text made by sv_parms_text; what is wrong with the last
// parameters refused.
std::string g_runText;
std::string g_madeText;
std::string g_problem;
// The destination of the last finished run, read out by sv_result_rows
// until sv_release or the next run.
FramePtr g_result;
// Milliseconds the module took over the last run (FXQuery to FXEndEffect),
// without making the frames: what `scrivelle bench` times natively.
double g_runMs = 0;

// The page's progress answer: nonzero stops the run.
EM_JS(int32_t, PageProgress, (int32_t done, int32_t total), {
    return Module.onProgress ? Module.onProgress(done, total) : 0;
});

int32_t __cdecl OnProgress(int32_t done, int32_t total, int32_t) { return PageProgress(done, total); }

FXColor ColorOfPacked(uint32_t rrggbb) {
    const uint8_t rgb[3] = {static_cast<uint8_t>(rrggbb >> 16), static_cast<uint8_t>(rrggbb >> 8),
                            static_cast<uint8_t>(rrggbb)};
    return ColorFromRgb(rgb);
}

uint8_t* RowOf(CFrame* frame, int32_t y) { return FramePixels(frame) + static_cast<ptrdiff_t>(y) * FrameStride(frame); }

}  // namespace

extern "C" {

// 1 when the module answers FXQuery; every other call needs it.
EMSCRIPTEN_KEEPALIVE int32_t sv_bind() {
    std::string error;
    g_bound = g_bound || BindModule(&g_module, &error);
    return g_bound ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void* sv_alloc(uint32_t bytes) { return std::malloc(bytes ? bytes : 1); }
EMSCRIPTEN_KEEPALIVE void sv_free(void* p) { std::free(p); }

// Lets the last result go.
EMSCRIPTEN_KEEPALIVE void sv_release() {
    g_result.reset();
}

// Renders the width x height RGBA pixels at `rgba`, which stay as they are;
// the result is read with sv_result_rows. `gray`: the picture is gray (its
// red byte is its gray), rendered on a gray frame as the command line
// renders gray pictures; else on an RGB frame. Colours are 0xRRGGBB.
// Results: 1 done, 0 stopped by the progress answer, -1 no memory for the
// frames, -2 the module refuses the text's stroke length, -3 no module.
EMSCRIPTEN_KEEPALIVE int32_t sv_render(const uint8_t* rgba, int32_t width, int32_t height, int32_t gray,
                                       const char* parmsText, uint32_t active, uint32_t alternate) {
    g_runText.clear();
    sv_release();
    if (!sv_bind()) return -3;
    const int32_t kind = gray ? kFrameGray0 : kFrameRgb;
    const int32_t bpp = BytesPerPixelOfKind(kind);
    const FramePtr source(FrameCreate(width, height, bpp));
    if (!source) return -1;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = rgba + y * rowBytes;
        uint8_t* out = RowOf(source.get(), y);
        if (gray) {
            for (int32_t x = 0; x < width; ++x) out[x] = in[4 * x];
        } else {
            FrameRowFromPixels(in, 4, width, out, bpp);
        }
    }
    FramePtr destination(CopyFrame(source.get()));
    if (!destination) return -1;

    EffectJob job;
    job.frameKind = kind;
    job.unitsScale = 1;
    job.active = ColorOfPacked(active);
    job.alternate = ColorOfPacked(alternate);
    job.left = 0;
    job.top = 0;
    job.right = width - 1;
    job.bottom = height - 1;
    job.parmsText = parmsText;
    job.progress = OnProgress;
    const double start = emscripten_get_now();
    const EffectResult result = RunEffect(g_module, job, source.get(), destination.get());
    g_runMs = emscripten_get_now() - start;
    switch (result.status) {
    case EffectStatus::kRefusedParms: return -2;
    case EffectStatus::kBeginFailed: return -1;
    case EffectStatus::kStopped: return 0;
    case EffectStatus::kDone: break;
    }
    g_runText = result.parmsText;
    g_result = std::move(destination);
    return 1;
}

// Rows `first` to `first + count - 1` of the last result as RGBA pixels into
// `out`, with the alpha of the source pixels `rgba` given to sv_render.
EMSCRIPTEN_KEEPALIVE int32_t sv_result_rows(const uint8_t* rgba, uint8_t* out, int32_t first, int32_t count) {
    if (!g_result || first < 0 || count < 0 || count > FrameHeight(g_result.get()) - first) return 0;
    const int32_t width = FrameWidth(g_result.get());
    const bool gray = FrameBytesPerPixel(g_result.get()) == 1;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int32_t y = first; y < first + count; ++y) {
        const uint8_t* in = RowOf(g_result.get(), y);
        const uint8_t* alpha = rgba + y * rowBytes + 3;
        for (int32_t x = 0; x < width; ++x, out += 4, alpha += 4) {
            if (gray) {
                out[0] = out[1] = out[2] = in[x];
            } else {
                std::memcpy(out, in + 3 * x, 3);
            }
            out[3] = *alpha;
        }
    }
    return 1;
}

EMSCRIPTEN_KEEPALIVE double sv_run_ms() { return g_runMs; }

// The parameter text of the last finished run, as the module wrote it.
EMSCRIPTEN_KEEPALIVE const char* sv_run_text() { return g_runText.c_str(); }

// The parameter text of the four parameters (direction as its id) at units
// scale 1, the page renders from; empty, with sv_problem saying why, when a
// value is out of the range the module takes.
EMSCRIPTEN_KEEPALIVE const char* sv_parms_text(int32_t direction, int32_t length, int32_t brightness,
                                               int32_t seed) {
    const ParmValues values{direction, length, brightness, seed};
    const int32_t wrong = ParmsOutOfRange(values);
    g_problem = wrong ? ParmProblem(FirstParmField(wrong), values) : std::string();
    g_madeText = wrong ? std::string() : WriteParmsText(values, 1);
    return g_madeText.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* sv_problem() { return g_problem.c_str(); }

// The vocabulary of the parameters, for the page's controls. Directions come
// in the order of the module's panel, each with its name, its title (the
// button's accessible name), its caption (the tooltip) and its bitmap's id.
EMSCRIPTEN_KEEPALIVE int32_t sv_direction_count() { return kDirectionCount; }
static const DirectionEntry& DirectionAt(int32_t place) {
    const DirectionEntry* entry = DirectionAtPlace(place);
    return entry ? *entry : *DirectionById(kDefaultDirection);
}
EMSCRIPTEN_KEEPALIVE int32_t sv_direction_id(int32_t place) { return DirectionAt(place).id; }
EMSCRIPTEN_KEEPALIVE const char* sv_direction_name(int32_t place) { return DirectionAt(place).name; }
EMSCRIPTEN_KEEPALIVE const char* sv_direction_title(int32_t place) { return DirectionAt(place).title; }
EMSCRIPTEN_KEEPALIVE const char* sv_direction_caption(int32_t place) { return DirectionAt(place).caption; }
EMSCRIPTEN_KEEPALIVE int32_t sv_direction_bitmap(int32_t place) { return DirectionAt(place).bitmap; }
EMSCRIPTEN_KEEPALIVE int32_t sv_default_direction() { return DefaultParmValues(0).direction; }
// Which: 0 the stroke length, 1 the brightness; the panel's slider range and
// the module's default.
static const ParmRange& SliderRange(int32_t which) { return RangeOf(which == 0 ? kParmLength : kParmBrightness); }
EMSCRIPTEN_KEEPALIVE int32_t sv_range_min(int32_t which) { return SliderRange(which).sliderLow; }
EMSCRIPTEN_KEEPALIVE int32_t sv_range_max(int32_t which) { return SliderRange(which).sliderHigh; }
EMSCRIPTEN_KEEPALIVE int32_t sv_range_default(int32_t which) {
    const ParmValues defaults = DefaultParmValues(0);
    return which == 0 ? defaults.pixels : defaults.brightness;
}
// The seeds the parameter text carries.
EMSCRIPTEN_KEEPALIVE double sv_seed_min() { return INT32_MIN; }
EMSCRIPTEN_KEEPALIVE double sv_seed_max() { return INT32_MAX; }

}  // extern "C"
