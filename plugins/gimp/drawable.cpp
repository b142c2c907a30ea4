/*
 * Copies the selected part of a GIMP drawable into a pair of frames, runs the module's effect from
 * one to the other and puts the result back through the drawable's shadow buffer.
 * LoadDrawableFrames fills the source and allocates the destination, RenderFrames may then run
 * repeatedly, and RenderedArea or StoreDrawableFrames reads what the last run left, until
 * FreeDrawableFrames. Frames hold colour without alpha, and their first pixel is drawable pixel
 * (x, y) of DrawableFrames. The parameter helpers turn plug-in values into the text a render
 * takes.
 */
#include "drawable.h"

#include <libgimp/gimp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/parms/parms.h"
#include "host/frame_pictures.h"

namespace {

// The drawable's pixels as the plug-in reads and writes them: 8 bits a
// channel, gamma-encoded, as the module's frames hold them.
const Babl* PixelFormat(int32_t channels) {
    switch (channels) {
    case 1: return babl_format("Y' u8");
    case 2: return babl_format("Y'A u8");
    case 3: return babl_format("R'G'B' u8");
    default: return babl_format("R'G'B'A u8");
    }
}

// Rows read or written at once: one row of the drawable's tiles, so that
// the drawable is never held whole outside the two frames, and each tile
// passes between GIMP and the plug-in once.
int32_t BandRows() { return std::max(1, static_cast<int>(gimp_tile_height())); }

// The rows of the band that starts at frame row `top` of frames whose row 0
// is drawable row `y`: up to the next tile boundary, at most `height - top`.
int32_t RowsOfBand(int32_t y, int32_t top, int32_t height, int32_t band) {
    // With bands of 64 rows, y = 100 and height = 200, the calls give 28, 64, 64 and 44 rows: the
    // first stops at drawable row 128, the last at the frame's end.
    return std::min(height - top, band - (y + top) % band);
}

// Steps by the frame's own stride rather than width times bytes per pixel, and widens before
// multiplying so that a large frame's offset does not overflow 32 bits.
uint8_t* FrameRow(CFrame* frame, int32_t row) {
    return FramePixels(frame) + static_cast<ptrdiff_t>(row) * FrameStride(frame);
}

}  // namespace

namespace {

// Maps a direction word to its id by the distance from the first table entry, so the words and ids
// must run in step: first.word + 2 becomes first.id + 2.
ParmValues ParmValuesOf(const PlugInValues& values) {
    const DirectionEntry& first = kDirections[0];
    return {values.direction - first.word + first.id, values.length, values.brightness,
            static_cast<int32_t>(values.seed)};
}

}  // namespace

// The generic defaults go in first and the module's own parameter text is read over them. The seed
// passes through a signed field, and the casts here and in ParmValuesOf keep its 32 bits.
PlugInValues ModuleDefaults(const FxModule& module) {
    ParmValues v = DefaultParmValues(0);
    ReadParmsText(ModuleReadsParms(module, nullptr, 1).c_str(), 1, &v);
    return {ParmValueOf(kParmDirection, v), v.pixels, v.brightness, static_cast<uint32_t>(v.seed), 0};
}

std::string ParmsTextOf(const PlugInValues& values) { return WriteParmsText(ParmValuesOf(values), 1); }

// Returns an empty string when the values are in range; otherwise the problem of the first
// offending field alone.
std::string CheckValues(const PlugInValues& values) {
    const ParmValues v = ParmValuesOf(values);
    const int32_t field = FirstParmField(ParmsOutOfRange(v));
    return field ? ParmProblem(field, v) : std::string();
}

// Overwrites the struct without freeing it, so frames still held there must be released first. On
// either failure both frame pointers are left null.
LoadStatus LoadDrawableFrames(int32_t drawable, DrawableFrames* frames) {
    *frames = DrawableFrames{};
    frames->drawable = drawable;
    gint x, y, width, height;
    // This is the selection's bounding box, clipped to the drawable; an empty intersection leaves
    // nothing to render.
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &width, &height) || width <= 0 || height <= 0)
        return LoadStatus::kNothingSelected;
    frames->x = x;
    frames->y = y;
    frames->width = width;
    frames->height = height;
    const bool gray = gimp_drawable_is_gray(drawable);
    frames->frameKind = gray ? kFrameGray0 : kFrameRgb;
    frames->channels = (gray ? 1 : 3) + (gimp_drawable_has_alpha(drawable) ? 1 : 0);
    const int32_t bpp = BytesPerPixelOfKind(frames->frameKind);
    frames->source = FrameCreate(width, height, bpp);
    // Tried only once the source exists, so the single null test below covers both allocations.
    frames->destination = frames->source ? FrameCreate(width, height, bpp) : nullptr;
    if (!frames->destination) {
        FreeDrawableFrames(frames);
        return LoadStatus::kNoMemory;
    }

    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const Babl* format = PixelFormat(frames->channels);
    const int32_t band = BandRows();
    // Without alpha the drawable's pixels are the frame's: they are read
    // straight into it. With alpha they pass through a band of rows.
    const bool direct = frames->channels == bpp;
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(frames->channels);
    std::vector<uint8_t> strip(direct ? 0 : rowBytes * static_cast<size_t>(band));
    for (int32_t top = 0, rows; top < height; top += rows) {
        // Set before the continue below, because the loop's step adds it to top.
        rows = RowsOfBand(y, top, height, band);
        const GeglRectangle area = {x, y + top, width, rows};
        if (direct) {
            gegl_buffer_get(buffer, &area, 1.0, format, FrameRow(frames->source, top),
                            FrameStride(frames->source), GEGL_ABYSS_NONE);
            continue;
        }
        gegl_buffer_get(buffer, &area, 1.0, format, strip.data(), static_cast<gint>(rowBytes),
                        GEGL_ABYSS_NONE);
        for (int32_t row = 0; row < rows; ++row)
            FrameRowFromPixels(strip.data() + rowBytes * static_cast<size_t>(row), frames->channels,
                               width, FrameRow(frames->source, top + row), bpp);
    }
    g_object_unref(buffer);
    return LoadStatus::kLoaded;
}

// Nulling the pointers makes a second call harmless, and lets it clean up after a half-finished
// load.
void FreeDrawableFrames(DrawableFrames* frames) {
    if (frames->source) FrameDestroy(frames->source);
    if (frames->destination) FrameDestroy(frames->destination);
    frames->source = frames->destination = nullptr;
}

void ContextColors(FXColor* active, FXColor* alternate) {
    GimpRGB foreground, background;
    gimp_context_get_foreground(&foreground);
    gimp_context_get_background(&background);
    uint8_t rgb[3];
    gimp_rgb_get_uchar(&foreground, &rgb[0], &rgb[1], &rgb[2]);
    *active = ColorFromRgb(rgb);
    gimp_rgb_get_uchar(&background, &rgb[0], &rgb[1], &rgb[2]);
    *alternate = ColorFromRgb(rgb);
}

EffectStatus RenderFrames(const FxModule& module, DrawableFrames* frames, const std::string& parmsText,
                          FXProgressProc progress) {
    // Starting again from the source keeps one render's strokes out of the next. One size serves
    // both frames since they were created with the same dimensions.
    std::memcpy(FramePixels(frames->destination), FramePixels(frames->source),
                static_cast<size_t>(FrameStride(frames->source)) * static_cast<size_t>(frames->height));
    EffectJob job;
    job.frameKind = frames->frameKind;
    ContextColors(&job.active, &job.alternate);
    job.left = 0;
    job.top = 0;
    // The job's right and bottom are inclusive: a width of 100 gives 0 to 99.
    job.right = frames->width - 1;
    job.bottom = frames->height - 1;
    job.parmsText = parmsText.c_str();
    job.progress = progress;
    return RunEffect(module, job, frames->source, frames->destination).status;
}

namespace {

// RenderedArea on the drawable's buffer `buffer`.
void FillArea(const DrawableFrames& frames, GeglBuffer* buffer, int32_t x, int32_t y, int32_t width,
              int32_t height, uint8_t* pixels, int32_t rowStride) {
    // The drawable's own pixels first: the alpha, and whatever lies outside
    // the frames.
    const GeglRectangle area = {x, y, width, height};
    gegl_buffer_get(buffer, &area, 1.0, PixelFormat(frames.channels), pixels, rowStride,
                    GEGL_ABYSS_NONE);
    // Clips the request to the frames, with right and bottom exclusive. For frames at x = 10, 100
    // wide, a request from 0, 50 wide, copies columns 10 to 49; without overlap the loops copy
    // nothing.
    const int32_t left = std::max(x, frames.x), right = std::min(x + width, frames.x + frames.width);
    const int32_t top = std::max(y, frames.y), bottom = std::min(y + height, frames.y + frames.height);
    const int32_t bpp = BytesPerPixelOfKind(frames.frameKind);
    for (int32_t row = top; row < bottom; ++row) {
        const uint8_t* in = FrameRow(frames.destination, row - frames.y) +
                            static_cast<ptrdiff_t>(left - frames.x) * bpp;
        uint8_t* out = pixels + static_cast<ptrdiff_t>(row - y) * rowStride +
                       static_cast<ptrdiff_t>(left - x) * frames.channels;
        // Copies bpp bytes but advances out by the channel count, so the alpha byte read from the
        // drawable stays in place.
        for (int32_t column = left; column < right; ++column, in += bpp, out += frames.channels)
            std::memcpy(out, in, static_cast<size_t>(bpp));
    }
}

}  // namespace

// Shows what the last RenderFrames left in the destination, so a render must come first.
void RenderedArea(const DrawableFrames& frames, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint8_t* pixels, int32_t rowStride) {
    GeglBuffer* buffer = gimp_drawable_get_buffer(frames.drawable);
    FillArea(frames, buffer, x, y, width, height, pixels, rowStride);
    g_object_unref(buffer);
}

bool StoreDrawableFrames(const DrawableFrames& frames) {
    GeglBuffer* buffer = gimp_drawable_get_buffer(frames.drawable);
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(frames.drawable);
    const Babl* format = PixelFormat(frames.channels);
    const int32_t band = BandRows();
    // Without alpha the frame's rows are the drawable's pixels and go
    // straight into the shadow; with alpha they are joined to it in a band.
    const bool direct = frames.channels == BytesPerPixelOfKind(frames.frameKind);
    const int32_t rowStride = frames.width * frames.channels;
    std::vector<uint8_t> strip(direct ? 0 : static_cast<size_t>(rowStride) * static_cast<size_t>(band));
    for (int32_t top = 0, rows; top < frames.height; top += rows) {
        rows = RowsOfBand(frames.y, top, frames.height, band);
        const GeglRectangle area = {frames.x, frames.y + top, frames.width, rows};
        if (direct) {
            gegl_buffer_set(shadow, &area, 0, format, FrameRow(frames.destination, top),
                            FrameStride(frames.destination));
            continue;
        }
        // Alpha comes from the drawable's buffer, not the shadow, whose contents are only being
        // written here.
        FillArea(frames, buffer, frames.x, frames.y + top, frames.width, rows, strip.data(), rowStride);
        gegl_buffer_set(shadow, &area, 0, format, strip.data(), rowStride);
    }
    // Written tiles must reach GIMP before the merge, which works on GIMP's side of the shadow
    // buffer.
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    g_object_unref(buffer);
    // The merge respects the selection mask, so unselected pixels inside the bounding box keep
    // their values, and TRUE records an undo step.
    if (!gimp_drawable_merge_shadow(frames.drawable, TRUE)) return false;
    gimp_drawable_update(frames.drawable, frames.x, frames.y, frames.width, frames.height);
    return true;
}
