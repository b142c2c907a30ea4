// The GIMP plug-in in a real GIMP 2.10: batch-mode runs through script-fu,
// compared pixel for pixel with `scrivelle render` of the same parameters
// and colours, bad arguments, and the dialog under Xvfb.
//
// Every suite installs the plug-in into a fresh GIMP profile of its own
// (GIMP2_DIRECTORY) with the install script, so that nothing depends on the
// user's profile, and runs GIMP under a time limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// --- pictures ----------------------------------------------------------------

// A picture decoded to 8-bit RGBA, whatever its file's colour type.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool ReadPng(const fs::path& path, Rgba* picture) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, file);
    spng_ihdr ihdr{};
    size_t size = 0;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        picture->width = static_cast<int>(ihdr.width);
        picture->height = static_cast<int>(ihdr.height);
        picture->pixels.resize(size);
        ok = spng_decode_image(ctx, picture->pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    }
    spng_ctx_free(ctx);
    std::fclose(file);
    return ok;
}

// Writes `pixels` (`channels` bytes a pixel: 1 gray, 3 RGB, 4 RGBA) as a PNG.
void WritePng(const fs::path& path, int width, int height, int channels, const std::vector<uint8_t>& pixels) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(ctx, file);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = channels == 1 ? SPNG_COLOR_TYPE_GRAYSCALE
                      : channels == 3 ? SPNG_COLOR_TYPE_TRUECOLOR
                                      : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    const int result = spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    std::fclose(file);
    ASSERT_EQ(result, 0) << spng_strerror(result);
}

// A test picture with tone steps (squares), gradients and grain, so that
// strokes end early, both colours are painted and every direction differs.
// Alpha, where there is one, runs through 1 to 255.
void WriteTestPicture(const fs::path& path, int width, int height, int channels) {
    std::vector<uint8_t> pixels;
    uint32_t grain = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            grain = grain * 1103515245u + 12345u;
            const int noise = static_cast<int>((grain >> 16) % 24);
            const int square = ((x / 12 + y / 12) % 2) * 110;
            const uint8_t r = static_cast<uint8_t>((x * 2 + square + noise) % 256);
            const uint8_t g = static_cast<uint8_t>((y * 3 + square / 2 + noise) % 256);
            const uint8_t b = static_cast<uint8_t>((x * y / 16 + noise) % 256);
            if (channels == 1) {
                pixels.push_back(static_cast<uint8_t>((r + g + b) / 3));
                continue;
            }
            pixels.insert(pixels.end(), {r, g, b});
            if (channels == 4) pixels.push_back(static_cast<uint8_t>((x * 5 + y * 11) % 255 + 1));
        }
    WritePng(path, width, height, channels, pixels);
}

// --- programs ----------------------------------------------------------------

// Runs `argv` in a process group of its own with its output in `log`, and
// waits up to `seconds` for it; the group is killed at the limit. Its exit
// code, or -1 when it was killed or could not be started.
int RunProgram(const std::vector<std::string>& argv, const fs::path& log, int seconds) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setsid();
        std::FILE* out = std::fopen(log.c_str(), "w");
        if (out) {
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh test folder, holding a GIMP profile with the plug-in installed by
// the install script, made the profile of every GIMP this process starts.
void MakeTestFolder(const fs::path& testFolder) {
    fs::remove_all(testFolder);
    const fs::path folder = testFolder / "profile";
    for (const char* data : {"brushes", "dynamics", "gradients", "palettes", "patterns", "scripts",
                             "tool-presets", "plug-ins"})
        fs::create_directories(folder / data);
    setenv("GIMP2_DIRECTORY", folder.c_str(), 1);
    // The plug-in of the sanitized build exits with GTK's and GLib's
    // process-lifetime allocations unreleased, as every GTK program does.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const fs::path log = folder / "install.log";
    ASSERT_EQ(RunProgram({SCRIVELLE_GIMP_INSTALL, SCRIVELLE_GIMP_PLUGIN}, log, 30), 0) << ReadText(log);
    ASSERT_TRUE(fs::exists(folder / "plug-ins" / "scrivelle" / "scrivelle"));
}

// `scrivelle render` through its command line.
void Render(const fs::path& in, const fs::path& out, const std::string& parms, const std::string& colors,
            const std::string& rect = "") {
    std::vector<std::string> argv = {SCRIVELLE_TOOL, "render", in.string(), out.string(), "--parms", parms,
                                     "--colors", colors};
    if (!rect.empty()) argv.insert(argv.end(), {"--rect", rect});
    const fs::path log = out.string() + ".log";
    ASSERT_EQ(RunProgram(argv, log, 60), 0) << ReadText(log);
}

// A script-fu string literal of a path.
std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Script-fu that loads `in` into `img` and its drawable into `drw`, sets the
// context's colours, runs `body`, and saves the drawable as `out`, colour
// values of transparent pixels kept.
std::string LoadRunSave(const fs::path& in, const fs::path& out, const std::string& body) {
    return "(let* ((img (car (file-png-load RUN-NONINTERACTIVE " + Quoted(in) + " " + Quoted(in) +
           "))) (drw (car (gimp-image-get-active-drawable img))))"
           " (gimp-context-set-foreground '(0 0 128)) (gimp-context-set-background '(255 248 220)) " +
           body + " (file-png-save2 RUN-NONINTERACTIVE img drw " + Quoted(out) + " " + Quoted(out) +
           " 0 9 0 0 0 0 0 0 1))";
}
const char kColors[] = "000080,fff8dc";  // the scripts' foreground and background

// Runs GIMP in batch mode on `commands`, one batch command each, then quits.
// The console's output is in `log`.
int RunGimpBatch(const std::vector<std::string>& commands, const fs::path& log) {
    std::vector<std::string> argv = {SCRIVELLE_GIMP_CONSOLE, "-i", "-d", "-f"};
    for (const std::string& c : commands) argv.insert(argv.end(), {"-b", c});
    argv.insert(argv.end(), {"-b", "(gimp-quit 0)"});
    return RunProgram(argv, log, 240);
}

::testing::AssertionResult SamePixels(const Rgba& a, const Rgba& b, bool withAlpha) {
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure() << "sizes " << a.width << "x" << a.height << " and " << b.width
                                             << "x" << b.height;
    const int channels = withAlpha ? 4 : 3;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < channels; ++c)
                if (a.At(x, y)[c] != b.At(x, y)[c])
                    return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y
                                                         << ") channel " << c << ": " << int(a.At(x, y)[c])
                                                         << " against " << int(b.At(x, y)[c]);
    return ::testing::AssertionSuccess();
}

const fs::path kWork = SCRIVELLE_GIMP_TEST_DIR;
constexpr int kWidth = 96, kHeight = 72;

// --- batch mode ------------------------------------------------------------------

enum class Selection { kNone, kRectangle, kEllipse };

struct BatchCase {
    const char* name;
    const char* picture;  // rgb, gray or rgba
    const char* parms;    // direction, length, brightness, seed as the procedure takes them
    Selection selection;
};

// The rectangle selection: x, y, width, height, and the same as --rect.
void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name << " (" << c.parms << ")"; }

const char kRectSelect[] = "10 8 60 42";
const char kRectRect[] = "10,8,69,49";
const char kEllipseSelect[] = "12 6 70 56";

const BatchCase kBatchCases[] = {
    {"rgb_rising", "rgb", "0 15 50 7", Selection::kNone},
    {"rgb_falling", "rgb", "1 15 50 7", Selection::kNone},
    {"rgb_horizontal", "rgb", "2 15 50 7", Selection::kNone},
    {"rgb_vertical", "rgb", "3 15 50 7", Selection::kNone},
    {"gray_rising", "gray", "0 9 30 11", Selection::kNone},
    {"gray_falling", "gray", "1 9 30 11", Selection::kNone},
    {"gray_horizontal", "gray", "2 100 70 -5", Selection::kNone},
    {"gray_vertical", "gray", "3 1 0 12", Selection::kNone},
    {"rgba_rising", "rgba", "0 20 50 3", Selection::kNone},
    {"rgba_horizontal", "rgba", "2 6 100 4", Selection::kNone},
    {"rgb_rectangle", "rgb", "3 12 60 5", Selection::kRectangle},
    {"rgb_ellipse", "rgb", "1 12 40 9", Selection::kEllipse},
};

class GimpBatch : public ::testing::TestWithParam<BatchCase> {
protected:
    static fs::path Folder() { return kWork / "batch"; }

    // One GIMP run renders every case.
    static void SetUpTestSuite() {
        MakeTestFolder(Folder());
        WriteTestPicture(Folder() / "rgb.png", kWidth, kHeight, 3);
        WriteTestPicture(Folder() / "gray.png", kWidth, kHeight, 1);
        WriteTestPicture(Folder() / "rgba.png", kWidth, kHeight, 4);
        std::vector<std::string> commands;
        for (const BatchCase& c : kBatchCases) {
            std::string body;
            if (c.selection == Selection::kRectangle)
                body = std::string("(gimp-image-select-rectangle img CHANNEL-OP-REPLACE ") + kRectSelect + ") ";
            if (c.selection == Selection::kEllipse)
                body = std::string("(gimp-context-set-antialias FALSE) "
                                   "(gimp-image-select-ellipse img CHANNEL-OP-REPLACE ") +
                       kEllipseSelect + ") ";
            body += std::string("(plug-in-scrivelle RUN-NONINTERACTIVE img drw ") + c.parms + ")";
            if (c.selection == Selection::kEllipse) {
                // The selection itself, white on black, in a layer of its own.
                const fs::path mask = Folder() / (std::string(c.name) + "-mask.png");
                body += " (let ((m (car (gimp-layer-new img " + std::to_string(kWidth) + " " +
                        std::to_string(kHeight) +
                        " RGB-IMAGE \"mask\" 100 LAYER-MODE-NORMAL))))"
                        " (gimp-image-insert-layer img m 0 0) (gimp-context-set-foreground '(0 0 0))"
                        " (gimp-drawable-fill m FILL-FOREGROUND)"
                        " (gimp-drawable-edit-fill m FILL-WHITE)"
                        " (file-png-save2 RUN-NONINTERACTIVE img m " +
                        Quoted(mask) + " " + Quoted(mask) + " 0 9 0 0 0 0 0 0 0))";
            }
            commands.push_back(LoadRunSave(Folder() / (std::string(c.picture) + ".png"),
                                           Folder() / (std::string(c.name) + "-gimp.png"), body));
        }
        s_exit = RunGimpBatch(commands, Folder() / "gimp.log");
    }

    static int s_exit;
};
int GimpBatch::s_exit = -1;

// The parameter text of a case, as --parms takes it.
std::string ParmsOf(const BatchCase& c) { return c.parms; }

TEST_P(GimpBatch, PaintsWhatTheCommandLinePaints) {
    const BatchCase& c = GetParam();
    ASSERT_EQ(s_exit, 0) << ReadText(Folder() / "gimp.log");
    const fs::path input = Folder() / (std::string(c.picture) + ".png");
    Rgba original, painted;
    ASSERT_TRUE(ReadPng(input, &original));
    ASSERT_TRUE(ReadPng(Folder() / (std::string(c.name) + "-gimp.png"), &painted))
        << "GIMP saved no picture\n" << ReadText(Folder() / "gimp.log");
    EXPECT_FALSE(SamePixels(painted, original, true)) << "the plug-in changed nothing";
    const fs::path reference = Folder() / (std::string(c.name) + "-scrivelle.png");

    if (c.selection == Selection::kEllipse) {
        Rgba mask;
        ASSERT_TRUE(ReadPng(Folder() / (std::string(c.name) + "-mask.png"), &mask));
        // The frames cover the selection's bounds, as --rect does.
        int left = kWidth, top = kHeight, right = -1, bottom = -1, inside = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t m = mask.At(x, y)[0];
                ASSERT_TRUE(m == 0 || m == 255) << "an antialiased selection at " << x << ", " << y;
                if (!m) continue;
                ++inside;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        // An ellipse fills about pi/4 of its box.
        EXPECT_NEAR(inside, 0.785 * 70 * 56, 0.03 * 70 * 56);
        Render(input, reference, ParmsOf(c), kColors,
               std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
                   std::to_string(bottom));
        Rgba rendered;
        ASSERT_TRUE(ReadPng(reference, &rendered));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* want = mask.At(x, y)[0] ? rendered.At(x, y) : original.At(x, y);
                ASSERT_EQ(0, std::memcmp(painted.At(x, y), want, 4))
                    << "at (" << x << ", " << y << "), " << (mask.At(x, y)[0] ? "inside" : "outside")
                    << " the selection";
            }
        return;
    }

    Render(input, reference, ParmsOf(c), kColors, c.selection == Selection::kRectangle ? kRectRect : "");
    Rgba rendered;
    ASSERT_TRUE(ReadPng(reference, &rendered));
    EXPECT_TRUE(SamePixels(painted, rendered, false));
    // Alpha is the picture's own.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(painted.At(x, y)[3], original.At(x, y)[3]) << "alpha at (" << x << ", " << y << ")";
}

INSTANTIATE_TEST_SUITE_P(Pictures, GimpBatch, ::testing::ValuesIn(kBatchCases),
                         [](const ::testing::TestParamInfo<BatchCase>& p) { return p.param.name; });

// --- bad arguments -----------------------------------------------------------

struct BadCase {
    const char* name;
    const char* parms;
    const char* message;  // what GIMP reports of the error
};

const BadCase kBadCases[] = {
    {"direction_4", "4 15 50 7", "Direction 4 is not one of 0 (rising), 1 (falling), 2 (horizontal) and 3 (vertical)"},
    {"direction_minus_1", "-1 15 50 7", "Direction -1 is not one of"},
    {"length_0", "2 0 50 7", "Stroke length 0 is outside 1 to 100 pixels"},
    {"length_101", "2 101 50 7", "Stroke length 101 is outside 1 to 100 pixels"},
    {"brightness_101", "2 15 101 7", "Brightness 101 is outside 0 to 100"},
    {"brightness_minus_1", "2 15 -1 7", "Brightness -1 is outside 0 to 100"},
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class GimpBadArguments : public ::testing::TestWithParam<BadCase> {
protected:
    static fs::path Folder() { return kWork / "bad"; }

    // One GIMP run tries every case: the call fails, script-fu catches the
    // failure and says so, and the picture is saved as it then is.
    static void SetUpTestSuite() {
        MakeTestFolder(Folder());
        WriteTestPicture(Folder() / "rgb.png", kWidth, kHeight, 3);
        std::vector<std::string> commands;
        for (const BadCase& c : kBadCases)
            commands.push_back(LoadRunSave(
                Folder() / "rgb.png", Folder() / (std::string(c.name) + ".png"),
                std::string("(gimp-message (if (eq? 'failed (catch 'failed (plug-in-scrivelle "
                            "RUN-NONINTERACTIVE img drw ") +
                    c.parms + "))) \"" + c.name + " failed\" \"" + c.name + " ran\"))"));
        s_exit = RunGimpBatch(commands, Folder() / "gimp.log");
    }

    static int s_exit;
};
int GimpBadArguments::s_exit = -1;

// A case of a run in `folder` whose GIMP exited with `exit`: the call failed
// with `message` in GIMP's log, and the picture saved after it is the
// picture before it.
void ExpectFailedAndUnchanged(const fs::path& folder, int exit, const char* name, const char* message) {
    const std::string log = ReadText(folder / "gimp.log");
    ASSERT_EQ(exit, 0) << log;
    EXPECT_NE(log.find(std::string(name) + " failed"), std::string::npos) << log;
    EXPECT_NE(log.find(message), std::string::npos) << log;
    Rgba original, after;
    ASSERT_TRUE(ReadPng(folder / "rgb.png", &original));
    ASSERT_TRUE(ReadPng(folder / (std::string(name) + ".png"), &after)) << log;
    EXPECT_TRUE(SamePixels(after, original, true));
}

TEST_P(GimpBadArguments, FailWithAMessageAndLeaveThePicture) {
    ExpectFailedAndUnchanged(Folder(), s_exit, GetParam().name, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Values, GimpBadArguments, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& p) { return p.param.name; });

// --- drawables the plug-in cannot paint, and no display ---------------------

struct RefusedCase {
    const char* name;
    // Script-fu run on `img` and `drw` before the call, and the call's
    // drawable and run mode.
    const char* before;
    const char* drawable;
    const char* mode;
    const char* message;  // what GIMP reports of the error
};

const RefusedCase kRefusedCases[] = {
    {"layer_group", "(gimp-image-insert-layer img (car (gimp-layer-group-new img)) 0 0)",
     "(car (gimp-image-get-active-layer img))", "RUN-NONINTERACTIVE",
     "Scrivelle cannot paint a layer group: choose one of its layers"},
    {"locked_pixels", "(gimp-item-set-lock-content drw TRUE)", "drw", "RUN-NONINTERACTIVE",
     "Scrivelle cannot paint a drawable whose pixels are locked"},
    {"interactive_without_display", "", "drw", "RUN-INTERACTIVE",
     "Scrivelle's dialog needs a display, and there is none"},
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class GimpRefused : public ::testing::TestWithParam<RefusedCase> {
protected:
    static fs::path Folder() { return kWork / "refused"; }

    // One GIMP run, with no display to show a dialog on, tries every case:
    // the call fails with a calling error (script-fu catches it) rather
    // than succeeding with nothing painted or ending the plug-in, and the
    // picture is saved as it then is.
    static void SetUpTestSuite() {
        MakeTestFolder(Folder());
        WriteTestPicture(Folder() / "rgb.png", kWidth, kHeight, 3);
        std::vector<std::string> commands;
        for (const RefusedCase& c : kRefusedCases)
            commands.push_back(LoadRunSave(
                Folder() / "rgb.png", Folder() / (std::string(c.name) + ".png"),
                std::string(c.before) + " (gimp-message (if (eq? 'failed (catch 'failed (plug-in-scrivelle " +
                    c.mode + " img " + c.drawable + " 2 15 50 7))) \"" + c.name + " failed\" \"" + c.name +
                    " ran\"))"));
        const char* display = std::getenv("DISPLAY");
        const std::string kept = display ? display : "";
        unsetenv("DISPLAY");
        s_exit = RunGimpBatch(commands, Folder() / "gimp.log");
        if (display) setenv("DISPLAY", kept.c_str(), 1);
    }

    static int s_exit;
};
int GimpRefused::s_exit = -1;

TEST_P(GimpRefused, FailWithAMessageAndLeaveThePicture) {
    ExpectFailedAndUnchanged(Folder(), s_exit, GetParam().name, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Drawables, GimpRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& p) { return p.param.name; });

// --- the dialog --------------------------------------------------------------

// An Xvfb display of its own (the server picks a free number), ended with
// the test.
class Display {
public:
    bool Start(const fs::path& log) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            std::FILE* out = std::fopen(log.c_str(), "w");
            if (out) dup2(fileno(out), 2);
            const std::string fd = std::to_string(fds[1]);
            execlp(SCRIVELLE_XVFB, SCRIVELLE_XVFB, "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the number and then a line end, in two writes, and
        // dies when the second finds the pipe closed: read to the line end.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        name_ = ":" + number;
        return true;
    }
    ~Display() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The position of `patch` inside `picture`, compared on RGB; false when it
// is nowhere.
bool FindPatch(const Rgba& picture, const Rgba& patch, int* foundX, int* foundY) {
    auto matchesAt = [&](int x, int y) {
        for (int py = 0; py < patch.height; ++py)
            for (int px = 0; px < patch.width; ++px)
                if (std::memcmp(picture.At(x + px, y + py), patch.At(px, py), 3) != 0) return false;
        return true;
    };
    for (int y = 0; y + patch.height <= picture.height; ++y)
        for (int x = 0; x + patch.width <= picture.width; ++x)
            if (matchesAt(x, y)) {
                *foundX = x;
                *foundY = y;
                return true;
            }
    return false;
}

Rgba Crop(const Rgba& picture, int x, int y, int width, int height) {
    Rgba patch;
    patch.width = width;
    patch.height = height;
    for (int row = 0; row < height; ++row)
        patch.pixels.insert(patch.pixels.end(), picture.At(x, y + row), picture.At(x, y + row) + width * 4);
    return patch;
}

// GIMP with its windows on Xvfb opens the picture and the plug-in's dialog
// over it, with the values of the last run; what the screen shows in the
// preview is the render of that region. Reset brings back the defaults, and
// OK paints the whole render of what the preview then shows. GIMP has the
// procedure in its menu. The screenshot stays in the test's folder.
TEST(GimpDialog, PreviewShowsTheRender) {
    const fs::path folder = kWork / "dialog";
    MakeTestFolder(folder);
    if (HasFatalFailure()) return;
    const fs::path picture = folder / "picture.png";
    const fs::path sampleLog = folder / "sample.log";
    ASSERT_EQ(RunProgram({SCRIVELLE_TOOL, "sample", picture.string(), "--size", "640x480"}, sampleLog, 60), 0)
        << ReadText(sampleLog);

    Display display;
    ASSERT_TRUE(display.Start(folder / "xvfb.log")) << ReadText(folder / "xvfb.log");
    setenv("DISPLAY", display.Name().c_str(), 1);
    const fs::path previewLog = folder / "preview.log";
    setenv("SCRIVELLE_GIMP_PREVIEW_LOG", previewLog.c_str(), 1);

    // After the dialog, the script saves the picture as the plug-in left it.
    const fs::path applied = folder / "applied.png";
    const std::string script =
        "(let* ((img (car (file-png-load RUN-NONINTERACTIVE " + Quoted(picture) + " " + Quoted(picture) +
        "))) (drw (car (gimp-image-get-active-drawable img))))"
        " (gimp-context-set-foreground '(0 0 128)) (gimp-context-set-background '(255 248 220))"
        " (let* ((copy (car (gimp-image-duplicate img))))"
        "   (plug-in-scrivelle RUN-NONINTERACTIVE copy (car (gimp-image-get-active-drawable copy)) 2 7 80 9)"
        "   (gimp-image-delete copy))"
        " (gimp-display-new img)"
        " (plug-in-scrivelle RUN-INTERACTIVE img drw 0 15 50 7)"
        " (file-png-save2 RUN-NONINTERACTIVE img drw " + Quoted(applied) + " " + Quoted(applied) +
        " 0 9 0 0 0 0 0 0 0))";
    // GIMP runs until the test has seen the dialog; its group is then ended.
    const pid_t gimp = fork();
    ASSERT_GE(gimp, 0);
    if (gimp == 0) {
        setsid();
        std::FILE* out = std::fopen((folder / "gimp.log").c_str(), "w");
        if (out) dup2(fileno(out), 1), dup2(fileno(out), 2);
        execlp(SCRIVELLE_GIMP, SCRIVELLE_GIMP, "-n", "-d", "-f", "-s", "--no-splash", "-b", script.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    struct EndGimp {
        pid_t pid;
        ~EndGimp() {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } endGimp{gimp};

    // The preview's drawings, one line each: its area and the parameter text.
    struct Drawing {
        int x = 0, y = 0, width = 0, height = 0;
        std::string parms;
    };
    auto lastDrawing = [&] {
        Drawing last;
        std::istringstream lines(ReadText(previewLog));
        for (std::string text; std::getline(lines, text);) {
            std::istringstream line(text);
            Drawing d;
            if (line >> d.x >> d.y >> d.width >> d.height && std::getline(line >> std::ws, d.parms)) last = d;
        }
        return last;
    };
    auto waitForDrawing = [&](const std::string& notParms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        Drawing d;
        while ((d = lastDrawing()).parms.empty() || d.parms == notParms) {
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return d;
    };

    // The dialog opens with the last run's values, the non-interactive one's.
    const Drawing first = waitForDrawing("");
    ASSERT_FALSE(first.parms.empty()) << "the preview was never drawn\n" << ReadText(folder / "gimp.log");
    EXPECT_EQ(first.parms, "2 7.000 80 9");
    ASSERT_GT(first.width, 16);
    ASSERT_GT(first.height, 16);
    const int x = first.x, y = first.y, width = first.width, height = first.height;
    const std::string parms = first.parms;

    const fs::path rendered = folder / "rendered.png";
    Render(picture, rendered, parms, kColors);
    Rgba render;
    ASSERT_TRUE(ReadPng(rendered, &render));
    const Rgba expected = Crop(render, x, y, width, height);

    // The screen catches up with the drawing within a few seconds.
    const fs::path shot = folder / "screenshot.png";
    bool found = false;
    int atX = 0, atY = 0;
    for (int attempt = 0; attempt < 20 && !found; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const fs::path importLog = folder / "import.log";
        ASSERT_EQ(RunProgram({SCRIVELLE_IMPORT, "-display", display.Name(), "-window", "root", shot.string()}, importLog,
                      30),
                  0)
            << ReadText(importLog);
        Rgba screen;
        ASSERT_TRUE(ReadPng(shot, &screen));
        found = FindPatch(screen, expected, &atX, &atY);
    }
    EXPECT_TRUE(found) << "the render of (" << x << ", " << y << ") " << width << " x " << height
                       << " with \"" << parms << "\" is nowhere on the screen: see " << shot;

    // Reset (Alt+E) brings back the module's defaults and keeps the seed;
    // OK (Alt+O) then paints the picture with them, as the preview showed.
    const fs::path searchLog = folder / "xdotool.log";
    ASSERT_EQ(RunProgram({SCRIVELLE_XDOTOOL, "search", "--name", "^Scrivelle$"}, searchLog, 30), 0)
        << ReadText(searchLog);
    const std::string window = ReadText(searchLog).substr(0, ReadText(searchLog).find('\n'));
    auto press = [&](const char* keys) {
        const fs::path keyLog = folder / "xdotool-key.log";
        ASSERT_EQ(RunProgram({SCRIVELLE_XDOTOOL, "windowfocus", "--sync", window, "key", keys}, keyLog, 30), 0)
            << ReadText(keyLog);
    };
    // Made larger, the dialog gives its preview the room: the area the
    // preview draws grows across as well as down, to the whole width of
    // the picture (640) where the dialog has room for it.
    const fs::path sizeLog = folder / "xdotool-size.log";
    ASSERT_EQ(RunProgram({SCRIVELLE_XDOTOOL, "windowmove", "--sync", window, "0", "0", "windowsize", "--sync",
                          window, "1000", "880"},
                         sizeLog, 30),
              0)
        << ReadText(sizeLog);
    Drawing grown;
    for (int attempt = 0; attempt < 100 && (grown = lastDrawing()).width < 640; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(grown.width, 640) << "the preview stayed " << grown.width << " wide in a dialog 1000 wide";
    EXPECT_GT(grown.height, height);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const fs::path grownShot = folder / "enlarged.png";
    const fs::path grownLog = folder / "import-enlarged.log";
    EXPECT_EQ(RunProgram({SCRIVELLE_IMPORT, "-display", display.Name(), "-window", "root", grownShot.string()},
                         grownLog, 30),
              0)
        << ReadText(grownLog);

    press("alt+e");
    const Drawing reset = waitForDrawing(parms);
    ASSERT_EQ(reset.parms, "0 15.000 50 9") << ReadText(previewLog);
    const fs::path resetRendered = folder / "reset-rendered.png";
    Render(picture, resetRendered, reset.parms, kColors);
    Rgba resetRender;
    ASSERT_TRUE(ReadPng(resetRendered, &resetRender));
    press("alt+o");
    Rgba result;
    for (int attempt = 0; attempt < 120 && !ReadPng(applied, &result); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_GT(result.width, 0) << "GIMP saved no picture after OK\n" << ReadText(folder / "gimp.log");
    EXPECT_TRUE(SamePixels(result, resetRender, false));

    // GIMP lists the procedure under Filters > Artistic, for RGB and gray
    // drawables with or without alpha.
    const std::string registry = ReadText(folder / "profile" / "pluginrc");
    const size_t entry = registry.find("(proc-def \"plug-in-scrivelle\"");
    ASSERT_NE(entry, std::string::npos) << registry;
    const std::string procedure = registry.substr(entry, registry.find("(proc-def", entry + 1) - entry);
    EXPECT_NE(procedure.find("(menu-path \"<Image>/Filters/Artistic\")"), std::string::npos) << procedure;
    EXPECT_NE(procedure.find("\"RGB*, GRAY*\""), std::string::npos) << procedure;
}

}  // namespace
