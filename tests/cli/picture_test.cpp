// Pictures to frames and back, the ink conversion of the ink mode, and frames
// that share their memory for work in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "host/frame/kvxframe.h"
#include "host/frame_pictures.h"

namespace {

// The module's gray level of an ink pixel: light ui = 255 - bi, darkened by
// byte 3 as ui - ui * b3 / 256, then the HSL lightness of the three.
int ModuleGrayOfInk(const uint8_t ink[4]) {
    int u[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = 255 - ink[i];
        if (ink[3] != 0) u[i] -= u[i] * ink[3] / 256;
    }
    return (std::max({u[0], u[1], u[2]}) + std::min({u[0], u[1], u[2]})) / 2;
}

TEST(InkConversion, EveryColourComesBackAndKeepsItsGrayLevel) {
    // Every RGB colour: the ink pixel converts back exactly, and the module
    // reads the same gray level from it as from the RGB pixel, so an ink
    // render judges tones as an RGB render does.
    int failures = 0;
    for (int r = 0; r < 256 && failures < 5; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                const uint8_t rgb[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                        static_cast<uint8_t>(b)};
                uint8_t ink[4], back[3];
                InkFromRgb(rgb, ink);
                RgbFromInk(ink, back);
                if (!std::equal(rgb, rgb + 3, back) || ModuleGrayOfInk(ink) != GrayFromRgb(rgb)) {
                    ADD_FAILURE() << "colour " << r << "," << g << "," << b << " -> ink "
                                  << +ink[0] << "," << +ink[1] << "," << +ink[2] << "," << +ink[3]
                                  << " -> " << +back[0] << "," << +back[1] << "," << +back[2];
                    if (++failures >= 5) break;
                }
            }
        }
    }
}

TEST(InkConversion, KnownColours) {
    struct Case {
        uint8_t rgb[3];
        uint8_t ink[4];
    };
    const Case cases[] = {
        {{255, 255, 255}, {0, 0, 0, 0}},        // paper: no ink
        {{0, 0, 0}, {255, 255, 255, 255}},      // black: all of it
        {{255, 0, 0}, {0, 255, 255, 0}},        // pure red: two inks, no darkening
        {{128, 128, 128}, {1, 1, 1, 127}},      // gray: mostly darkening
    };
    for (const Case& c : cases) {
        uint8_t ink[4];
        InkFromRgb(c.rgb, ink);
        EXPECT_TRUE(std::equal(ink, ink + 4, c.ink))
            << +c.rgb[0] << "," << +c.rgb[1] << "," << +c.rgb[2] << " gave " << +ink[0] << ","
            << +ink[1] << "," << +ink[2] << "," << +ink[3];
    }
}

TEST(ColorFromRgb, FillsEveryLayout) {
    const uint8_t navy[3] = {0, 0, 128};
    const FXColor color = ColorFromRgb(navy);
    EXPECT_EQ(color.gray, 64);
    EXPECT_EQ(color.rgb[2], 128);
    uint8_t back[3];
    RgbFromInk(color.ink, back);
    EXPECT_TRUE(std::equal(navy, navy + 3, back));
}

Picture MakePicture(int32_t channels) {
    Picture p;
    p.width = 5;
    p.height = 3;
    p.channels = channels;
    p.pixels.resize(static_cast<size_t>(p.width * p.height * channels));
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    return p;
}

TEST(PictureFrames, RoundTripsInEveryLayoutWithAlphaCarriedOver) {
    struct Case {
        int32_t channels;
        int32_t kind;
    };
    const Case cases[] = {
        {1, kFrameGray0}, {2, kFrameGray1}, {3, kFrameRgb}, {4, kFrameRgb}, {3, kFrameInk}, {4, kFrameInk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + " kind " + std::to_string(c.kind));
        const Picture in = MakePicture(c.channels);
        FramePtr frame(FrameFromPicture(in, c.kind));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(FrameBytesPerPixel(frame.get()), BytesPerPixelOfKind(c.kind));
        const Picture out = PictureFromFrame(frame.get(), c.kind, in);
        EXPECT_EQ(out.channels, in.channels);
        EXPECT_EQ(out.pixels, in.pixels);
    }
}

TEST(PictureFrames, ColourOnGrayFramesTakesItsLightness) {
    Picture in;
    in.width = 2;
    in.height = 1;
    in.channels = 3;
    in.pixels = {200, 100, 0, 10, 20, 30};
    FramePtr frame(FrameFromPicture(in, kFrameGray0));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(FramePixels(frame.get())[0], 100);
    EXPECT_EQ(FramePixels(frame.get())[1], 20);
    const Picture out = PictureFromFrame(frame.get(), kFrameGray0, in);
    EXPECT_EQ(out.channels, 1);
}

TEST(PictureFrames, KindsThatAreNotRenderedGiveNoFrame) {
    EXPECT_EQ(FrameFromPicture(MakePicture(3), 2), nullptr);
    EXPECT_EQ(FrameFromPicture(MakePicture(3), 5), nullptr);
}

// The destination of an in-place pair lies `lag` pixels before the source at
// every pixel, in rows with room for the lag, cleared; its memory outlives
// whichever frame goes first (small frames come from calloc, large ones are
// mapped).
TEST(InPlacePairs, TheDestinationLiesLagPixelsBeforeTheSource) {
    const struct {
        int32_t width, height, bytes, lag;
        bool sourceFirst;  // destroyed first
    } cases[] = {{5, 3, 3, 2, true}, {7, 4, 1, 0, false}, {6, 2, 4, 16, false}, {1200, 1000, 3, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " of " << c.bytes << " at lag " << c.lag);
        CFrame *source = nullptr, *destination = nullptr;
        ASSERT_EQ(FrameCreateInPlacePair(c.width, c.height, c.bytes, c.lag, &source, &destination), 1);
        for (CFrame* frame : {source, destination}) {
            EXPECT_EQ(FrameWidth(frame), c.width);
            EXPECT_EQ(FrameHeight(frame), c.height);
            EXPECT_EQ(FrameBytesPerPixel(frame), c.bytes);
            EXPECT_EQ(FrameStride(frame), (c.width + c.lag) * c.bytes);
        }
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                int count = 1;
                const uint8_t* read = source->BuildLine(x, y, kFrameRead, &count);
                uint8_t* written = destination->BuildLine(x, y, kFrameWrite, &count);
                ASSERT_EQ(written, read - c.lag * c.bytes) << x << "," << y;
                ASSERT_EQ(read[0], 0) << x << "," << y;
            }
        FrameDestroy(c.sourceFirst ? source : destination);
        // The frame left still has its memory to the last byte.
        CFrame* left = c.sourceFirst ? destination : source;
        int count = 1;
        uint8_t* last = left->BuildLine(c.width - 1, c.height - 1, kFrameWrite, &count);
        std::memset(last, 0xAB, static_cast<size_t>(c.bytes));
        EXPECT_EQ(last[c.bytes - 1], 0xAB);
        FrameDestroy(left);
    }
}

TEST(InPlacePairs, SizesAFrameCannotHaveAndLagsOutOfRangeMakeNone) {
    const struct {
        int32_t width, height, bytes, lag;
    } cases[] = {{0, 3, 3, 1}, {3, -1, 3, 1}, {3, 3, 2, 1}, {3, 3, 3, -1}, {3, 3, 3, 17}, {INT32_MAX / 3, 1, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " of " << c.bytes << " at lag " << c.lag);
        CFrame* stale = FrameCreate(1, 1, 1);  // what the outputs held before
        CFrame *source = stale, *destination = stale;
        EXPECT_EQ(FrameCreateInPlacePair(c.width, c.height, c.bytes, c.lag, &source, &destination), 0);
        EXPECT_EQ(source, nullptr);
        EXPECT_EQ(destination, nullptr);
        FrameDestroy(stale);
    }
}

}  // namespace
