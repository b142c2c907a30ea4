// Pictures as a host holds them (8-bit gray or RGB, with or without alpha)
// and their frames in the three layouts the module renders: gray, RGB and
// four-channel ink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interface/fxrecords.h"
#include "pictures/picture_pixels.h"

// The bytes of width x height pixels of `channels` bytes; throws
// std::bad_alloc when no buffer of that size can exist.
size_t PixelBytes(int64_t width, int64_t height, int64_t channels);

// Ink pixels: bytes 0 to 2 are ink amounts (255 - light) and byte 3 darkens
// all three in proportion, as the module reads them: light = u - u * d / 256
// with u = 255 - ink. The conversion from RGB puts the brightest channel's
// darkness into byte 3 and finds the least ink that gives back each channel
// exactly, so RgbFromInk(InkFromRgb(c)) == c for every colour and the
// module judges an ink pixel's tone as it judges the RGB pixel's.
void InkFromRgb(const uint8_t rgb[3], uint8_t ink[4]);
void RgbFromInk(const uint8_t ink[4], uint8_t rgb[3]);

// The gray level of an RGB colour as the module judges it: the HSL lightness.
uint8_t GrayFromRgb(const uint8_t rgb[3]);

// An FXColor for `rgb` in every layout: lightness for gray frames, the RGB
// bytes, and the ink pixel.
FXColor ColorFromRgb(const uint8_t rgb[3]);

// The frame layouts a host makes for pictures, by the names the command line
// and the benchmarks give them.
struct FrameLayout {
    int32_t kind;
    const char* name;   // "gray"
    const char* title;  // "Gray", in benchmark names
};
inline constexpr FrameLayout kFrameLayouts[] = {
    {kFrameGray0, "gray", "Gray"},
    {kFrameRgb, "rgb", "Rgb"},
    {kFrameInk, "ink", "Ink"},
};

// Bytes a pixel of a frame kind (1, 3 or 4), or 0 for a kind not rendered.
int32_t BytesPerPixelOfKind(int32_t frameKind);

// One row of `width` picture pixels of `channels` bytes (1 to 4) as a row of
// a frame of `bytesPerPixel` (1 gray, 3 RGB, 4 ink), converted as
// FrameFromPicture converts them.
void FrameRowFromPixels(const uint8_t* pixels, int32_t channels, int32_t width, uint8_t* frameRow,
                        int32_t bytesPerPixel);

// One frame row back as picture pixels of `channels` bytes (1 to 4; gray
// pictures from gray frames, colour ones from RGB and ink frames), as
// PictureFromFrame converts them; `alpha` (null: opaque) gives the alpha
// byte of pictures that have one.
void PixelsFromFrameRow(const uint8_t* frameRow, int32_t bytesPerPixel, int32_t width,
                        const uint8_t* alpha, uint8_t* pixels, int32_t channels);

// A frame of `frameKind` holding `picture`'s colours (alpha is not part of a
// frame). Colour pictures on gray frames take their lightness; gray pictures
// on RGB or ink frames take their gray in every channel. Null when the frame
// cannot be made.
CFrame* FrameFromPicture(const Picture& picture, int32_t frameKind);

// The picture that `frame` (of `frameKind`) shows, with `like`'s channel
// layout: gray frames give gray pictures, RGB and ink frames colour ones, and
// `like`'s alpha, when it has one, is carried over unchanged.
Picture PictureFromFrame(CFrame* frame, int32_t frameKind, const Picture& like);
