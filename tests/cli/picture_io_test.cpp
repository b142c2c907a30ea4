// Picture files: every kind of file read back to the pixels it holds, the
// PNG written to fit its picture, hostile files refused without harm, and
// output files written without losing what they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <csignal>

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#endif

#include "tests/pictures/picture_files.h"
#include "tests/pictures/png_classes.h"
#include "tests/support/processes.h"
#include "tests/support/test_folders.h"
#include "pictures/formats.h"
#include "cli/frame_io.h"
#include "pictures/pictures.h"

namespace fs = std::filesystem;
using files::Bytes;

namespace {

Picture MakePicture(int32_t width, int32_t height, int32_t channels, std::vector<uint8_t> pixels) {
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.pixels = std::move(pixels);
    return p;
}

std::string Describe(const Picture& p) {
    std::string text = std::to_string(p.width) + "x" + std::to_string(p.height) + "x" +
                       std::to_string(p.channels) + ":";
    for (size_t i = 0; i < p.pixels.size() && i < 48; ++i) text += " " + std::to_string(p.pixels[i]);
    return text;
}

// Decodes with the build's own decoders.
bool Decode(const Bytes& bytes, Picture* picture, IoError* error, uint64_t maxPixels = kDefaultMaxPixels) {
    DecodeOptions options;
    options.maxPixels = maxPixels;
    *picture = Picture();
    return DecodePictureBytes(bytes.data(), bytes.size(), options, CollectingSink(picture), error);
}

// Decodes with stb behind its checks, the win32 program's decoders.
bool DecodeStb(const Bytes& bytes, Picture* picture, IoError* error, uint64_t maxPixels = kDefaultMaxPixels) {
    DecodeOptions options;
    options.maxPixels = maxPixels;
    *picture = Picture();
    return DecodeWithStb(bytes.data(), bytes.size(), options, CollectingSink(picture), error);
}

Bytes Encode(const Picture& picture, PictureFormat format, int32_t quality = -1, bool fit = true) {
    EncodeOptions options;
    options.format = format;
    options.quality = quality;
    options.fitPng = fit;
    Bytes bytes;
    IoError error;
    EXPECT_TRUE(EncodePicture(RowSourceOf(picture), options, &bytes, &error)) << error.message;
    return bytes;
}

// 16-bit samples whose high byte and rounded value agree: b * 257.
uint32_t Wide(uint8_t b) { return uint32_t{b} * 257; }

files::PngSpec Spec(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, std::vector<uint32_t> samples) {
    files::PngSpec s;
    s.width = w;
    s.height = h;
    s.bitDepth = depth;
    s.colorType = type;
    s.samples = std::move(samples);
    return s;
}

files::PngSpec Interlaced(files::PngSpec s) {
    s.interlaced = true;
    return s;
}

files::PngSpec WithPalette(files::PngSpec s, Bytes palette, Bytes trns = {}) {
    s.palette = std::move(palette);
    s.trns = std::move(trns);
    return s;
}

// A 9 x 9 RGB picture with every pixel different, for the interlaced case.
std::vector<uint32_t> Ramp(int n, int channels) {
    std::vector<uint32_t> v;
    for (int i = 0; i < n * channels; ++i) v.push_back(static_cast<uint32_t>((i * 37) % 256));
    return v;
}
std::vector<uint8_t> RampBytes(int n, int channels) {
    std::vector<uint8_t> v;
    for (uint32_t x : Ramp(n, channels)) v.push_back(static_cast<uint8_t>(x));
    return v;
}

TEST(PictureFormats, PngOfEveryBitDepthAndColourTypeReadsBackItsPixels) {
    const Bytes palette = {10, 20, 30, 200, 100, 50, 0, 255, 0, 1, 2, 3};
    struct Case {
        const char* name;
        files::PngSpec png;
        Picture expected;
    };
    const Case cases[] = {
        {"gray 1-bit", Spec(3, 2, 1, 0, {0, 1, 1, 1, 0, 0}), MakePicture(3, 2, 1, {0, 255, 255, 255, 0, 0})},
        {"gray 2-bit", Spec(4, 1, 2, 0, {0, 1, 2, 3}), MakePicture(4, 1, 1, {0, 85, 170, 255})},
        {"gray 4-bit", Spec(3, 1, 4, 0, {0, 7, 15}), MakePicture(3, 1, 1, {0, 119, 255})},
        {"gray 8-bit", Spec(2, 2, 8, 0, {0, 9, 128, 255}), MakePicture(2, 2, 1, {0, 9, 128, 255})},
        {"gray 16-bit", Spec(2, 1, 16, 0, {Wide(3), Wide(250)}), MakePicture(2, 1, 1, {3, 250})},
        {"gray + alpha 8-bit", Spec(2, 1, 8, 4, {5, 6, 7, 8}), MakePicture(2, 1, 2, {5, 6, 7, 8})},
        {"gray + alpha 16-bit", Spec(1, 1, 16, 4, {Wide(40), Wide(41)}), MakePicture(1, 1, 2, {40, 41})},
        {"gray with tRNS", WithPalette(Spec(2, 1, 8, 0, {7, 9}), {}, {0, 7}), MakePicture(2, 1, 2, {7, 0, 9, 255})},
        {"RGB 8-bit", Spec(2, 1, 8, 2, {1, 2, 3, 4, 5, 6}), MakePicture(2, 1, 3, {1, 2, 3, 4, 5, 6})},
        {"RGB 16-bit", Spec(1, 1, 16, 2, {Wide(1), Wide(2), Wide(3)}), MakePicture(1, 1, 3, {1, 2, 3})},
        {"RGBA 8-bit", Spec(1, 2, 8, 6, {1, 2, 3, 4, 5, 6, 7, 8}), MakePicture(1, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"RGBA 16-bit", Spec(1, 1, 16, 6, {Wide(9), Wide(8), Wide(7), Wide(6)}), MakePicture(1, 1, 4, {9, 8, 7, 6})},
        {"palette 1-bit", WithPalette(Spec(3, 1, 1, 3, {1, 0, 1}), Bytes(palette.begin(), palette.begin() + 6)),
         MakePicture(3, 1, 3, {200, 100, 50, 10, 20, 30, 200, 100, 50})},
        {"palette 2-bit", WithPalette(Spec(4, 1, 2, 3, {3, 2, 1, 0}), palette),
         MakePicture(4, 1, 3, {1, 2, 3, 0, 255, 0, 200, 100, 50, 10, 20, 30})},
        {"palette 4-bit", WithPalette(Spec(2, 1, 4, 3, {2, 1}), palette), MakePicture(2, 1, 3, {0, 255, 0, 200, 100, 50})},
        {"palette 8-bit with tRNS", WithPalette(Spec(2, 1, 8, 3, {0, 1}), palette, {128}),
         MakePicture(2, 1, 4, {10, 20, 30, 128, 200, 100, 50, 255})},
        {"interlaced RGB", Interlaced(Spec(9, 9, 8, 2, Ramp(81, 3))), MakePicture(9, 9, 3, RampBytes(81, 3))},
        {"interlaced gray 1-bit", Interlaced(Spec(9, 1, 1, 0, {1, 0, 1, 1, 0, 0, 1, 0, 1})),
         MakePicture(9, 1, 1, {255, 0, 255, 255, 0, 0, 255, 0, 255})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = files::Png(c.png);
        for (const auto& decode : {Decode, DecodeStb}) {
            Picture picture;
            IoError error;
            ASSERT_TRUE(decode(png, &picture, &error, kDefaultMaxPixels)) << error.message;
            EXPECT_EQ(Describe(picture), Describe(c.expected));
        }
    }
}

// A 4 x 3 picture of three rows of distinct colours, and its gray and alpha
// forms.
Picture Colours(int channels) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 12; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 21);
        if (channels <= 2) {
            pixels.push_back(v);
        } else {
            pixels.insert(pixels.end(), {v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2)});
        }
        if (channels == 2 || channels == 4) pixels.push_back(static_cast<uint8_t>(255 - i * 7));
    }
    return MakePicture(4, 3, channels, pixels);
}

TEST(PictureFormats, EveryWrittenFormatReadsBack) {
    struct Case {
        PictureFormat format;
        int channels;
        int readChannels;  // what comes back
        int tolerance;     // lossy formats
        int32_t quality;
    };
    const Case cases[] = {
        {PictureFormat::kPng, 1, 1, 0, -1},  {PictureFormat::kPng, 2, 2, 0, -1},
        {PictureFormat::kPng, 3, 3, 0, -1},  {PictureFormat::kPng, 4, 4, 0, -1},
        {PictureFormat::kBmp, 1, 1, 0, -1},  {PictureFormat::kBmp, 3, 3, 0, -1},
        {PictureFormat::kBmp, 4, 4, 0, -1},  {PictureFormat::kTiff, 1, 1, 0, -1},
        {PictureFormat::kTiff, 3, 3, 0, -1}, {PictureFormat::kTiff, 4, 4, 0, -1},
        {PictureFormat::kWebp, 3, 3, 0, -1}, {PictureFormat::kWebp, 4, 4, 0, -1},
        {PictureFormat::kWebp, 3, 3, 4, 90},  {PictureFormat::kJpeg, 3, 3, 4, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FormatName(c.format)) + " of " + std::to_string(c.channels) + " channels");
        if (!CanWriteFormat(c.format) || !CanReadFormat(c.format)) continue;
        // Lossy formats get a picture they can keep: one flat colour.
        const Picture in = c.tolerance == 0 ? Colours(c.channels)
                                            : MakePicture(16, 16, 3, [] {
                                                  std::vector<uint8_t> v;
                                                  for (int i = 0; i < 256; ++i) v.insert(v.end(), {100, 150, 200});
                                                  return v;
                                              }());
        Picture back;
        IoError error;
        ASSERT_TRUE(Decode(Encode(in, c.format, c.quality), &back, &error)) << error.message;
        ASSERT_EQ(back.width, in.width);
        ASSERT_EQ(back.height, in.height);
        ASSERT_EQ(back.channels, c.readChannels);
        if (c.tolerance == 0) {
            EXPECT_EQ(Describe(back), Describe(in));
        } else {
            for (size_t i = 0; i < in.pixels.size(); ++i)
                EXPECT_NEAR(back.pixels[i], in.pixels[i], c.tolerance) << "byte " << i;
        }
    }
}

// A JPEG whose first segment is an Exif block giving `orientation`.
Bytes WithOrientation(const Bytes& jpeg, uint16_t orientation) {
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                  0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE1, 0, static_cast<uint8_t>(exif.size() + 2)});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(PictureFormats, JpegIsTurnedUprightByItsOrientation) {
    // A 32 x 16 picture of four flat 16 x 8 quadrants, 16 pixels apart in
    // level: top left, top right, bottom left, bottom right.
    const uint8_t levels[4] = {20, 90, 160, 230};
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) pixels.push_back(levels[(y >= 8) * 2 + (x >= 16)]);
    const Bytes jpeg = Encode(MakePicture(32, 16, 1, pixels), PictureFormat::kJpeg, 95);
    // The quadrant levels seen at the upright picture's corners (top left,
    // top right, bottom left, bottom right), by orientation.
    struct Case {
        uint16_t orientation;
        int width, height;
        int corners[4];
    };
    const Case cases[] = {
        {1, 32, 16, {0, 1, 2, 3}}, {2, 32, 16, {1, 0, 3, 2}}, {3, 32, 16, {3, 2, 1, 0}},
        {4, 32, 16, {2, 3, 0, 1}}, {5, 16, 32, {0, 2, 1, 3}}, {6, 16, 32, {2, 0, 3, 1}},
        {7, 16, 32, {3, 1, 2, 0}}, {8, 16, 32, {1, 3, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        for (const auto& decode : {Decode, DecodeStb}) {
            Picture p;
            IoError error;
            ASSERT_TRUE(decode(WithOrientation(jpeg, c.orientation), &p, &error, kDefaultMaxPixels))
                << error.message;
            ASSERT_EQ(p.width, c.width);
            ASSERT_EQ(p.height, c.height);
            const int xs[4] = {2, c.width - 3, 2, c.width - 3}, ys[4] = {2, 2, c.height - 3, c.height - 3};
            for (int k = 0; k < 4; ++k) {
                const size_t at = (static_cast<size_t>(ys[k]) * static_cast<size_t>(p.width) +
                                   static_cast<size_t>(xs[k])) * static_cast<size_t>(p.channels);
                EXPECT_NEAR(p.pixels[at], levels[c.corners[k]], 6) << "corner " << k;
            }
        }
    }
}

TEST(PictureFormats, GifGivesItsFirstImageWithTransparency) {
    const Bytes palette = {0, 0, 0, 255, 0, 0, 0, 255, 0};
    const Bytes indices = {0, 1, 2, 1, 2, 0};
    struct Case {
        int transparent;
        Picture expected;
    };
    const Case cases[] = {
        {-1, MakePicture(3, 2, 3, {0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0})},
        // A transparent pixel is clear black.
        {1, MakePicture(3, 2, 4, {0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255,
                                  0, 0, 0, 255})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transparent);
        for (const auto& decode : {Decode, DecodeStb}) {
            Picture p;
            IoError error;
            ASSERT_TRUE(decode(files::Gif(3, 2, palette, indices, c.transparent), &p, &error,
                               kDefaultMaxPixels))
                << error.message;
            EXPECT_EQ(Describe(p), Describe(c.expected));
        }
    }
}

TEST(PictureFormats, PalettedBmpGivesItsPaletteColours) {
    // A palette of as many entries as the depth allows, each unlike the
    // others; gray when `gray`.
    const auto palette = [](int entries, bool gray) {
        Bytes p;
        for (int i = 0; i < entries; ++i) {
            const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
            p.insert(p.end(), {level, static_cast<uint8_t>(gray ? level : 255 - level),
                               static_cast<uint8_t>(gray ? level : level / 2 + 1)});
        }
        return p;
    };
    const auto colours = [](const Bytes& p, const Bytes& indices, int channels) {
        std::vector<uint8_t> v;
        for (uint8_t i : indices) v.insert(v.end(), p.begin() + i * 3, p.begin() + i * 3 + channels);
        return v;
    };
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t headerSize;
        bool gray;
        Bytes indices;  // 4 x 1
    };
    // The OS/2 header's entries take 3 bytes, the last ones of its palette
    // as much as the first.
    const Case cases[] = {
        {"8 bits after a 40-byte header", 8, 40, false, {0, 1, 128, 255}},
        {"8 bits after the OS/2 header", 8, 12, false, {0, 251, 252, 255}},
        {"4 bits after the OS/2 header", 4, 12, false, {0, 11, 12, 15}},
        {"1 bit after the OS/2 header", 1, 12, false, {0, 1, 1, 0}},
        {"a gray palette after the OS/2 header", 8, 12, true, {0, 100, 253, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes p = palette(1 << c.bits, c.gray);
        const int channels = c.gray ? 1 : 3;
        Picture picture;
        IoError error;
        ASSERT_TRUE(Decode(files::PalettedBmp(4, 1, c.bits, c.headerSize, p, c.indices), &picture, &error))
            << error.message;
        EXPECT_EQ(Describe(picture), Describe(MakePicture(4, 1, channels, colours(p, c.indices, channels))));
    }
}

// The colour type and bit depth in a PNG's header.
std::pair<int, int> PngTypeAndDepth(const Bytes& png) {
    if (png.size() < 26) return {-1, -1};
    return {png[25], png[24]};
}

#ifndef _WIN32
// The image data of `png`, joined from its IDAT chunks and inflated by zlib,
// which checks the stream's checksum (the program's own reader skips it);
// empty when the stream is broken.
Bytes InflatedImageData(const Bytes& png) {
    Bytes deflated;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 |
                              png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            deflated.insert(deflated.end(), png.begin() + static_cast<ptrdiff_t>(at + 8),
                            png.begin() + static_cast<ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    z_stream z{};
    Bytes out(size_t{64} << 20);
    if (inflateInit(&z) != Z_OK) return {};
    z.next_in = deflated.data();
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int code = inflate(&z, Z_FINISH);
    out.resize(code == Z_STREAM_END && z.avail_in == 0 ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}
#endif

TEST(PngOutput, FitsThePictureAndReadsBackTheSame) {
    if (!CanWriteFormat(PictureFormat::kWebp)) GTEST_SKIP() << "the win32 program writes RGB PNG";
    // Pictures of n colours, as many pixels as colours plus a few repeats.
    auto colourful = [](int n, int channels) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < n + 5; ++i) {
            const int k = i % n;
            if (channels == 1) {
                pixels.push_back(static_cast<uint8_t>(k));
            } else {
                pixels.insert(pixels.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), 7});
                if (channels == 4) pixels.push_back(static_cast<uint8_t>(k % 2 ? 255 : 100));
            }
        }
        return MakePicture(n + 5, 1, channels, pixels);
    };
    auto grays = [](std::vector<uint8_t> levels) {
        const int32_t n = static_cast<int32_t>(levels.size());
        return MakePicture(n, 1, 1, std::move(levels));
    };
    struct Case {
        const char* name;
        Picture picture;
        int type, depth;
    };
    const Case cases[] = {
        {"two colours", colourful(2, 3), 3, 1},
        {"four colours", colourful(4, 3), 3, 2},
        {"five colours", colourful(5, 3), 3, 4},
        {"sixteen colours", colourful(16, 3), 3, 4},
        {"seventeen colours", colourful(17, 3), 3, 8},
        {"256 colours", colourful(256, 3), 3, 8},
        {"257 colours", colourful(257, 3), 2, 8},
        {"two colours with alpha", colourful(2, 4), 3, 1},
        {"300 colours with alpha", colourful(300, 4), 6, 8},
        {"black and white gray", grays({0, 255, 255, 0}), 0, 1},
        {"four even grays", grays({0, 85, 170, 255}), 0, 2},
        {"sixteen even grays", grays({0, 17, 34, 255, 238}), 0, 4},
        {"uneven grays", grays({0, 1, 255}), 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes fitted = Encode(c.picture, PictureFormat::kPng);
        EXPECT_EQ(PngTypeAndDepth(fitted), std::make_pair(c.type, c.depth));
        Picture back, plain;
        IoError error;
        ASSERT_TRUE(Decode(fitted, &back, &error)) << error.message;
        ASSERT_TRUE(Decode(Encode(c.picture, PictureFormat::kPng, -1, false), &plain, &error));
        EXPECT_EQ(Describe(back), Describe(c.picture));
        EXPECT_EQ(back.pixels, plain.pixels);
        // The stb decoder of the win32 program reads them the same.
        ASSERT_TRUE(DecodeStb(fitted, &plain, &error)) << error.message;
        EXPECT_EQ(plain.pixels, back.pixels);
    }
}

// Large pictures are numbered by bands of rows on several threads; whatever
// band a colour first appears in, every pixel reads back as it was, and a
// picture whose bands each hold few colours but which holds too many in all
// is not indexed. Indexed rows are compressed in bands too, joined into one
// stream whose every row and checksum zlib accepts.
TEST(PngOutput, LargePicturesNumberTheirColoursAcrossBands) {
    if (!CanWriteFormat(PictureFormat::kWebp)) GTEST_SKIP() << "the win32 program writes RGB PNG";
    constexpr int32_t kWidth = 1024, kHeight = 1200;  // more than a megapixel
    // Two stroke colours everywhere, and now and then one of `perBand`
    // more: the same ones in each eighth of the rows, met in another order
    // in each, or (`own`) each eighth's own; with alpha, the second stroke
    // colour translucent.
    auto bandedOf = [&](int32_t width, int perBand, bool own, int channels) {
        std::vector<uint8_t> pixels;
        pixels.reserve(static_cast<size_t>(width) * kHeight * static_cast<size_t>(channels));
        for (int32_t y = 0; y < kHeight; ++y) {
            const int band = y * 8 / kHeight;  // finer than any split among threads
            for (int32_t x = 0; x < width; ++x) {
                int k = (x + y) % 3 == 0 ? 0 : 1;
                if (perBand > 0 && (x * 7 + y) % 13 == 0)
                    k = 2 + (own ? band * perBand + x % perBand : (band * 5 + x) % perBand);
                pixels.insert(pixels.end(), {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), 99});
                if (channels == 4) pixels.push_back(k == 1 ? 128 : 255);
            }
        }
        return MakePicture(width, kHeight, channels, std::move(pixels));
    };
    auto banded = [&](int perBand, bool own, int channels = 3) { return bandedOf(kWidth, perBand, own, channels); };
    struct Case {
        const char* name;
        Picture picture;
        int type, depth;
    };
    const Case cases[] = {
        {"two colours", banded(0, false), 3, 1},
        {"two colours, one translucent", banded(0, false, 4), 3, 1},
        {"two colours, 1021 wide, the lower rows all the second", [&] {
             Picture p = bandedOf(1021, 0, false, 3);
             for (size_t i = p.pixels.size() / 2; i < p.pixels.size(); i += 3) {
                 p.pixels[i] = 1;  // the second stroke colour, (1, 0, 99)
                 p.pixels[i + 1] = 0;
                 p.pixels[i + 2] = 99;
             }
             return p;
         }(), 3, 1},
        {"sixteen colours with alpha", banded(14, false, 4), 3, 4},
        {"sixteen colours met in another order in each band", banded(14, false), 3, 4},
        {"31 colours of each band's own, 250 in all", banded(31, true), 3, 8},
        {"32 colours of each band's own, 258 in all", banded(32, true), 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes fitted = Encode(c.picture, PictureFormat::kPng);
        EXPECT_EQ(PngTypeAndDepth(fitted), std::make_pair(c.type, c.depth));
        Picture back;
        IoError error;
        ASSERT_TRUE(Decode(fitted, &back, &error)) << error.message;
        EXPECT_TRUE(back.pixels == c.picture.pixels) << Describe(back);
#ifndef _WIN32
        if (c.type == 3) {
            const size_t lineBytes = 1 + (size_t{kWidth} * static_cast<size_t>(c.depth) + 7) / 8;
            EXPECT_EQ(InflatedImageData(fitted).size(), lineBytes * kHeight);
        }
#endif
    }
}

// --- hostile files ---------------------------------------------------------------

Bytes Patched(Bytes bytes, size_t at, std::initializer_list<uint8_t> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
    return bytes;
}

Bytes Cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

size_t Find(const Bytes& bytes, std::initializer_list<uint8_t> what) {
    return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), what.begin(), what.end()) -
                               bytes.begin());
}

// `png` with the CRC of its first image data chunk changed.
Bytes WithBadIdatCrc(Bytes png) {
    const size_t type = Find(png, {'I', 'D', 'A', 'T'});
    const size_t length = size_t{png[type - 4]} << 24 | size_t{png[type - 3]} << 16 |
                          size_t{png[type - 2]} << 8 | png[type - 1];
    png[type + 4 + length] ^= 0x55;
    return png;
}

// A JPEG with a Huffman table of 300 codes put before its own tables: 45
// codes of 15 bits and 255 of 16.
Bytes WithOversizedHuffmanTable(const Bytes& jpeg) {
    Bytes body(17, 0);
    body[15] = 45;
    body[16] = 255;
    body.resize(body.size() + 300, 1);
    Bytes out = {0xFF, 0xD8, 0xFF, 0xC4, static_cast<uint8_t>((body.size() + 2) >> 8),
                 static_cast<uint8_t>(body.size() + 2)};
    out.reserve(out.size() + body.size() + jpeg.size());
    for (uint8_t b : body) out.push_back(b);
    for (size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
    return out;
}

TEST(HostileFiles, AreRefusedForWhatTheyAreBeforeAnyLargeAllocation) {
    const Picture small = Colours(3);
    const Bytes png = files::Png(Spec(4, 3, 8, 2, Ramp(12, 3)));
    const Bytes jpeg = Encode(small, PictureFormat::kJpeg, 90);
    const size_t sof = Find(jpeg, {0xFF, 0xC0});
    const Bytes gif = files::Gif(4, 3, {1, 2, 3}, Bytes(12, 0));
    const Bytes bmp = Encode(small, PictureFormat::kBmp);
    files::PngSpec huge = Spec(100000, 100000, 8, 2, {});
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 24, 0};
    Bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0, 8, 0, 3};
    Bytes intMinBmp = files::BmpHeader(1, INT32_MIN, 24, 58);
    intMinBmp.resize(58, 0);

    using F = IoFailure;
    struct Case {
        const char* name;
        Bytes bytes;
        F library;  // the native build's decoders (kNone: read); the win32 build's are stb's
        F stb;      // stb behind its checks
    };
    std::vector<Case> cases = {
        {"empty", {}, F::kNotPicture, F::kNotPicture},
        {"PNG of 100000 x 100000", files::Png(huge), F::kTooLarge, F::kTooLarge},
        {"JPEG of 65000 x 65000", Patched(jpeg, sof + 5, {0xFD, 0xE8, 0xFD, 0xE8}), F::kTooLarge, F::kTooLarge},
        {"GIF screen of 65535 x 65535", Patched(gif, 6, {0xFF, 0xFF, 0xFF, 0xFF}), F::kTooLarge, F::kTooLarge},
        {"BMP of 100000 x 100000", files::BmpHeader(100000, 100000, 24, 54), F::kTooLarge, F::kTooLarge},
        {"a 10-byte GIF", Cut(gif, 10), F::kTruncated, F::kTruncated},
        {"GIF cut in its image", Cut(gif, gif.size() - 6), F::kTruncated, F::kTruncated},
        {"PNG cut in its image data", Cut(png, png.size() - 30), F::kTruncated, F::kTruncated},
        {"PNG without its end", Cut(png, png.size() - 12), F::kTruncated, F::kTruncated},
        {"PNG whose image data fails its CRC", WithBadIdatCrc(png), F::kCorrupt, F::kCorrupt},
        {"JPEG cut in its image data", Cut(jpeg, jpeg.size() - 40), F::kTruncated, F::kTruncated},
        {"BMP cut in its pixels", Cut(bmp, bmp.size() - 5), F::kTruncated, F::kTruncated},
        {"BMP header alone", files::BmpHeader(100, 100, 24, 54), F::kTruncated, F::kTruncated},
        {"BMP of height INT_MIN", intMinBmp, F::kCorrupt, F::kCorrupt},
        {"JPEG with a 300-code Huffman table", WithOversizedHuffmanTable(jpeg), F::kCorrupt, F::kCorrupt},
        {"TGA header of 65535 x 65535", tga, F::kNotPicture, F::kNotPicture},
        {"PSD header of 2^31 x 2^31", psd, F::kNotPicture, F::kNotPicture},
    };
    if (CanWriteFormat(PictureFormat::kWebp)) {
        const Bytes webp = Encode(small, PictureFormat::kWebp);
        const Bytes tiff = Encode(small, PictureFormat::kTiff);
        // The lossless header's 14-bit width and height, all ones.
        cases.push_back({"WebP of 16384 x 16384", Patched(webp, 21, {0xFF, 0xFF, 0xFF, 0x0F}), F::kTooLarge, F::kNotPicture});
        cases.push_back({"WebP cut short", Cut(webp, webp.size() - 10), F::kTruncated, F::kNotPicture});
        // Width and length are the first two entries of the directory.
        const size_t ifd = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | size_t{tiff[7]} << 24;
        Bytes hugeTiff = Patched(tiff, ifd + 2 + 8, {0xFF, 0xFF});
        hugeTiff = Patched(hugeTiff, ifd + 2 + 12 + 8, {0xFF, 0xFF});
        cases.push_back({"TIFF of 65535 x 65535", hugeTiff, F::kTooLarge, F::kNotPicture});
        cases.push_back({"TIFF cut in its pixels", Cut(tiff, 20), F::kCorrupt, F::kNotPicture});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture;
        IoError error;
#ifdef _WIN32
        const F library = c.stb;
#else
        const F library = c.library;
#endif
        EXPECT_EQ(Decode(c.bytes, &picture, &error), library == F::kNone) << error.message;
        EXPECT_EQ(error.failure, library) << error.message;
        error = IoError();
        EXPECT_EQ(DecodeStb(c.bytes, &picture, &error), c.stb == F::kNone) << error.message;
        EXPECT_EQ(error.failure, c.stb) << error.message;
    }
}

#ifndef _WIN32
// A TIFF with the value of the one-valued entry `tag` of its first directory
// set to `value` (a LONG) or its SHORT value's two bytes.
Bytes WithTiffTag(Bytes tiff, uint16_t tag, uint32_t value) {
    const size_t ifd = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | size_t{tiff[7]} << 24;
    const size_t count = tiff[ifd] | tiff[ifd + 1] << 8;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if ((tiff[at] | tiff[at + 1] << 8) != tag) continue;
        const bool isShort = (tiff[at + 2] | tiff[at + 3] << 8) == 3;
        for (size_t k = 0; k < (isShort ? 2u : 4u); ++k) tiff[at + 8 + k] = static_cast<uint8_t>(value >> (8 * k));
        return tiff;
    }
    ADD_FAILURE() << "no tag " << tag;
    return tiff;
}

// A sink that keeps the most memory the decoder asked for and refuses the
// picture once begun, so that a decoder that goes on allocates nothing
// large.
struct CountingSink {
    uint64_t reserved = 0;
    int begun = 0;
    static bool Reserve(void* context, const PictureInfo&, uint64_t bytes, IoError*) {
        auto* counts = static_cast<CountingSink*>(context);
        counts->reserved = std::max(counts->reserved, bytes);
        return true;
    }
    static bool Begin(void* context, const PictureInfo&, IoError* error) {
        ++static_cast<CountingSink*>(context)->begun;
        return Fail(error, IoFailure::kNoMemory, "refused by the test");
    }
    static void Row(void*, int32_t, const uint8_t*) {}
    PictureSink Sink() {
        PictureSink sink;
        sink.context = this;
        sink.begin = Begin;
        sink.row = Row;
        sink.reserve = Reserve;
        return sink;
    }
};

// A zlib stream of `size` zero bytes at the best compression.
Bytes ZlibZeros(size_t size) {
    const Bytes zeros(size, 0);
    uLongf length = compressBound(static_cast<uLong>(size));
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, zeros.data(), static_cast<uLong>(size), 9), Z_OK);
    out.resize(length);
    return out;
}

TEST(HostileFiles, AFileTooShortForItsPictureIsTruncatedBeforeThePictureIsMade) {
    // A byte of deflate data becomes at most 1032; a PNG, TIFF or WebP whose
    // data cannot hold the picture its header gives is refused as truncated
    // before anything of the picture's size is allocated, from memory and
    // from a file alike.
    const auto png = [](uint32_t w, uint32_t h, uint8_t depth, bool interlaced, const Bytes& data, bool end) {
        Bytes out = files::PngHead(w, h, depth, 2, interlaced);
        files::PngChunk(&out, "IDAT", data);
        if (end) files::PngChunk(&out, "IEND", {});
        return out;
    };
    const Bytes little = ZlibZeros(3000);
    const Picture small = Colours(3);
    const Bytes tiff = Encode(small, PictureFormat::kTiff);
    const Bytes webp = Encode(small, PictureFormat::kWebp);
    // The strip's byte count is the 8th entry: a whole-picture strip of a
    // 10000 x 10000 picture in the few bytes of a 3 x 2 one.
    Bytes bigTiff = WithTiffTag(WithTiffTag(tiff, 256, 10000), 257, 10000);
    bigTiff = WithTiffTag(bigTiff, 278, 10000);
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"PNG of 10000 x 10000 in 47 bytes", png(10000, 10000, 8, false, {0x78, 0x9C}, false)},
        {"PNG of 10000 x 10000 with a little data and its end", png(10000, 10000, 8, false, little, true)},
        {"16-bit PNG of 5000 x 5000", png(5000, 5000, 16, false, little, true)},
        {"interlaced PNG of 10000 x 10000", png(10000, 10000, 8, true, little, true)},
        {"TIFF whose strip runs past its end", WithTiffTag(tiff, 279, 1u << 20)},
        {"deflated TIFF of 10000 x 10000 in a few bytes", bigTiff},
        {"WebP whose container runs past its end", Patched(webp, 4, {0xFF, 0xFF, 0, 0})},
        {"WebP whose image chunk runs past its end", Patched(webp, 16, {0xFF, 0xFF, 0, 0})},
    };
    const fs::path dir = FreshTestFolder("picture_files");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "short").string();
        std::string written;
        ASSERT_TRUE(WriteFileReplacing(path, c.bytes, &written)) << written;
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(fromFile ? "from a file" : "from memory");
            CountingSink counts;
            IoError error;
            const bool read = fromFile ? DecodePictureFile(path, DecodeOptions(), counts.Sink(), &error)
                                       : DecodePictureBytes(c.bytes.data(), c.bytes.size(), DecodeOptions(),
                                                            counts.Sink(), &error);
            EXPECT_FALSE(read);
            EXPECT_EQ(error.failure, IoFailure::kTruncated) << error.message;
            EXPECT_NE(error.message.find("truncated"), std::string::npos) << error.message;
            // At most the file's bytes, read whole, were asked for.
            EXPECT_LE(counts.reserved, c.bytes.size());
            EXPECT_EQ(counts.begun, 0);
        }
    }

    // Deflate at its best stays inside the bound: a picture of zeros a
    // thousand times its data is read.
    Bytes zeros = files::PngHead(2000, 2000, 8, 0, false);
    files::PngChunk(&zeros, "IDAT", ZlibZeros(2001 * 2000));
    files::PngChunk(&zeros, "IEND", {});
    ASSERT_LT(zeros.size() * 1000, 2001u * 2000u);
    Picture picture;
    IoError error;
    ASSERT_TRUE(Decode(zeros, &picture, &error)) << error.message;
    EXPECT_EQ(picture.width, 2000);
    EXPECT_EQ(std::count(picture.pixels.begin(), picture.pixels.end(), 0), 2000 * 2000);
}
#endif

// A PNG of `png`'s pixels with `count` chunks of `type` and `body` after its
// header, the last of them given a wrong CRC when `damaged`.
Bytes WithChunks(const Bytes& png, const char* type, const Bytes& body, int count, bool damaged = false) {
    Bytes out(png.begin(), png.begin() + 33);  // signature and header
    for (int i = 0; i < count; ++i) {
        files::PngChunk(&out, type, body);
        if (damaged && i == count - 1) out.back() ^= 1;
    }
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// A file and the answer the decoders give it (kNone: read).
struct AnsweredFile {
    const char* name;
    Bytes bytes;
    IoFailure failure;
};

// `gif`, made with a transparent index, with its graphic control extension
// given the sub-block `block` in place of its own, and `more` after it.
Bytes WithGraphicControl(const Bytes& gif, const Bytes& block, const Bytes& more = {}) {
    const size_t at = Find(gif, {0x21, 0xF9, 4});
    Bytes out(gif.begin(), gif.begin() + static_cast<ptrdiff_t>(at));
    out.insert(out.end(), {0x21, 0xF9, static_cast<uint8_t>(block.size())});
    out.insert(out.end(), block.begin(), block.end());
    out.push_back(0);
    out.insert(out.end(), more.begin(), more.end());
    out.insert(out.end(), gif.begin() + static_cast<ptrdiff_t>(at + 8), gif.end());
    return out;
}

// Files on which the native decoders and stb (the win32 program's) once
// disagreed: each now gets one answer from both, the stricter one but where
// other readers take the picture as it is; pictures read are the same.
TEST(HostileFiles, BothBuildsGiveOneAnswer) {
    const Bytes png = files::Png(Spec(4, 3, 8, 2, Ramp(12, 3)));
    Bytes badHeader = png;
    badHeader[32] ^= 1;  // the header chunk's CRC
    const Bytes palette = {10, 20, 30, 40, 50, 60};
    const Bytes indices(30, 1);
    // Index 1 transparent; a graphic control block is 4 bytes, of which the
    // first holds the transparency flag and the last the index.
    const Bytes clearGif = files::Gif(3, 2, palette, {0, 1, 0, 1, 1, 0}, 1);
    Bytes longControl = {1, 0, 0, 1};
    longControl.resize(54, '6');
    using F = IoFailure;
    const AnsweredFile cases[] = {
        {"PNG whose header fails its CRC", badHeader, F::kCorrupt},
        {"PNG whose image data fails its CRC", WithBadIdatCrc(png), F::kCorrupt},
        // Ancillary chunks are left out, damaged or not, as other readers do.
        {"PNG with a damaged text chunk", WithChunks(png, "tEXt", {'k', 0, 'v'}, 1, true), F::kNone},
        {"PNG without its end", Cut(png, png.size() - 12), F::kTruncated},
        {"PNG of 1000 text chunks", WithChunks(png, "tEXt", {'k', 0, 'v'}, kPngMostTextChunks), F::kNone},
        {"PNG of 20000 text chunks", WithChunks(png, "tEXt", {'k', 0, 'v'}, 20000), F::kCorrupt},
        {"GIF whose first image is 0 x 0", files::Gif(0, 0, palette, {}, -1, {4, 4, 0, 0}), F::kCorrupt},
        // The screen grows to hold the image, as browsers show it.
        {"GIF image larger than its screen", files::Gif(6, 5, palette, indices, -1, {4, 4, 0, 0}), F::kNone},
        {"GIF image off its screen's corner", files::Gif(3, 2, palette, Bytes(6, 1), -1, {6, 6, 2, 3}), F::kNone},
        // A longer graphic control block is read for its first 4 bytes, a
        // shorter one passed over; the last one before the image counts.
        {"GIF whose graphic control block is 54 bytes", WithGraphicControl(clearGif, longControl), F::kNone},
        {"GIF whose graphic control block is 2 bytes", WithGraphicControl(clearGif, {1, 0}), F::kNone},
        {"GIF whose second graphic control block is opaque",
         WithGraphicControl(clearGif, {1, 0, 0, 1}, {0x21, 0xF9, 4, 0, 0, 0, 1, 0}), F::kNone},
    };
    for (const AnsweredFile& c : cases) {
        SCOPED_TRACE(c.name);
        Picture native, stb;
        IoError nativeError, stbError;
        EXPECT_EQ(Decode(c.bytes, &native, &nativeError), c.failure == F::kNone) << nativeError.message;
        EXPECT_EQ(nativeError.failure, c.failure) << nativeError.message;
        EXPECT_EQ(DecodeStb(c.bytes, &stb, &stbError), c.failure == F::kNone) << stbError.message;
        EXPECT_EQ(stbError.failure, c.failure) << stbError.message;
        if (c.failure == F::kNone) EXPECT_EQ(Describe(native), Describe(stb));
    }
    Picture p;
    IoError error;
    // The 54-byte block makes index 1 clear; the 2-byte one and the opaque
    // one after it leave every pixel opaque.
    for (const size_t i : {9, 10, 11}) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(Decode(cases[i].bytes, &p, &error)) << error.message;
        EXPECT_EQ(p.channels, i == 9 ? 4 : 3);
    }
    // The image off its screen's corner lies on a clear screen.
    ASSERT_TRUE(Decode(cases[8].bytes, &p, &error)) << error.message;
    ASSERT_EQ(p.width, 6);
    ASSERT_EQ(p.height, 6);
    ASSERT_EQ(p.channels, 4);
    const auto pixel = [&](int x, int y) {
        const uint8_t* at = &p.pixels[(static_cast<size_t>(y) * 6 + static_cast<size_t>(x)) * 4];
        return std::vector<int>(at, at + 4);
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(2, 3), (std::vector<int>{40, 50, 60, 255}));
    EXPECT_EQ(pixel(4, 4), (std::vector<int>{40, 50, 60, 255}));
    EXPECT_EQ(pixel(5, 4), (std::vector<int>{0, 0, 0, 0}));
}

// Every PNG reader of the build gives each file of the table its one
// answer: read or refused, the reason in the same words, and the same
// pixels with the same transparency. Natively that is our own reader,
// libspng (given the plain copy of any PNG) and stb; on win32 our own
// reader and stb; each in memory and as a stream.
TEST(HostileFiles, EveryPngReaderGivesEachFileOneAnswer) {
    struct Reader {
        const char* name;
        std::function<bool(const Bytes&, Picture*, IoError*)> read;
    };
    const auto stream = [](const Bytes& bytes, Picture* picture, IoError* error) {
        std::FILE* file = std::tmpfile();
        if (!file) return Fail(error, IoFailure::kUnreadable, "no temporary file");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
        *picture = Picture();
        const bool ok = DecodePictureStream(file, DecodeOptions(), CollectingSink(picture), error);
        std::fclose(file);
        return ok;
    };
    std::vector<Reader> readers = {
        {"the build's reader", [](const Bytes& b, Picture* p, IoError* e) { return Decode(b, p, e); }},
        {"the build's reader on a stream", stream},
        {"stb", [](const Bytes& b, Picture* p, IoError* e) { return DecodeStb(b, p, e); }},
    };
#ifndef _WIN32
    readers.push_back({"libspng", [](const Bytes& b, Picture* p, IoError* e) {
                           DecodeInput input;
                           input.data = b.data();
                           input.size = b.size();
                           *p = Picture();
                           return DecodePngWithSpng(input, DecodeOptions(), CollectingSink(p), e);
                       }});
#endif
    for (const files::PngClassFile& c : files::PngClassFiles()) {
        SCOPED_TRACE(c.name);
        std::string firstMessage;
        Picture first;
        for (size_t r = 0; r < readers.size(); ++r) {
            SCOPED_TRACE(readers[r].name);
            Picture picture;
            IoError error;
            const bool read = readers[r].read(c.bytes, &picture, &error);
            EXPECT_EQ(read, c.failure == IoFailure::kNone) << error.message;
            EXPECT_EQ(error.failure, c.failure) << error.message;
            if (r == 0) {
                firstMessage = error.message;
                first = picture;
            }
            EXPECT_EQ(error.message, firstMessage);
            if (!read) continue;
            EXPECT_EQ(picture.channels, c.channels);
            if (c.firstAlpha >= 0 && picture.channels % 2 == 0 && !picture.pixels.empty())
                EXPECT_EQ(picture.pixels[static_cast<size_t>(picture.channels) - 1], c.firstAlpha);
            EXPECT_EQ(Describe(picture), Describe(first));
        }
    }
}

// JPEG files whose scans cost more work than their picture can need, or
// that end before their picture does, whatever marker follows the data:
// refused alike by both builds' decoders, before the work is spent.
TEST(HostileFiles, JpegScansAreBoundedAndDataCutShortIsTruncated) {
    using Scans = std::vector<files::JpegScan>;
    const files::JpegScan dc = {0, 0, 0, 0}, ac = {1, 63, 0, 0};
    const Scans whole = {dc, ac};
    Scans many(1, dc), tooMuchWork(1, dc), wholeInSixty(1, dc);
    many.insert(many.end(), kJpegMaxScans, ac);
    tooMuchWork.insert(tooMuchWork.end(), kJpegScanWork + 1, ac);
    wholeInSixty.insert(wholeInSixty.end(), 59, ac);
    // A baseline picture promising 2000 x 2000 with four bytes of image
    // data, and one cut in its data; both with their end marker.
    const Bytes jpeg = Encode(MakePicture(64, 64, 3, RampBytes(64 * 64, 3)), PictureFormat::kJpeg, 90);
    const size_t sos = Find(jpeg, {0xFF, 0xDA});
    const size_t data = sos + 2 + (size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
    Bytes promising = Patched(Cut(jpeg, data + 4), Find(jpeg, {0xFF, 0xC0}) + 5, {0x07, 0xD0, 0x07, 0xD0});
    promising.insert(promising.end(), {0xFF, 0xD9});
    Bytes cut = Cut(jpeg, data + (jpeg.size() - data) / 3);
    cut.insert(cut.end(), {0xFF, 0xD9});
    // Every 8 x 8 block a run of its own, and the file cut before its last
    // restart marker or inside the last run, each with its end marker.
    Bytes restarts = files::BaselineGrayJpeg(40, 24, 1);
    Bytes cutAtRestart = Cut(restarts, restarts.size() - 5);
    cutAtRestart.insert(cutAtRestart.end(), {0xFF, 0xD9});
    restarts = Cut(restarts, restarts.size() - 2);
    restarts.insert(restarts.end(), {0x00, 0x00, 0xFF, 0xD9});
    // Progressive files cut inside a scan with more bytes left than the
    // least its blocks need: the last scan given its end marker, and a DC
    // scan of two bits a block (four bytes) cut to two, the AC scan after it.
    const auto cutLastScan = [](Bytes file) {
        file = Cut(file, file.size() - 3);
        file.insert(file.end(), {0xFF, 0xD9});
        return file;
    };
    const Scans refined = {dc, {1, 63, 0, 1}, {1, 63, 1, 0}};
    Bytes cutDc = files::ProgressiveGrayJpeg(40, 24, whole, 2);
    const size_t dcData = Find(cutDc, {0xFF, 0xDA}) + 10;
    cutDc.erase(cutDc.begin() + static_cast<ptrdiff_t>(dcData + 2),
                cutDc.begin() + static_cast<ptrdiff_t>(dcData + 4));
    using F = IoFailure;
    const AnsweredFile cases[] = {
        {"progressive, whole", files::ProgressiveGrayJpeg(40, 24, whole), F::kNone},
        {"progressive, whole in 60 scans", files::ProgressiveGrayJpeg(40, 24, wholeInSixty), F::kNone},
        {"progressive, its DC scan alone", files::ProgressiveGrayJpeg(40, 24, {dc}), F::kTruncated},
        {"progressive, DC without its last bit", files::ProgressiveGrayJpeg(40, 24, {{0, 0, 0, 1}, ac}), F::kTruncated},
        {"progressive, two-bit DC codes, whole", files::ProgressiveGrayJpeg(40, 24, whole, 2), F::kNone},
        {"progressive, with an AC refinement, whole", files::ProgressiveGrayJpeg(40, 24, refined), F::kNone},
        {"progressive, cut inside its DC scan", cutDc, F::kTruncated},
        {"progressive, cut inside its AC scan", cutLastScan(files::ProgressiveGrayJpeg(40, 24, whole)),
         F::kTruncated},
        {"progressive, cut inside its AC refinement", cutLastScan(files::ProgressiveGrayJpeg(40, 24, refined)),
         F::kTruncated},
        {"progressive, more scans than allowed", files::ProgressiveGrayJpeg(40, 24, many), F::kCorrupt},
        {"progressive, scans of more work than allowed", files::ProgressiveGrayJpeg(40, 24, tooMuchWork), F::kCorrupt},
        {"baseline 2000 x 2000 with four bytes of data", promising, F::kTruncated},
        {"baseline cut in its data", cut, F::kTruncated},
        {"baseline with restarts, whole", files::BaselineGrayJpeg(40, 24, 2), F::kNone},
        {"baseline with restarts, cut at a restart", cutAtRestart, F::kTruncated},
        {"baseline with restarts, cut inside a run", Cut(restarts, restarts.size() - 4), F::kTruncated},
    };
    for (const AnsweredFile& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& decode : {Decode, DecodeStb}) {
            Picture p;
            IoError error;
            EXPECT_EQ(decode(c.bytes, &p, &error, kDefaultMaxPixels), c.failure == F::kNone) << error.message;
            EXPECT_EQ(error.failure, c.failure) << error.message;
            if (c.failure == F::kNone) EXPECT_EQ(Describe(p), Describe(MakePicture(40, 24, 1, Bytes(960, 128))));
        }
    }
}

#ifndef _WIN32
// A progressive JPEG as libjpeg writes one: YCbCr, chroma halved, DC scans
// by successive approximation, AC scans with runs of empty bands and
// refinement scans that correct coefficients already nonzero.
Bytes EncodeProgressiveJpeg(int width, int height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Ramps with a speckle, so that every band has coefficients to code.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[static_cast<size_t>(x) * 3 + static_cast<size_t>(c)] =
                    static_cast<uint8_t>(x * 5 + y * (c + 1) * 3 + ((x * 7 + y * 13 + c) % 11) * 9);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(buffer, buffer + length);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// Every cut inside any scan's image data of a real progressive file, with
// the end marker after it, is refused as truncated by both decoders; the
// whole file is read by both alike.
TEST(HostileFiles, RealProgressiveJpegCutInAnyScanIsTruncated) {
    const Bytes jpeg = EncodeProgressiveJpeg(48, 40);
    Picture native, stb;
    IoError error;
    ASSERT_TRUE(Decode(jpeg, &native, &error)) << error.message;
    ASSERT_TRUE(DecodeStb(jpeg, &stb, &error)) << error.message;
    ASSERT_EQ(stb.pixels.size(), native.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < native.pixels.size(); ++i)
        worst = std::max(worst, std::abs(native.pixels[i] - stb.pixels[i]));
    EXPECT_LE(worst, 12);  // the decoders' rounding and upsampling differ a little
    int scans = 0;
    for (size_t sos = Find(jpeg, {0xFF, 0xDA}); sos < jpeg.size(); ++scans) {
        const size_t data = sos + 2 + (size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
        size_t end = data;
        while (end + 1 < jpeg.size() &&
               !(jpeg[end] == 0xFF && jpeg[end + 1] != 0x00 && (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7)))
            ++end;
        for (size_t keep = data; keep < end; ++keep) {
            SCOPED_TRACE("scan " + std::to_string(scans) + " cut to " + std::to_string(keep - data) + " of " +
                         std::to_string(end - data) + " bytes");
            Bytes cut = Cut(jpeg, keep);
            cut.insert(cut.end(), {0xFF, 0xD9});
            for (const auto& decode : {Decode, DecodeStb}) {
                Picture p;
                IoError cutError;
                EXPECT_FALSE(decode(cut, &p, &cutError, kDefaultMaxPixels));
                EXPECT_EQ(cutError.failure, IoFailure::kTruncated) << cutError.message;
            }
        }
        const uint8_t marker[] = {0xFF, 0xDA};
        sos = static_cast<size_t>(std::search(jpeg.begin() + static_cast<ptrdiff_t>(end), jpeg.end(),
                                              std::begin(marker), std::end(marker)) -
                                  jpeg.begin());
    }
    EXPECT_GE(scans, 10);  // libjpeg's progression for colour pictures
}
#endif

// --- bounded reading ---------------------------------------------------------------

#ifdef _WIN32
int MakePipe(int fds[2]) { return _pipe(fds, 1 << 16, _O_BINARY); }
#else
int MakePipe(int fds[2]) { return pipe(fds); }
#endif

// Runs `read` with standard input a pipe fed `head`, then `filler` once, or
// over and over (`endless`) until the reader closes it; returns the bytes
// the pipe took.
uint64_t ThroughStandardInput(const Bytes& head, const Bytes& filler, bool endless,
                              const std::function<void()>& read) {
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
    int fds[2];
    EXPECT_EQ(MakePipe(fds), 0);
    std::atomic<uint64_t> written{0};
    std::thread writer([&] {
        auto put = [&](const Bytes& bytes) {
            for (size_t at = 0; at < bytes.size();) {
                const auto n = write(fds[1], bytes.data() + at, static_cast<unsigned>(bytes.size() - at));
                if (n <= 0) return false;
                at += static_cast<size_t>(n);
                written += static_cast<uint64_t>(n);
            }
            return true;
        };
        if (put(head) && put(filler))
            while (endless && put(filler)) {
            }
        close(fds[1]);
    });
    // Unbuffered, so that nothing of this pipe is left for a later reader.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    const int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    std::clearerr(stdin);
    read();
    dup2(saved, 0);  // closes the pipe, which ends an endless writer
    close(saved);
    std::clearerr(stdin);
    writer.join();
    return written;
}

// Streams that never end, after a header promising a small picture or none
// at all: each read ends refused once the stream passes what its picture can
// need, having taken no more than that from the pipe; and every picture
// read from a pipe, as it is decoded or whole, gives its pixels.
TEST(BoundedReading, AnEndlessStreamIsRefusedPastWhatItsPictureNeeds) {
    Bytes png = files::Png(Spec(100, 100, 8, 2, {}));
    png.resize(33);  // signature and header
    Bytes unknownChunk;
    files::PngChunk(&unknownChunk, "zzZz", Bytes(1 << 16, 'x'));
    Bytes gif = files::Gif(100, 100, {}, {});
    gif.resize(13 + 768);
    gif.insert(gif.end(), {0x21, 0xFE});  // a comment that never ends
    Bytes comment(255 * 256 + 256, 'x');
    for (size_t at = 0; at < comment.size(); at += 256) comment[at] = 255;
    Bytes jpegComment = {0xFF, 0xFE, 0xFF, 0xFF};
    jpegComment.resize(65535 + 2, 'x');
    Bytes tiff = {'I', 'I', 42, 0, 0, 0, 0, 0xF0};
    Bytes webp = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                  0xF0, 0xFF, 0xFF, 0xFF, 0x2F, 99, 0xC0, 0x18, 0};  // lossless, 100 x 100
    struct Case {
        const char* name;
        PictureFormat format;
        Bytes head, filler;
        uint64_t maxPixels;
        uint64_t pixels;  // of the picture the header promises, or the limit
    };
    const Case cases[] = {
        {"PNG of unknown chunks", PictureFormat::kPng, png, unknownChunk, kDefaultMaxPixels, 10000},
        {"GIF comment", PictureFormat::kGif, gif, comment, kDefaultMaxPixels, 10000},
        {"BMP pixels", PictureFormat::kBmp, files::BmpHeader(100, 100, 24, 0), Bytes(1 << 16, 0), kDefaultMaxPixels, 10000},
        {"JPEG comments", PictureFormat::kJpeg, {0xFF, 0xD8}, jpegComment, 1000000, 1000000},
        {"WebP data", PictureFormat::kWebp, webp, Bytes(1 << 16, 0), kDefaultMaxPixels, 10000},
        {"TIFF with its directory far on", PictureFormat::kTiff, tiff, Bytes(1 << 16, 0), 1000000, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!CanReadFormat(c.format)) continue;
        DecodeOptions options;
        options.maxPixels = c.maxPixels;
        Picture picture;
        IoError error;
        bool read = true;
        const uint64_t taken = ThroughStandardInput(c.head, c.filler, true, [&] {
            read = DecodePictureFile("-", options, CollectingSink(&picture), &error);
        });
        EXPECT_FALSE(read);
        EXPECT_EQ(error.failure, IoFailure::kTooLarge) << error.message;
        EXPECT_NE(error.message.find("bytes that"), std::string::npos) << error.message;
        // What the pipe and the reader's buffers hold past the limit.
        EXPECT_LE(taken, InputByteLimit(c.format, c.pixels) + (4u << 20));
    }

    for (const PictureFormat format : {PictureFormat::kPng, PictureFormat::kJpeg, PictureFormat::kWebp,
                                       PictureFormat::kTiff, PictureFormat::kBmp, PictureFormat::kGif}) {
        SCOPED_TRACE(FormatName(format));
        if (!CanReadFormat(format)) continue;
        const Picture in = MakePicture(300, 200, 3, RampBytes(300 * 200, 3));
        const Bytes bytes = format == PictureFormat::kGif ? files::Gif(3, 2, {1, 2, 3, 4, 5, 6}, {0, 1, 0, 1, 1, 0})
                            : CanWriteFormat(format)    ? Encode(in, format, 90)
                                                        : Bytes();
        if (bytes.empty()) continue;
        Picture expected, piped;
        IoError error;
        ASSERT_TRUE(Decode(bytes, &expected, &error)) << error.message;
        ThroughStandardInput(bytes, {}, false, [&] {
            EXPECT_TRUE(DecodePictureFile("-", DecodeOptions(), CollectingSink(&piped), &error)) << error.message;
        });
        EXPECT_EQ(piped.pixels, expected.pixels);
    }
}

// A file far larger than its header's picture can need is refused unread.
TEST(BoundedReading, AHugeFileIsRefusedUnread) {
    const fs::path dir = FreshTestFolder("bounded_reading");
    const std::string path = (dir / "huge.bmp").string();
    {
        const Bytes header = files::BmpHeader(100, 100, 24, 0);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(file);
        std::fwrite(header.data(), 1, header.size(), file);
        std::fclose(file);
    }
    fs::resize_file(path, uint64_t{3} << 30);  // sparse where the system allows
    Picture picture;
    IoError error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DecodePictureFile(path, DecodeOptions(), CollectingSink(&picture), &error));
    EXPECT_EQ(error.failure, IoFailure::kTooLarge) << error.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    fs::remove(path);
}

// A picture read into its frame and a copy of the frame: both hold the
// picture's pixels in the frame's layout, whether the rows are decoded
// straight into the frame or converted, and for large pictures (read with a
// helper thread) as for small ones; a picture that cannot be read leaves no
// frame behind.
TEST(FrameReading, GivesTheFrameAndItsCopyTheSamePixels) {
    auto picture = [](int32_t w, int32_t h, int channels) {
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * channels);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / 4093) % 251);
        return MakePicture(w, h, channels, std::move(pixels));
    };
    struct Case {
        const char* name;
        Picture picture;
        int32_t kind;
    };
    const Case cases[] = {
        {"small RGB into RGB", picture(33, 17, 3), kFrameRgb},
        {"large RGB into RGB", picture(1100, 1000, 3), kFrameRgb},
        {"large RGB into ink", picture(1100, 1000, 3), kFrameInk},
        {"large gray into gray", picture(1100, 1000, 1), kFrameGray0},
        {"large RGB with alpha into RGB", picture(1100, 1000, 4), kFrameRgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = Encode(c.picture, PictureFormat::kPng, -1, false);
        FramePicture read;
        IoError error;
        ASSERT_TRUE(DecodePictureIntoFrame(png.data(), png.size(), DecodeOptions(), c.kind, &read, &error, true))
            << error.message;
        ASSERT_TRUE(read.frame && read.destination);
        FramePtr expected(FrameFromPicture(c.picture, c.kind));
        const size_t size = static_cast<size_t>(FrameStride(expected.get())) * static_cast<size_t>(c.picture.height);
        EXPECT_EQ(std::memcmp(FramePixels(read.frame.get()), FramePixels(expected.get()), size), 0);
        EXPECT_EQ(std::memcmp(FramePixels(read.destination.get()), FramePixels(expected.get()), size), 0);

        const Bytes cut = Cut(png, png.size() * 2 / 3);
        FramePicture failed;
        EXPECT_FALSE(DecodePictureIntoFrame(cut.data(), cut.size(), DecodeOptions(), c.kind, &failed, &error, true));
        EXPECT_EQ(error.failure, IoFailure::kTruncated) << error.message;
        EXPECT_FALSE(failed.frame || failed.destination);
    }
}

// A picture read on a thread of its own while its rows are asked for, as an
// effect asks for them: every row BuildLine gives, of the frame as of the
// copy, holds the picture's pixels already; a destination in place gives its
// rows as the frame's do, where they lie in the frame's memory; a file cut
// short ends the reading as truncated, the rows it lacks answered null
// meanwhile, and no frame is kept.
TEST(FrameReading, RowsAskedForWhileTheFileIsReadHoldTheirPixels) {
    const fs::path dir = FreshTestFolder("output_files");
    auto picture = [](int32_t w, int32_t h) {
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 13 + i / 3001) % 253);
        return MakePicture(w, h, 3, std::move(pixels));
    };
    struct Case {
        const char* name;
        Picture picture;
        double kept;  // of the file's bytes
        int32_t lag;  // of a destination in place; -1 for a copy
    };
    const Case cases[] = {
        {"small, whole", picture(40, 30), 1.0, -1},
        {"large, whole (copied by a helper thread)", picture(1200, 1000), 1.0, -1},
        {"large, cut short", picture(1200, 1000), 0.5, -1},
        {"small, whole, in place", picture(40, 30), 1.0, 1},
        {"large, whole, in place", picture(1200, 1000), 1.0, 1},
        {"large, cut short, in place", picture(1200, 1000), 0.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes png = Encode(c.picture, PictureFormat::kPng, -1, false);
        png.resize(static_cast<size_t>(static_cast<double>(png.size()) * c.kept));
        const std::string path = (dir / "in.png").string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(file);
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
        FramePtr expected(FrameFromPicture(c.picture, kFrameRgb));
        const size_t rowBytes = static_cast<size_t>(c.picture.width) * 3;

        FramePicture read;
        PictureReading reading;
        IoError error;
        int32_t rowsGiven = 0;
        if (BeginReadingIntoFrame(path, DecodeOptions(), kFrameRgb, c.lag, nullptr, &read, &reading, &error)) {
            ASSERT_TRUE(read.frame && read.destination);
            // The last row first, which the decoder reaches last; then all.
            for (int32_t i = -1; i < c.picture.height; ++i) {
                const int32_t y = i < 0 ? c.picture.height - 1 : i;
                int count = c.picture.width;
                const uint8_t* row = read.frame->BuildLine(0, y, kFrameRead, &count);
                const uint8_t* copied = read.destination->BuildLine(0, y, kFrameWrite, &count);
                const uint8_t* want = FramePixels(expected.get()) + static_cast<size_t>(y) * rowBytes;
                if (row) ASSERT_EQ(std::memcmp(row, want, rowBytes), 0) << "row " << y;
                if (c.lag >= 0)
                    ASSERT_EQ(copied, row ? row - 3 * c.lag : nullptr) << "row " << y;
                else if (copied)
                    ASSERT_EQ(std::memcmp(copied, want, rowBytes), 0) << "copied row " << y;
                rowsGiven += row && i >= 0 ? 1 : 0;
            }
            if (c.kept == 1.0) EXPECT_EQ(rowsGiven, c.picture.height);
            EXPECT_EQ(EndReadingIntoFrame(&read, &reading, &error), c.kept == 1.0) << error.message;
        }
        if (c.kept < 1.0) {
            EXPECT_EQ(error.failure, IoFailure::kTruncated) << error.message;
            EXPECT_LT(rowsGiven, c.picture.height);
            EXPECT_FALSE(read.frame || read.destination);
        }
    }
}

TEST(HostileFiles, ThePixelLimitCanBeRaised) {
    const Bytes png = files::Png(Spec(3, 3, 8, 0, Ramp(9, 1)));
    for (const auto& decode : {Decode, DecodeStb}) {
        Picture picture;
        IoError error;
        EXPECT_FALSE(decode(png, &picture, &error, 8));
        EXPECT_EQ(error.failure, IoFailure::kTooLarge);
        EXPECT_NE(error.message.find("3x3 pixels, more than the limit of 8 pixels; --max-pixels"),
                  std::string::npos) << error.message;
        EXPECT_TRUE(decode(png, &picture, &error, 9)) << error.message;
    }
}

TEST(HostileFiles, PaletteIndicesPastThePaletteComeOutBlack) {
    // Two palette entries and indices up to the depth's largest, in PNG,
    // GIF and BMP; decoded right after a file whose whole palette is white,
    // and again after other work, the picture is the same: nothing of the
    // decoder's memory shows.
    const Bytes palette = {50, 60, 70, 80, 90, 100};
    const Bytes indices = {0, 1, 2, 3, 200, 255};
    const std::vector<uint32_t> pngIndices(indices.begin(), indices.end());
    const Bytes png = files::Png(WithPalette(Spec(6, 1, 8, 3, pngIndices), palette));
    // The GIF's own table has 256 entries (black past the two); the
    // native decoder sees the same table.
    const Bytes gif = files::Gif(6, 1, palette, indices);
    const Bytes bmp = files::PalettedBmp(6, 1, 8, 40, palette, indices);
    const Bytes os2Bmp = files::PalettedBmp(6, 1, 8, 12, palette, indices);
    const Bytes bmp4 = files::PalettedBmp(6, 1, 4, 40, palette, {0, 1, 2, 3, 9, 15});
    const Picture expected = MakePicture(6, 1, 3, {50, 60, 70, 80, 90, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const Bytes white(768, 255);
    const std::map<PictureFormat, Bytes> whiteFiles = {
        {PictureFormat::kPng, files::Png(WithPalette(Spec(6, 1, 8, 3, {0, 255, 0, 255, 0, 255}), white))},
        {PictureFormat::kGif, files::Gif(6, 1, white, indices)},
        {PictureFormat::kBmp, files::PalettedBmp(6, 1, 8, 40, white, indices)},
    };
    for (const Bytes* file : {&png, &gif, &bmp, &os2Bmp, &bmp4}) {
        const PictureFormat format = FormatOfBytes(file->data(), file->size());
        SCOPED_TRACE(FormatName(format) + std::string(" of ") + std::to_string(file->size()) + " bytes");
        for (const auto& decode : {Decode, DecodeStb}) {
            Picture first, second;
            IoError error;
            ASSERT_TRUE(decode(whiteFiles.at(format), &first, &error, kDefaultMaxPixels)) << error.message;
            const bool read = decode(*file, &first, &error, kDefaultMaxPixels);
            if (!read) {
                EXPECT_EQ(error.failure, IoFailure::kCorrupt) << error.message;  // refused is sound too
                continue;
            }
            EXPECT_EQ(Describe(first), Describe(expected));
            Picture other;
            decode(files::Png(Spec(4, 3, 8, 2, Ramp(12, 3))), &other, &error, kDefaultMaxPixels);
            ASSERT_TRUE(decode(*file, &second, &error, kDefaultMaxPixels));
            EXPECT_EQ(second.pixels, first.pixels);
        }
    }
}

TEST(HostileFiles, AFailedDecodeNeverTellsAnEarlierFilesReason) {
    // stb keeps the last failure's reason; a later failure must not show it.
    Picture picture;
    IoError error;
    EXPECT_FALSE(DecodeStb(WithOversizedHuffmanTable(Encode(Colours(3), PictureFormat::kJpeg, 90)), &picture,
                           &error));
    Bytes png = files::Png(Spec(4, 3, 8, 2, Ramp(12, 3)));
    const size_t idat = Find(png, {'I', 'D', 'A', 'T'});
    png[idat + 4] = 0x00;  // a zlib header that is none
    error = IoError();
    EXPECT_FALSE(DecodeStb(png, &picture, &error));
    EXPECT_EQ(error.message.find("JPEG"), std::string::npos) << error.message;
    EXPECT_EQ(error.message.find("Huffman"), std::string::npos) << error.message;
}

// --- output files -------------------------------------------------------------------

class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = FreshTestFolder("output_files");
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    Bytes Read(const std::string& name) const {
        Bytes bytes;
        std::string error;
        EXPECT_TRUE(ReadFileBytes(Path(name), &bytes, &error)) << error;
        return bytes;
    }
    bool Write(const std::string& path, const Bytes& bytes, std::string* error = nullptr) const {
        std::string ignored;
        return WriteFileReplacing(path, bytes, error ? error : &ignored);
    }
    // Names in the folder, which must hold no temporary left behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

TEST_F(OutputFiles, ReplaceARegularFileWholeAndLeaveNothingBehind) {
    ASSERT_TRUE(Write(Path("out.png"), {1, 2, 3}));
    ASSERT_TRUE(Write(Path("out.png"), {4, 5}));
    EXPECT_EQ(Read("out.png"), (Bytes{4, 5}));
    // Abandoned at the last moment: the old file stays, the new one goes.
    std::string error;
    EXPECT_FALSE(WriteFileReplacing(Path("out.png"), {9}, &error, [] { return false; }));
    EXPECT_EQ(Read("out.png"), (Bytes{4, 5}));
    EXPECT_EQ(Names(), std::vector<std::string>{"out.png"});
    // A folder is refused.
    fs::create_directories(dir_ / "folder");
    EXPECT_FALSE(Write(Path("folder"), {1}, &error));
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

#ifndef _WIN32

TEST_F(OutputFiles, KeepTheReplacedFilesModeAndLinks) {
    for (const mode_t mode : {0600, 0640, 0755, 0444}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(Write(Path("mode.png"), {1}));
        ASSERT_EQ(::chmod(Path("mode.png").c_str(), mode), 0);
        ASSERT_TRUE(Write(Path("mode.png"), {2}));
        struct stat st;
        ASSERT_EQ(::stat(Path("mode.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(Read("mode.png"), Bytes{2});
        fs::remove(Path("mode.png"));
    }
    // A new file takes the umask's mode, as any new file does.
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(Write(Path("new.png"), {1}));
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(Path("new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A file of several hard links is replaced by rename as any other: the
    // name written gets the new bytes, its other names keep the old ones.
    // A symlink stays a link to the file it names, which gets them.
    ASSERT_TRUE(Write(Path("linked.png"), {1}));
    ASSERT_EQ(::link(Path("linked.png").c_str(), Path("other-name.png").c_str()), 0);
    ASSERT_TRUE(Write(Path("linked.png"), {7, 7}));
    EXPECT_EQ(Read("linked.png"), (Bytes{7, 7}));
    EXPECT_EQ(Read("other-name.png"), Bytes{1});
    ASSERT_EQ(::stat(Path("other-name.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_EQ(::symlink("linked.png", Path("symlink.png").c_str()), 0);
    ASSERT_TRUE(Write(Path("symlink.png"), {8}));
    EXPECT_TRUE(fs::is_symlink(dir_ / "symlink.png"));
    EXPECT_EQ(Read("linked.png"), Bytes{8});
    EXPECT_EQ(Read("other-name.png"), Bytes{1});
}

TEST_F(OutputFiles, NeverFollowAPlantedSymlink) {
    // Links planted at the names an older program used, and at a few
    // random-looking ones, all pointing at a file that must stay untouched.
    ASSERT_TRUE(Write(Path("victim"), {'v'}));
    const std::vector<std::string> planted = {
        "out.png.partial-" + std::to_string(::getpid()), "out.png.tmp", ".out.png.tmp",
        ".scrivelle-0000000000000000.tmp"};
    for (const std::string& name : planted) ASSERT_EQ(::symlink(Path("victim").c_str(), Path(name).c_str()), 0);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Write(Path("out.png"), Bytes(100, static_cast<uint8_t>(i))));
    EXPECT_EQ(Read("victim"), Bytes{'v'});
    EXPECT_EQ(Read("out.png"), Bytes(100, 19));
    for (const std::string& name : planted) EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
    EXPECT_EQ(Names().size(), planted.size() + 2);
}

TEST_F(OutputFiles, WriteIntoDevicesFifosAndStandardOutput) {
    // /dev/null stays the device it is.
    struct stat before, after;
    ASSERT_EQ(::stat("/dev/null", &before), 0);
    ASSERT_TRUE(Write("/dev/null", {1, 2, 3}));
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A FIFO is written into, its reader gets the bytes, and it stays a FIFO.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    Bytes got;
    std::thread reader = DrainFifo(Path("pipe"), &got);
    const Bytes payload(100000, 42);
    EXPECT_TRUE(Write(Path("pipe"), payload));
    reader.join();
    EXPECT_EQ(got, payload);
    struct stat fifo;
    ASSERT_EQ(::lstat(Path("pipe").c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));

    // "-" is standard output.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDOUT_FILENO);
    const bool wrote = Write("-", {'o', 'u', 't'});
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(Read("stdout"), (Bytes{'o', 'u', 't'}));
    EXPECT_FALSE(fs::exists(dir_ / "-"));
}

#else

TEST_F(OutputFiles, WriteIntoDevicesAndReplaceHardLinkedFiles) {
    // NUL is a device: written into, no file of that name made.
    EXPECT_TRUE(Write("NUL", {1, 2, 3}));
    EXPECT_TRUE(Write(Path("out.png"), {1}));
    // A hard-linked file is replaced as any other: its other name keeps the
    // old bytes.
    const bool linked = CreateHardLinkA(Path("other.png").c_str(), Path("out.png").c_str(), nullptr) != 0;
    ASSERT_TRUE(Write(Path("out.png"), {5, 6}));
    EXPECT_EQ(Read("out.png"), (Bytes{5, 6}));
    if (linked) EXPECT_EQ(Read("other.png"), Bytes{1});
    EXPECT_FALSE(fs::exists(dir_ / "NUL.png"));
}

#endif

}  // namespace
