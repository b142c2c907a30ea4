#include "host/picture.h"

#include <algorithm>
#include <cstring>

#include "host/frame/kvxframe.h"

namespace {

// Light that an ink amount gives under a darkening amount, as the module
// reads ink pixels.
int LightOf(int ink, int darkening) {
    // For byte inputs the result stays within 0 to 255. Ink 55 under darkening 128 gives u = 200
    // and light 200 - 100 = 100.
    const int u = 255 - ink;
    return u - (u * darkening) / 256;
}

}  // namespace

void InkFromRgb(const uint8_t rgb[3], uint8_t ink[4]) {
    const int brightest = std::max({rgb[0], rgb[1], rgb[2]});
    const int darkening = 255 - brightest;
    for (int i = 0; i < 3; ++i) {
        // u - u * d / 256 rises by 0 or 1 with each step of u and reaches at
        // least `brightest` at u = 255, so every channel has a u that gives
        // it exactly; the largest such u (the least ink) lies a step or two
        // from the first estimate.
        const int light = rgb[i];
        // The divisor is at least 1, as darkening is at most 255. For RGB 200, 100, 0 darkening is
        // 55, the estimates are 254, 127 and 0, and the ink pixel becomes 1, 128, 255, 55.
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
    // The middle channel has no influence, and the half is rounded down: 200, 90, 1 gives 100.
    return static_cast<uint8_t>((hi + lo) / 2);
}

FXColor ColorFromRgb(const uint8_t rgb[3]) {
    FXColor color;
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
    default: return 0;
    }
}

CFrame* FrameFromPicture(const Picture& picture, int32_t frameKind) {
    const int32_t bpp = BytesPerPixelOfKind(frameKind);
    if (bpp == 0) return nullptr;
    CFrame* frame = FrameCreate(picture.width, picture.height, bpp);
    if (!frame) return nullptr;
    const size_t channels = static_cast<size_t>(picture.channels);
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.pixels.data() +
                            static_cast<size_t>(y) * static_cast<size_t>(picture.width) * channels;
        uint8_t* out = FramePixels(frame) + static_cast<ptrdiff_t>(y) * FrameStride(frame);
        for (int32_t x = 0; x < picture.width; ++x, in += channels, out += bpp) {
            uint8_t rgb[3];
            if (picture.IsGray()) {
                rgb[0] = rgb[1] = rgb[2] = in[0];
            } else {
                std::memcpy(rgb, in, 3);
            }
            switch (bpp) {
            case 1: *out = picture.IsGray() ? in[0] : GrayFromRgb(rgb); break;
            case 3: std::memcpy(out, rgb, 3); break;
            default: InkFromRgb(rgb, out); break;
            }
        }
    }
    return frame;
}

Picture PictureFromFrame(CFrame* frame, int32_t frameKind, const Picture& like) {
    const int32_t bpp = BytesPerPixelOfKind(frameKind);
    Picture picture;
    picture.width = FrameWidth(frame);
    picture.height = FrameHeight(frame);
    const bool gray = bpp == 1;
    const bool alpha = like.HasAlpha() && like.width == picture.width &&
                       like.height == picture.height;
    picture.channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
    const size_t channels = static_cast<size_t>(picture.channels);
    picture.pixels.resize(static_cast<size_t>(picture.width) *
                          static_cast<size_t>(picture.height) * channels);
    const size_t likeChannels = static_cast<size_t>(like.channels);
    for (int32_t y = 0; y < picture.height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(picture.width);
        const uint8_t* in = FramePixels(frame) + static_cast<ptrdiff_t>(y) * FrameStride(frame);
        uint8_t* out = picture.pixels.data() + row * channels;
        for (int32_t x = 0; x < picture.width; ++x, in += bpp, out += channels) {
            switch (bpp) {
            case 1: out[0] = in[0]; break;
            case 3: std::memcpy(out, in, 3); break;
            default: RgbFromInk(in, out); break;
            }
            if (alpha) {
                out[channels - 1] =
                    like.pixels[(row + static_cast<size_t>(x)) * likeChannels + likeChannels - 1];
            }
        }
    }
    return picture;
}
