// The scrivelle command line, run in-process with real files: what it
// refuses and with which exit code, that a failed run never touches an
// existing output file, the parameter text it prints, the rectangle, and the
// pictures it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_folder.h"
#include "tests/pictures/picture_files.h"
#include "tests/cli/run_scrivelle.h"
#include "tests/support/processes.h"
#include "tests/support/test_folders.h"
#include "host/frame_pictures.h"
#include "host/refhost.h"
#include "cli/cli.h"
#include "cli/frame_io.h"
#include "pictures/pictures.h"
#include "cli/sample_picture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

files::PngSpec HugePngSpec() {
    files::PngSpec s;
    s.width = 100000;
    s.height = 100000;
    return s;
}

using Result = ScrivelleRun;

class Cli : public CliFolder {
protected:
    void SetUp() override {
        MakeFolder("cli_test_files");
        // A 40 x 30 colour sample, and a gray one.
        WritePicture("in.png", MakeSamplePicture(40, 30));
        Picture gray = MakeSamplePicture(40, 30);
        Picture g;
        g.width = gray.width;
        g.height = gray.height;
        g.channels = 1;
        for (size_t i = 0; i < gray.pixels.size(); i += 3) g.pixels.push_back(gray.pixels[i + 1]);
        WritePicture("gray.png", g);
    }

    void WritePicture(const std::string& name, const Picture& picture) {
        std::vector<uint8_t> png;
        ASSERT_TRUE(EncodePng(picture, &png));
        WriteBytes(name, png);
    }
    Picture ReadPicture(const std::string& name) {
        Picture picture;
        std::string error;
        EXPECT_TRUE(DecodePicture(ReadBytes(name), &picture, &error)) << name << ": " << error;
        return picture;
    }

    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The parameter text in a line "--parms "TEXT"...".
std::string PrintedParms(const std::string& out) {
    const size_t open = out.find('"');
    const size_t close = out.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos) return "(none)";
    return out.substr(open + 1, close - open - 1);
}

TEST_F(Cli, RefusesBadInputWithItsExitCodeAndLeavesTheOutputAlone) {
    WriteBytes("not-an-image.png", {'h', 'e', 'l', 'l', 'o', '\n'});
    WriteBytes("empty.png", {});
    std::vector<uint8_t> truncated = ReadBytes("in.png");
    truncated.resize(truncated.size() / 2);
    WriteBytes("truncated.png", truncated);
    // A header that promises 100000 x 100000 pixels, and nothing more.
    WriteBytes("huge.png", files::Png(HugePngSpec()));

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"render", "@missing.png", "@out.png"}, kExitFailed, "cannot read"},
        {{"render", "@not-an-image.png", "@out.png"}, kExitFailed, "is not a picture"},
        {{"render", "@empty.png", "@out.png"}, kExitFailed, "is not a picture"},
        {{"render", "@truncated.png", "@out.png"}, kExitFailed, "is not a picture"},
        // Stroke lengths that FXQuery refuses: below 1 or above 100 pixels.
        {{"render", "@in.png", "@out.png", "--length", "0"}, kExitFailed, "refuses the stroke length"},
        {{"render", "@in.png", "@out.png", "--length", "0.4"}, kExitFailed, "refuses"},
        {{"render", "@in.png", "@out.png", "--length", "101"}, kExitFailed, "refuses"},
        {{"render", "@in.png", "@out.png", "--length", "60", "--scale", "2"}, kExitFailed, "refuses"},
        {{"render", "@in.png", "@out.png", "--parms", "1 100.5 50 3"}, kExitFailed, "refuses"},
        {{"render", "@in.png", "@out.png", "--parms", ""}, kExitFailed, "refuses"},
        // Rectangles outside the 40 x 30 picture, or empty.
        {{"render", "@in.png", "@out.png", "--rect", "0,0,40,29"}, kExitFailed, "outside"},
        {{"render", "@in.png", "@out.png", "--rect", "0,0,39,30"}, kExitFailed, "outside"},
        {{"render", "@in.png", "@out.png", "--rect", "-1,0,5,5"}, kExitFailed, "outside"},
        {{"render", "@in.png", "@out.png", "--rect", "6,0,5,5"}, kExitFailed, "empty"},
        {{"render", "@in.png", "@out.png", "--rect", "1,2,3"}, kExitUsage, "LEFT,TOP,RIGHT,BOTTOM"},
        // Command-line mistakes.
        {{"render", "@in.png", "@out.png", "--bogus"}, kExitUsage, "--bogus"},
        {{"render", "@in.png"}, kExitUsage, "output"},
        {{}, kExitUsage, "subcommand"},
        {{"render", "@in.png", "@out.png", "--direction", "sideways"}, kExitUsage, "sideways"},
        {{"render", "@in.png", "@out.png", "--direction", "214"}, kExitUsage, "214"},
        {{"render", "@in.png", "@out.png", "--brightness", "101"}, kExitUsage, "brightness"},
        {{"render", "@in.png", "@out.png", "--parms", "0 5 50 1", "--seed", "3"}, kExitUsage, "excludes"},
        {{"render", "@in.png", "@out.png", "--colors", "black"}, kExitUsage, "ACTIVE,ALTERNATE"},
        {{"render", "@in.png", "@out.png", "--colors", "black,#12345g"}, kExitUsage, "ACTIVE,ALTERNATE"},
        {{"render", "@in.png", "@out.png", "--kind", "cmyk"}, kExitUsage, "cmyk"},
        {{"render", "@in.png", "@out.png", "--scale", "0"}, kExitUsage, "scale"},
        // Ctrl-C at the third progress report.
        {{"render", "@in.png", "@out.png", "--interrupt-at", "3"}, kExitInterrupted, "interrupted"},
        // A folder that does not exist.
        {{"render", "@in.png", "@no/such/folder/out.png"}, kExitFailed, "cannot write"},
        // Pixel limits, checked against the header before any allocation.
        {{"render", "@huge.png", "@out.png"}, kExitFailed, "more than the limit of 100000000 pixels"},
        {{"render", "@in.png", "@out.png", "--max-pixels", "1199"}, kExitFailed, "40x30 pixels, more than"},
        // An output whose name names no format, refused before any work.
        {{"render", "@in.png", "@out.xyz"}, kExitUsage, "must end in .png"},
        {{"render", "@in.png", "@out"}, kExitUsage, "must end in .png"},
        {{"render", "@in.png", "@a.png", "@b.png"}, kExitUsage, "IN OUT"},
        // Out of memory: sizes no buffer can hold.
        {{"sample", "@out.png", "--size", "2147483647x2147483647"}, kExitFailed, "out of memory"},
        {{"demo", "@out.png", "--tile", "2147483647x1"}, kExitFailed, "out of memory"},
        {{"bench", "--size", "2147483647x2147483647"}, kExitFailed, "out of memory"},
        {{"sample", "@out.png", "--size", "100000x100000"}, kExitFailed, "out of memory"},
        {{"demo", "@out.png", "--tile", "5001x5000"}, kExitFailed, "out of memory"},
        {{"bench", "--size", "20000x20000"}, kExitFailed, "out of memory"},
    };
    const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        WriteBytes("out.png", keep);
        const std::vector<std::string> before = Files();
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadBytes("out.png"), keep);
        EXPECT_EQ(Files(), before) << "a failed run left a file behind";
    }
}

TEST_F(Cli, HelpListsEveryCommandAndOption) {
    const Result top = Run({"--help"});
    EXPECT_EQ(top.code, kExitOk);
    for (const char* word : {"render", "demo", "sample", "bench"})
        EXPECT_NE(top.out.find(word), std::string::npos) << word;

    const Result render = Run({"render", "--help"});
    EXPECT_EQ(render.code, kExitOk);
    for (const char* word : {"--direction", "--length", "--brightness", "--seed", "--parms", "--scale",
                             "--rect", "--colors", "--kind", "--quiet", "rising", "falling",
                             "horizontal", "vertical", "ink"})
        EXPECT_NE(render.out.find(word), std::string::npos) << word;
    EXPECT_EQ(render.out.find("--interrupt-at"), std::string::npos);
}

// The extensions the messages name are those of the formats this build
// writes, and render writes a picture under each of them.
TEST_F(Cli, NamesTheExtensionsThisBuildWrites) {
#ifdef _WIN32
    const std::string every = ".png, .jpg, .jpeg or .bmp";
    const std::string usual = "(.png, .jpg, .bmp; ";
    const std::vector<std::string> extensions = {"png", "jpg", "jpeg", "bmp"};
#else
    const std::string every = ".png, .jpg, .jpeg, .webp, .tif, .tiff or .bmp";
    const std::string usual = "(.png, .jpg, .webp, .tif, .bmp; ";
    const std::vector<std::string> extensions = {"png", "jpg", "jpeg", "webp", "tif", "tiff", "bmp"};
#endif
    const Result refused = Run({"render", "@in.png", "@out.xyz"});
    EXPECT_NE(refused.err.find("its name must end in " + every + "\n"), std::string::npos) << refused.err;
    const Result help = Run({"render", "--help"});
    EXPECT_NE(help.out.find(usual), std::string::npos) << help.out;
    for (const std::string& extension : extensions) {
        SCOPED_TRACE(extension);
        const Result r = Run({"render", "@in.png", "@out." + extension, "--seed", "1"});
        EXPECT_EQ(r.code, kExitOk) << r.err;
    }
}

TEST_F(Cli, PrintsTheParameterTextThatMakesThePictureAgain) {
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    const Case cases[] = {
        {{"--direction", "horizontal", "--length", "7", "--brightness", "80", "--seed", "345"},
         "2 7.000 80 345"},
        {{"--parms", "2 7.000 80 345"}, "2 7.000 80 345"},
        {{"--direction", "213", "--seed", "1"}, "3 15.000 50 1"},
        // The module keeps whole pixels: 2.5 rounds to 3.
        {{"--direction", "falling", "--length", "2.5", "--seed", "-4"}, "1 3.000 50 -4"},
        {{"--seed", "4294967295"}, "0 15.000 50 -1"},
        // With a units scale the length is in units: 15 pixels by default.
        {{"--scale", "2", "--seed", "9"}, "0 7.500 50 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> args = {"render", "@in.png", "@first.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result first = Run(args);
        ASSERT_EQ(first.code, kExitOk) << first.err;
        EXPECT_EQ(PrintedParms(first.out), c.text);

        // The printed arguments, given back, make the same picture.
        std::vector<std::string> again = {"render", "@in.png", "@again.png", "--parms", c.text};
        if (first.out.find("--scale 2") != std::string::npos) {
            again.push_back("--scale");
            again.push_back("2");
        }
        const Result second = Run(again);
        ASSERT_EQ(second.code, kExitOk) << second.err;
        EXPECT_EQ(second.out, first.out);
        EXPECT_EQ(ReadBytes("again.png"), ReadBytes("first.png"));
    }
}

TEST_F(Cli, WithoutParametersTheModuleDefaultsAndASeedFromTheClockAreUsed) {
    const Result r = Run({"render", "@in.png", "@out.png"});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(PrintedParms(r.out).rfind("0 15.000 50 ", 0), 0u) << r.out;
}

TEST_F(Cli, ReplacesAnExistingOutputOnSuccess) {
    WriteBytes("out.png", {'o', 'l', 'd'});
    ASSERT_EQ(Run({"render", "@in.png", "@out.png", "--seed", "1"}).code, kExitOk);
    EXPECT_EQ(ReadPicture("out.png").width, 40);
    EXPECT_EQ(Files(), (std::vector<std::string>{"gray.png", "in.png", "out.png"}));
}

// Every pixel inside the rectangle takes one of the two colours and every
// pixel outside keeps the input's.
void ExpectRenderedInside(const Picture& in, const Picture& out, int left, int top, int right,
                          int bottom, std::set<std::vector<uint8_t>> colours) {
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    ASSERT_EQ(out.channels, in.channels);
    const size_t n = static_cast<size_t>(in.channels);
    std::set<std::vector<uint8_t>> seen;
    int changedOutside = 0;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(in.width) + static_cast<size_t>(x)) * n;
            const std::vector<uint8_t> o(out.pixels.begin() + static_cast<ptrdiff_t>(at),
                                         out.pixels.begin() + static_cast<ptrdiff_t>(at + n));
            const std::vector<uint8_t> i(in.pixels.begin() + static_cast<ptrdiff_t>(at),
                                         in.pixels.begin() + static_cast<ptrdiff_t>(at + n));
            if (x >= left && x <= right && y >= top && y <= bottom) {
                seen.insert(o);
            } else if (o != i) {
                ++changedOutside;
            }
        }
    }
    EXPECT_EQ(changedOutside, 0);
    EXPECT_EQ(seen, colours) << "the rectangle holds other colours, or not both";
}

TEST_F(Cli, RendersOnlyTheRectangleInTheTwoColours) {
    const Picture in = ReadPicture("in.png");
    ASSERT_EQ(Run({"render", "@in.png", "@part.png", "--rect", "5,4,30,20", "--seed", "2",
                   "--colors", "navy,ffe0c0"})
                  .code,
              kExitOk);
    ExpectRenderedInside(in, ReadPicture("part.png"), 5, 4, 30, 20, {{0, 0, 128}, {255, 224, 192}});

    // The default rectangle is the whole picture.
    ASSERT_EQ(Run({"render", "@in.png", "@whole.png", "--seed", "2"}).code, kExitOk);
    ASSERT_EQ(Run({"render", "@in.png", "@full.png", "--seed", "2", "--rect", "0,0,39,29"}).code, kExitOk);
    EXPECT_EQ(ReadBytes("whole.png"), ReadBytes("full.png"));
    ExpectRenderedInside(in, ReadPicture("whole.png"), 0, 0, 39, 29, {{0, 0, 0}, {255, 255, 255}});
}

// The module's picture of `in` for `parmsText`, painted in black and white
// by the reference host into a copy of it.
Picture PaintedIntoACopy(const Picture& in, const char* parmsText) {
    FxModule module;
    std::string error;
    EXPECT_TRUE(BindModule(&module, &error)) << error;
    FramePtr source(FrameFromPicture(in, kFrameRgb));
    FramePtr destination(CopyFrame(source.get()));
    EffectJob job;
    job.right = in.width - 1;
    job.bottom = in.height - 1;
    job.parmsText = parmsText;
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    job.active = ColorFromRgb(black);
    job.alternate = ColorFromRgb(white);
    EXPECT_EQ(RunEffect(module, job, source.get(), destination.get()).status, EffectStatus::kDone);
    return PictureFromFrame(destination.get(), kFrameRgb, in);
}

// Over the whole picture the command line runs the effect in the picture's
// own memory where the walk allows it, and paints what a run into a copy
// paints, in every direction; the picture is large enough to be read with a
// helper thread.
TEST_F(Cli, RunsInPlaceWhereTheWalkAllowsItAndPaintsAsIntoACopy) {
    const Picture in = MakeSamplePicture(1100, 1000);
    WritePicture("large.png", in);
    for (const char* parms : {"0 15.000 50 5", "1 15.000 50 5", "2 15.000 50 5", "3 15.000 50 5"}) {
        SCOPED_TRACE(parms);
        ASSERT_EQ(Run({"render", "@large.png", "@out.png", "--parms", parms, "--colors", "black,white", "--quiet"}).code,
                  kExitOk);
        const Picture out = ReadPicture("out.png");
        const Picture want = PaintedIntoACopy(in, parms);
        ASSERT_EQ(out.width, want.width);
        ASSERT_EQ(out.height, want.height);
        ASSERT_EQ(out.channels, want.channels);
        EXPECT_TRUE(out.pixels == want.pixels);
    }
}

TEST_F(Cli, LayoutsFollowThePictureOrTheKind) {
    struct Case {
        const char* input;
        const char* kind;
        int channels;
    };
    const Case cases[] = {
        {"in.png", "auto", 3}, {"gray.png", "auto", 1}, {"in.png", "gray", 1},
        {"in.png", "1", 1},    {"gray.png", "rgb", 3},  {"in.png", "ink", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " as " + c.kind);
        const Result r = Run({"render", std::string("@") + c.input, "@out.png", "--kind", c.kind,
                              "--seed", "5", "--direction", "vertical"});
        ASSERT_EQ(r.code, kExitOk) << r.err;
        const Picture out = ReadPicture("out.png");
        EXPECT_EQ(out.channels, c.channels);
        if (c.channels == 1) {
            ExpectRenderedInside(out, out, 0, 0, 39, 29, {{0}, {255}});
        } else {
            ExpectRenderedInside(out, out, 0, 0, 39, 29, {{0, 0, 0}, {255, 255, 255}});
        }
    }
}

TEST_F(Cli, InkModeJudgesTonesAsTheRgbRenderDoes) {
    // The ink conversion keeps every pixel's gray level, so the same seed
    // paints the same strokes.
    for (const char* direction : {"rising", "falling", "horizontal", "vertical"}) {
        SCOPED_TRACE(direction);
        ASSERT_EQ(Run({"render", "@in.png", "@rgb.png", "--direction", direction, "--seed", "11",
                       "--colors", "sepia,cream"})
                      .code,
                  kExitOk);
        ASSERT_EQ(Run({"render", "@in.png", "@ink.png", "--direction", direction, "--seed", "11",
                       "--colors", "sepia,cream", "--kind", "ink"})
                      .code,
                  kExitOk);
        EXPECT_EQ(ReadBytes("ink.png"), ReadBytes("rgb.png"));
    }
}

TEST_F(Cli, CarriesAlphaOver) {
    Picture rgba = MakeSamplePicture(40, 30);
    Picture withAlpha;
    withAlpha.width = 40;
    withAlpha.height = 30;
    withAlpha.channels = 4;
    for (size_t i = 0; i < rgba.pixels.size(); i += 3) {
        withAlpha.pixels.insert(withAlpha.pixels.end(), rgba.pixels.begin() + static_cast<ptrdiff_t>(i),
                                rgba.pixels.begin() + static_cast<ptrdiff_t>(i + 3));
        withAlpha.pixels.push_back(static_cast<uint8_t>(i % 251));
    }
    WritePicture("rgba.png", withAlpha);
    ASSERT_EQ(Run({"render", "@rgba.png", "@out.png", "--seed", "3"}).code, kExitOk);
    const Picture out = ReadPicture("out.png");
    ASSERT_EQ(out.channels, 4);
    for (size_t i = 0; i < out.pixels.size(); i += 4) ASSERT_EQ(out.pixels[i + 3], withAlpha.pixels[i + 3]);
}

TEST_F(Cli, SampleAndDemoWriteTheirPictures) {
    ASSERT_EQ(Run({"sample", "@sample.png", "--size", "64x48"}).code, kExitOk);
    const Picture sample = ReadPicture("sample.png");
    EXPECT_EQ(sample.width, 64);
    EXPECT_EQ(sample.height, 48);
    EXPECT_EQ(sample.channels, 3);
    ASSERT_EQ(Run({"sample", "@gray-sample.png", "--size", "64x48", "--gray"}).code, kExitOk);
    EXPECT_EQ(ReadPicture("gray-sample.png").channels, 1);

    const Result demo = Run({"demo", "@demo.png", "--tile", "40x30"});
    ASSERT_EQ(demo.code, kExitOk) << demo.err;
    const Picture picture = ReadPicture("demo.png");
    EXPECT_EQ(picture.width, 4 * 40 + 3 * 8);
    EXPECT_EQ(picture.height, 30);
    // One line a direction, each with the parameters that make its tile.
    for (const char* line : {"rising: --parms \"0 15.000 50 7\"", "falling: --parms \"1 15.000 50 7\"",
                             "horizontal: --parms \"2 15.000 50 7\"", "vertical: --parms \"3 15.000 50 7\""})
        EXPECT_NE(demo.out.find(line), std::string::npos) << line << "\n" << demo.out;

    // The third tile is what rendering the sample horizontally makes.
    WritePicture("tile.png", MakeSamplePicture(40, 30));
    ASSERT_EQ(Run({"render", "@tile.png", "@tile-out.png", "--parms", "2 15.000 50 7"}).code, kExitOk);
    const Picture tile = ReadPicture("tile-out.png");
    for (int y = 0; y < 30; ++y) {
        const auto row = tile.pixels.begin() + y * 40 * 3;
        const auto inDemo = picture.pixels.begin() + (y * picture.width + 2 * 48) * 3;
        ASSERT_TRUE(std::equal(row, row + 40 * 3, inDemo)) << "row " << y;
    }
}

TEST_F(Cli, WritesTheFormatTheOutputNameAsksFor) {
    const Picture in = ReadPicture("in.png");
    struct Case {
        const char* name;
        const char* magic;
    };
    const Case cases[] = {
        {"out.png", "\x89PNG"}, {"out.PNG", "\x89PNG"}, {"out.bmp", "BM"}, {"out.jpg", "\xFF\xD8\xFF"},
        {"out.jpeg", "\xFF\xD8\xFF"}, {"out.webp", "RIFF"}, {"out.tif", "II*"}, {"out.tiff", "II*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureFormat format = FormatOfPath(c.name);
        const Result r = Run({"render", "@in.png", std::string("@") + c.name, "--seed", "4", "--quality", "95"});
        if (!CanWriteFormat(format)) {
            EXPECT_EQ(r.code, kExitUsage);
            continue;
        }
        ASSERT_EQ(r.code, kExitOk) << r.err;
        const std::vector<uint8_t> bytes = ReadBytes(c.name);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::strlen(c.magic))), c.magic);
        const Picture out = ReadPicture(c.name);
        EXPECT_EQ(out.width, in.width);
        EXPECT_EQ(out.height, in.height);
    }
}

TEST_F(Cli, ReadsEveryFormatItWrites) {
    // A render of a BMP, a JPEG, ... of the sample is the render of the
    // sample itself: the same pixels reach the module (lossy formats aside).
    ASSERT_EQ(Run({"render", "@in.png", "@from-png.png", "--parms", "2 9.000 50 3"}).code, kExitOk);
    for (const char* name : {"in.bmp", "in.tif", "in.webp"}) {
        SCOPED_TRACE(name);
        if (!CanWriteFormat(FormatOfPath(name))) continue;
        std::vector<uint8_t> bytes;
        IoError error;
        EncodeOptions options;
        options.format = FormatOfPath(name);
        const Picture in = ReadPicture("in.png");
        ASSERT_TRUE(EncodePicture(RowSourceOf(in), options, &bytes, &error)) << error.message;
        WriteBytes(name, bytes);
        const Result r = Run({"render", std::string("@") + name, "@from-other.png", "--parms", "2 9.000 50 3"});
        ASSERT_EQ(r.code, kExitOk) << r.err;
        EXPECT_EQ(ReadPicture("from-other.png").pixels, ReadPicture("from-png.png").pixels);
    }
}

TEST_F(Cli, TheRenderedPictureCanGoToStandardOutput) {
#ifndef _WIN32
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int file = ::open(Path("stdout.png").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 1);
    const Result r = Run({"render", "@in.png", "-", "--parms", "0 6.000 50 8"});
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    ASSERT_EQ(r.code, kExitOk) << r.err;
    // The replay text goes with the messages, not into the picture.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--parms \"0 6.000 50 8\""), std::string::npos) << r.err;
    ASSERT_EQ(Run({"render", "@in.png", "@file.png", "--parms", "0 6.000 50 8"}).code, kExitOk);
    EXPECT_EQ(ReadBytes("stdout.png"), ReadBytes("file.png"));
#else
    GTEST_SKIP() << "standard output is tested on the native build";
#endif
}

TEST_F(Cli, RendersIntoDevicesAndFifosWithoutReplacingThem) {
#ifdef _WIN32
    const Result r = Run({"render", "@in.png", "NUL", "--seed", "1"});
    EXPECT_EQ(r.code, kExitOk) << r.err;
#else
    struct stat before, after;
    ASSERT_EQ(::stat("/dev/null", &before), 0);
    const Result r = Run({"render", "@in.png", "/dev/null", "--seed", "1"});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A picture is read from a FIFO too, BMP (read whole) and PNG (as it
    // comes) alike.
    for (const char* format : {"bmp", "png"}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> bytes;
        IoError error;
        EncodeOptions options;
        options.format = FormatOfPath(std::string("x.") + format);
        const Picture in = ReadPicture("in.png");
        ASSERT_TRUE(EncodePicture(RowSourceOf(in), options, &bytes, &error));
        fs::remove(dir_ / "source");
        ASSERT_EQ(::mkfifo(Path("source").c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = ::open(Path("source").c_str(), O_WRONLY);
            EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(fd);
        });
        const Result fromFifo = Run({"render", "@source", "@from-fifo.png", "--parms", "1 5.000 50 2"});
        writer.join();
        ASSERT_EQ(fromFifo.code, kExitOk) << fromFifo.err;
        ASSERT_EQ(Run({"render", "@in.png", "@from-file.png", "--parms", "1 5.000 50 2"}).code, kExitOk);
        EXPECT_EQ(ReadBytes("from-fifo.png"), ReadBytes("from-file.png"));
    }

    // A FIFO gets the PNG a file gets; it stays a FIFO.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    std::vector<uint8_t> got;
    std::thread reader = DrainFifo(Path("pipe"), &got);
    const Result piped = Run({"render", "@in.png", "@pipe", "--parms", "1 5.000 50 2"});
    reader.join();
    ASSERT_EQ(piped.code, kExitOk) << piped.err;
    ASSERT_EQ(Run({"render", "@in.png", "@file.png", "--parms", "1 5.000 50 2"}).code, kExitOk);
    EXPECT_EQ(got, ReadBytes("file.png"));
    struct stat fifo;
    ASSERT_EQ(::lstat(Path("pipe").c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
#endif
}

TEST_F(Cli, ABatchOnManyThreadsPaintsWhatSingleRunsPaint) {
    // Six pictures of different sizes and layouts, one broken file among
    // them, rendered on eight threads; each output must be the file a single
    // run writes, so the module's generator is not shared between threads.
    std::vector<std::string> inputs;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "pic" + std::to_string(i) + ".png";
        WritePicture(name, MakeSamplePicture(60 + 13 * i, 40 + 7 * i));
        inputs.push_back(name);
    }
    inputs.push_back("gray.png");
    WriteBytes("broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});
    inputs.insert(inputs.begin() + 3, "broken.png");
    fs::create_directories(dir_ / "out");
    // The broken file's output exists already and must stay as it is.
    const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
    WriteBytes("out/broken-pen.png", keep);

    for (const char* direction : {"0", "1", "2", "3"}) {
        SCOPED_TRACE(direction);
        const std::string parms = std::string(direction) + " 11.000 60 12345";
        std::vector<std::string> args = {"render"};
        for (const std::string& input : inputs) args.push_back("@" + input);
        args.insert(args.end(), {"--output-dir", "@out", "--output-name", "{name}-pen.png", "--jobs", "8",
                                 "--parms", parms});
        const Result batch = Run(args);
        EXPECT_EQ(batch.code, kExitFailed);
        EXPECT_NE(batch.err.find("broken.png is not a picture that can be read (the PNG file is truncated)"),
                  std::string::npos) << batch.err;
        EXPECT_NE(batch.err.find("1 of 8 pictures failed"), std::string::npos) << batch.err;
        EXPECT_EQ(ReadBytes("out/broken-pen.png"), keep);
        for (const std::string& input : inputs) {
            if (input == "broken.png") continue;
            const std::string stem = input.substr(0, input.size() - 4);
            EXPECT_NE(batch.out.find(" -> " + Path("out/" + stem + "-pen.png") + ": --parms \"" + parms + "\""),
                      std::string::npos) << batch.out;
            ASSERT_EQ(Run({"render", "@" + input, "@single.png", "--parms", parms}).code, kExitOk);
            EXPECT_EQ(ReadBytes("out/" + stem + "-pen.png"), ReadBytes("single.png")) << input;
        }
    }
}

TEST_F(Cli, ABatchRefusesOutputsThatWouldCollide) {
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "out");
    WritePicture("a/in.png", MakeSamplePicture(20, 10));
    const Result r = Run({"render", "@in.png", "@a/in.png", "--output-dir", "@out", "--seed", "1", "--quiet"});
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_NE(r.err.find("would write"), std::string::npos) << r.err;
    EXPECT_EQ(ReadPicture("out/in.png").width, 40);  // the first one's

    // A pattern whose name has no picture extension fails before any work,
    // and so does an output folder that is not there or is a file.
    const Result bad = Run({"render", "@in.png", "--output-dir", "@out", "--output-name", "{name}.txt"});
    EXPECT_EQ(bad.code, kExitUsage);
    for (const char* folder : {"@missing", "@in.png"}) {
        const Result r2 = Run({"render", "@in.png", "--output-dir", folder, "--seed", "1", "--quiet"});
        EXPECT_EQ(r2.code, kExitFailed) << folder;
        EXPECT_NE(r2.err.find("does not exist or is not a folder"), std::string::npos) << r2.err;
        EXPECT_EQ(r2.err.find("cannot write"), std::string::npos) << r2.err;
    }
}

// A batch never writes over one of its inputs, whatever name, link or
// folder path leads to it, and says what it refuses before rendering
// anything: a refusal comes before the message of a broken first input.
TEST_F(Cli, ABatchNeverWritesOverItsOwnInputs) {
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "sub");
    WriteBytes("in-pen.png", ReadBytes("in.png"));
    WriteBytes("broken.png", {0x89, 'P', 'N', 'G'});
    fs::create_hard_link(dir_ / "in.png", dir_ / "out" / "in.png");
    std::error_code noSymlinks;
    fs::create_symlink(dir_ / "gray.png", dir_ / "out" / "gray.png", noSymlinks);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::vector<std::string> says;     // in this order
        std::vector<std::string> written;  // new files, relative to the folder
    };
    const Case cases[] = {
        {"the default name in the inputs' own folder", {"@in.png", "@gray.png", "--output-dir", "@."},
         kExitFailed, {"in.png would write", "gray.png would write", "which is the input itself"}, {}},
        {"the same folder by another path", {"@in.png", "--output-dir", "@sub/.."}, kExitFailed,
         {"which is the input itself"}, {}},
        {"one input's output is another input",
         {"@in.png", "@in-pen.png", "--output-dir", "@.", "--output-name", "{name}-pen.png"}, kExitFailed,
         {"in.png would write", "in-pen.png, another input"}, {"in-pen-pen.png"}},
        {"a hard link to an input in the output folder", {"@in.png", "--output-dir", "@out"}, kExitFailed,
         {"which is the input itself"}, {}},
        {"refused before the first picture is read",
         {"@broken.png", "@in.png", "@in-pen.png", "--output-dir", "@.", "--output-name", "{name}-pen.png",
          "--jobs", "1"},
         kExitFailed, {"in-pen.png, another input: not rendered", "broken.png is not a picture"},
         {"in-pen-pen.png"}},
        {"an output name that leads out of the folder",
         {"@in.png", "--output-dir", "@sub", "--output-name", "../{name}-up.png"}, kExitUsage,
         {"'../{name}-up.png' must be a file name in --output-dir"}, {}},
    };
    const std::vector<uint8_t> in = ReadBytes("in.png"), gray = ReadBytes("gray.png"),
                               inPen = ReadBytes("in-pen.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = Files();
        std::vector<std::string> args = {"render", "--seed", "1", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        size_t at = 0;
        for (const std::string& s : c.says) {
            at = r.err.find(s, at);
            EXPECT_NE(at, std::string::npos) << s << " in\n" << r.err;
        }
        EXPECT_EQ(ReadBytes("in.png"), in);
        EXPECT_EQ(ReadBytes("gray.png"), gray);
        EXPECT_EQ(ReadBytes("in-pen.png"), inPen);
        EXPECT_EQ(ReadBytes("out/in.png"), in);
        if (!noSymlinks) EXPECT_EQ(ReadBytes("out/gray.png"), gray);
        std::vector<std::string> after = before;
        for (const std::string& w : c.written) after.push_back(w);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(Files(), after);
        for (const std::string& w : c.written) fs::remove(dir_ / w);
    }
    if (!noSymlinks) {
        const Result r = Run({"render", "@gray.png", "--output-dir", "@out", "--quiet"});
        EXPECT_NE(r.err.find("which is the input itself"), std::string::npos) << r.err;
    }
}

#ifndef _WIN32

// A file name with control characters in it is shown escaped in the
// batch's lines and in its messages, never raw.
TEST_F(Cli, ABatchShowsFileNamesEscaped) {
    const std::string name = "t\x1b]0;owned\x07\nforged line.png";
    WriteBytes(name, ReadBytes("in.png"));
    fs::create_directories(dir_ / "out");
    const Result r = Run({"render", "@" + name, "@" + name, "--output-dir", "@out", "--quiet"});
    EXPECT_EQ(r.code, kExitFailed);
    const std::string shown = "t\\x1b]0;owned\\x07\\nforged line.png";
    EXPECT_NE(r.out.find(shown + " -> " + Path("out/" + shown) + ": --parms"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(shown + " would write"), std::string::npos) << r.err;
    for (const std::string* text : {&r.out, &r.err}) {
        EXPECT_EQ(text->find_first_of("\x1b\x07\r"), std::string::npos) << *text;
        EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), text == &r.out ? 1 : 2) << *text;
    }
}

// What a run in a child process ended with: its exit code, or
// kKilledBy + the signal that killed it.
constexpr int kKilledBy = 1000;
int ChildEnd(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : kKilledBy + WTERMSIG(status);
}

// Waits until the process `child` catches `signal` (Linux shows the caught
// signals in /proc), so that a signal sent then reaches the run and not
// the program's start.
void WaitUntilCaught(pid_t child, int signal) {
    const std::string status = "/proc/" + std::to_string(child) + "/status";
    for (int wait = 0; wait < 5000; ++wait) {
        std::FILE* f = std::fopen(status.c_str(), "r");
        if (!f) return;  // no /proc: the delay alone
        char line[256];
        unsigned long long caught = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "SigCgt: %llx", &caught) == 1) break;
        std::fclose(f);
        if (caught >> (signal - 1) & 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A render stopped by any signal at any moment leaves its output old or
// whole, hard-linked or not, and no temporary file (SIGKILL, which cannot be
// caught, may leave the temporary, never a part-written output); past a
// file-size limit, as on a full disk, the run fails and leaves the old file.
TEST_F(Cli, EveryEndLeavesOutputsOldOrWhole) {
    WritePicture("big.png", MakeSamplePicture(900, 700));
    const std::vector<uint8_t> old = ReadBytes("in.png");
    const std::vector<std::string> args = {"scrivelle", "render", Path("big.png"), Path("out.png"), "--quiet",
                                           "--seed", "3"};
    // Starts the render in a child; `limit`, when not 0, bounds the size of
    // the files it writes.
    const auto start = [&](rlim_t limit) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (limit) {
                const rlimit bound{limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &bound);
            }
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<const char*> argv;
            for (const std::string& a : args) argv.push_back(a.c_str());
            std::ostringstream out, err;
            ::_exit(ScrivelleMain(static_cast<int>(argv.size()), argv.data(), out, err));
        }
        return child;
    };
    const auto leftAlone = [&](bool caught) {
        const std::vector<uint8_t> now = ReadBytes("out.png");
        if (now != old) {
            Picture picture;
            std::string error;
            EXPECT_TRUE(DecodePicture(now, &picture, &error)) << "part-written: " << now.size() << " bytes";
            EXPECT_EQ(picture.width, 900);
        }
        EXPECT_EQ(ReadBytes("other-name.png"), old) << "a link to the output changed";
        size_t temporaries = 0;
        for (const std::string& f : Files()) {
            if (f.rfind(".scrivelle-", 0) != 0) continue;
            ++temporaries;
            fs::remove(dir_ / f);
        }
        if (caught) EXPECT_EQ(temporaries, 0u);
    };

    // Each signal at moments spread over the run, from its reading to its
    // writing, once the run catches it (before, a signal ends the program
    // as any, with nothing written); a first run measures the run.
    const auto begun = std::chrono::steady_clock::now();
    WriteBytes("out.png", old);
    fs::create_hard_link(dir_ / "out.png", dir_ / "other-name.png");
    ASSERT_EQ(ChildEnd(start(0)), kExitOk);
    const auto whole = std::chrono::steady_clock::now() - begun;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
        int stopped = 0;
        for (int step = 0; step < 8; ++step) {
            SCOPED_TRACE(::testing::Message() << "signal " << signal << " at " << step << "/8 of the run");
            fs::remove(dir_ / "out.png");
            fs::remove(dir_ / "other-name.png");
            WriteBytes("out.png", old);
            fs::create_hard_link(dir_ / "out.png", dir_ / "other-name.png");
            const pid_t child = start(0);
            WaitUntilCaught(child, signal == SIGKILL ? SIGINT : signal);
            std::this_thread::sleep_for(whole * step / 8);
            ::kill(child, signal);
            const int end = ChildEnd(child);
            // A signal the run catches ends it with 128 + its number, as a
            // shell shows it; only SIGKILL kills it. A signal that comes once
            // the command is over and its handlers are put back, as the
            // process exits, ends it by the default action: then the run had
            // finished, and its whole picture is written.
            const int stoppedEnd = signal == SIGKILL ? kKilledBy + signal : 128 + signal;
            const bool afterTheRun = end == kKilledBy + signal && ReadBytes("out.png") != old;
            EXPECT_TRUE(end == kExitOk || end == stoppedEnd || afterTheRun) << end;
            stopped += end == stoppedEnd;
            leftAlone(signal != SIGKILL);
        }
        EXPECT_GT(stopped, 0) << "signal " << signal << " never came during a run";
    }

    // A file-size limit below the picture: the write fails, as on a full
    // disk, rather than killing the run with its temporary left behind.
    fs::remove(dir_ / "out.png");
    fs::remove(dir_ / "other-name.png");
    WriteBytes("out.png", old);
    fs::create_hard_link(dir_ / "out.png", dir_ / "other-name.png");
    EXPECT_EQ(ChildEnd(start(4096)), kExitFailed);
    EXPECT_EQ(ReadBytes("out.png"), old);
    leftAlone(true);
}

#endif

TEST(Rand, EachThreadDrawsItsOwnSequence) {
    // Two threads seeded alike draw the same numbers however their draws
    // interleave, and the first draws are msvcrt's for that seed.
    std::vector<int> a, b;
    std::thread first([&] {
        std::srand(7);
        for (int i = 0; i < 2000; ++i) a.push_back(std::rand());
    });
    std::thread second([&] {
        std::srand(7);
        for (int i = 0; i < 2000; ++i) {
            b.push_back(std::rand());
            if (i % 100 == 0) std::this_thread::yield();
        }
    });
    first.join();
    second.join();
    EXPECT_EQ(a, b);
    // state = 7 * 214013 + 2531011 = 4029102, 4029102 >> 16 = 61
    EXPECT_EQ(a[0], 61);
}

}  // namespace
