/*
 * Converts pictures to frames and back, one row at a time, in gray, RGB and ink layouts.
 * FrameFromPicture and PictureFromFrame walk the rows and hand each to FrameRowFromPixels or
 * PixelsFromFrameRow, which copy whole rows where the layouts agree and otherwise convert pixel by
 * pixel. InkFromRgb searches with LightOf, the same arithmetic that RgbFromInk reads back with, so
 * a change there moves both directions together. Frame rows lie FrameStride bytes apart, picture
 * rows follow each other without padding.
 */
#include "host/frame_pictures.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "host/frame/kvxframe.h"

namespace {

// Light that an ink amount gives under a darkening amount, as the module
// reads ink pixels.
int LightOf(int ink, int darkening) {
    const int u = 255 - ink;
    return u - (u * darkening) / 256;
}

}  // namespace

size_t PixelBytes(int64_t width, int64_t height, int64_t channels) {
    // Negative sizes must go before the casts below, which would turn them into huge unsigned
    // values.
    if (width < 0 || height < 0 || channels < 0) throw std::bad_alloc();
    const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX);
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height),
                   c = static_cast<uint64_t>(channels);
    // Dividing the limit instead of multiplying the sizes keeps either product from wrapping
    // unnoticed. The zero tests guard the divisions; a size of zero gives 0 bytes.
    if (w != 0 && h > limit / w) throw std::bad_alloc();
    if (c != 0 && w * h > limit / c) throw std::bad_alloc();
    return static_cast<size_t>(w * h * c);
}

void InkFromRgb(const uint8_t rgb[3], uint8_t ink[4]) {
    // For rgb (200, 100, 0) the darkening is 55 and the largest fitting u are 254, 127 and 0, so
    // the ink pixel is (1, 128, 255, 55).
    const int brightest = std::max({rgb[0], rgb[1], rgb[2]});
    const int darkening = 255 - brightest;
    for (int i = 0; i < 3; ++i) {
        // u - u * d / 256 rises by 0 or 1 with each step of u and reaches at
        // least `brightest` at u = 255, so every channel has a u that gives
        // it exactly; the largest such u (the least ink) lies a step or two
        // from the first estimate.
        const int light = rgb[i];
        // The divisor is brightest + 1, so black divides by 1 and not by 0.
        int u = light * 256 / (256 - darkening);
        if (u > 255) u = 255;
        while (u < 255 && LightOf(255 - (u + 1), darkening) <= light) ++u;
        while (LightOf(255 - u, darkening) > light) --u;
        ink[i] = static_cast<uint8_t>(255 - u);
    }
    ink[3] = static_cast<uint8_t>(darkening);
}

void RgbFromInk(const uint8_t ink[4], uint8_t rgb[3]) {
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>(LightOf(ink[i], ink[3]));
}

uint8_t GrayFromRgb(const uint8_t rgb[3]) {
    const int hi = std::max({rgb[0], rgb[1], rgb[2]});
    const int lo = std::min({rgb[0], rgb[1], rgb[2]});
    // Rounds down: (255, 0, 0) gives 127. Three equal channels give their own value back exactly.
    return static_cast<uint8_t>((hi + lo) / 2);
}

FXColor ColorFromRgb(const uint8_t rgb[3]) {
    FXColor color;
    // Whatever bytes of the record are not set below stay zero.
    std::memset(&color, 0, sizeof color);
    color.gray = GrayFromRgb(rgb);
    std::memcpy(color.rgb, rgb, 3);
    InkFromRgb(rgb, color.ink);
    return color;
}

int32_t BytesPerPixelOfKind(int32_t frameKind) {
    switch (frameKind) {
    case kFrameGray0:
    case kFrameGray1: return 1;
    case kFrameRgb: return 3;
    case kFrameInk: return 4;
    // FrameFromPicture takes the 0 as its sign to return null before it makes a frame.
    default: return 0;
    }
}

void FrameRowFromPixels(const uint8_t* in, int32_t channels, int32_t width, uint8_t* out,
                        int32_t bpp) {
    const size_t step = static_cast<size_t>(channels);
    // One or two channels mean gray, with or without alpha. Alpha bytes are never read here;
    // advancing by `step` passes over them.
    const bool gray = channels <= 2;
    if (!gray && bpp == 3 && channels == 3) {
        std::memcpy(out, in, static_cast<size_t>(width) * 3);
        return;
    }
    for (int32_t x = 0; x < width; ++x, in += step, out += bpp) {
        uint8_t rgb[3];
        if (gray) {
            rgb[0] = rgb[1] = rgb[2] = in[0];
        } else {
            std::memcpy(rgb, in, 3);
        }
        switch (bpp) {
        case 1: *out = gray ? in[0] : GrayFromRgb(rgb); break;
        case 3: std::memcpy(out, rgb, 3); break;
        default: InkFromRgb(rgb, out); break;
        }
    }
}

void PixelsFromFrameRow(const uint8_t* in, int32_t bpp, int32_t width, const uint8_t* alpha,
                        uint8_t* out, int32_t channels) {
    const bool hasAlpha = channels == 2 || channels == 4;
    // Equal layouts without alpha need no conversion, and returning here also skips the alpha
    // write at the end of the loop.
    if (bpp == 3 && channels == 3) {
        std::memcpy(out, in, static_cast<size_t>(width) * 3);
        return;
    }
    if (bpp == 1 && channels == 1) {
        std::memcpy(out, in, static_cast<size_t>(width));
        return;
    }
    const size_t step = static_cast<size_t>(channels);
    for (int32_t x = 0; x < width; ++x, in += bpp, out += step) {
        // A gray frame fills one byte and the others three, so `channels` must be 1 or 2 for gray
        // and 3 or 4 for colour.
        switch (bpp) {
        case 1: out[0] = in[0]; break;
        case 3: std::memcpy(out, in, 3); break;
        default: RgbFromInk(in, out); break;
        }
        // Alpha is the last byte of a pixel: index 1 of two channels, index 3 of four.
        if (hasAlpha) out[step - 1] = alpha ? alpha[x] : 255;
    }
}

CFrame* FrameFromPicture(const Picture& picture, int32_t frameKind) {
    const int32_t bpp = BytesPerPixelOfKind(frameKind);
    if (bpp == 0) return nullptr;
    // The caller owns the frame and must destroy it. An empty picture gives null, since
    // FrameCreate refuses sizes that are not positive.
    CFrame* frame = FrameCreate(picture.width, picture.height, bpp);
    if (!frame) return nullptr;
    const size_t rowBytes = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.channels);
    for (int32_t y = 0; y < picture.height; ++y) {
        FrameRowFromPixels(picture.pixels.data() + static_cast<size_t>(y) * rowBytes, picture.channels,
                           picture.width,
                           FramePixels(frame) + static_cast<ptrdiff_t>(y) * FrameStride(frame), bpp);
    }
    return frame;
}

Picture PictureFromFrame(CFrame* frame, int32_t frameKind, const Picture& like) {
    const int32_t bpp = BytesPerPixelOfKind(frameKind);
    Picture picture;
    picture.width = FrameWidth(frame);
    picture.height = FrameHeight(frame);
    const bool gray = bpp == 1;
    // Alpha is looked up by this picture's own coordinates, so a `like` of another size cannot
    // supply it and the result is then opaque, without an alpha channel.
    const bool alpha = like.HasAlpha() && like.width == picture.width &&
                       like.height == picture.height;
    // The frame decides between gray and colour, and `like` adds only alpha: an RGBA `like` with a
    // gray frame gives two channels.
    picture.channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
    const size_t channels = static_cast<size_t>(picture.channels);
    const size_t width = static_cast<size_t>(picture.width);
    picture.pixels.resize(PixelBytes(picture.width, picture.height, picture.channels));
    const size_t likeChannels = static_cast<size_t>(like.channels);
    std::vector<uint8_t> alphaRow(alpha ? width : 0);
    for (int32_t y = 0; y < picture.height; ++y) {
        // Counted in pixels, not bytes, because `like` and the new picture may differ in channels
        // and each scales it by its own count.
        const size_t row = static_cast<size_t>(y) * width;
        if (alpha) {
            for (size_t x = 0; x < width; ++x)
                alphaRow[x] = like.pixels[(row + x) * likeChannels + likeChannels - 1];
        }
        PixelsFromFrameRow(FramePixels(frame) + static_cast<ptrdiff_t>(y) * FrameStride(frame), bpp,
                           picture.width, alpha ? alphaRow.data() : nullptr,
                           picture.pixels.data() + row * channels, picture.channels);
    }
    return picture;
}
