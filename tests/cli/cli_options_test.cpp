// The command line's options as a careless user meets them: every printed
// replay text makes its picture again at any units scale, parameter texts
// whose direction the module does not draw are refused, messages quote what
// was typed and cut it short, and file names are files whatever their first
// character or their alphabet.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/cli/cli_folder.h"
#include "tests/cli/run_scrivelle.h"
#include "tests/support/processes.h"
#include "tests/support/test_folders.h"
#include "cli/cli.h"
#include "cli/options.h"
#include "pictures/file_names.h"
#include "pictures/pictures.h"
#include "cli/sample_picture.h"

namespace fs = std::filesystem;

namespace {

using Result = ScrivelleRun;

class CliOptions : public CliFolder {
protected:
    void SetUp() override {
        MakeFolder("cli_options_files");
        std::vector<uint8_t> png;
        ASSERT_TRUE(EncodePng(MakeSamplePicture(24, 18), &png));
        WriteBytes("in.png", png);
    }
};

// The arguments of a printed replay line, --parms "TEXT" [--scale N].
std::vector<std::string> ReplayArgs(const std::string& line) {
    std::vector<std::string> args;
    const size_t open = line.find("--parms \"");
    const size_t close = line.find('"', open + 9);
    if (open == std::string::npos || close == std::string::npos) return args;
    args = {"--parms", line.substr(open + 9, close - open - 9)};
    std::istringstream rest(line.substr(close + 1));
    std::string word;
    while (rest >> word) args.push_back(word);
    return args;
}

TEST_F(CliOptions, EveryReplayTextMakesItsPictureAgainAtAnyScale) {
    struct Case {
        std::vector<std::string> args;
        int pixels;  // the stroke length the run must come to
    };
    const Case cases[] = {
        // No length given: 15 pixels whatever the scale.
        {{"--scale", "3", "--seed", "7"}, 15},
        {{"--scale", "1000", "--seed", "7"}, 15},
        {{"--scale", "1001", "--seed", "7"}, 15},
        {{"--scale", "2000", "--seed", "7"}, 15},
        {{"--scale", "100000", "--seed", "7"}, 15},
        {{"--scale", "2147483647", "--seed", "7"}, 15},
        {{"--scale", "2000", "--direction", "vertical"}, 15},
        // Lengths in units, the pixels rounded as the module rounds them.
        {{"--scale", "2000", "--length", "0.0075", "--seed", "7"}, 15},
        {{"--scale", "2000", "--length", "0.05", "--seed", "7"}, 100},
        {{"--scale", "2000", "--length", "0.00025", "--seed", "7"}, 1},
        {{"--scale", "100000", "--length", "0.00001", "--seed", "7"}, 1},
        {{"--scale", "100000", "--length", "0.000994", "--seed", "7"}, 99},
        {{"--scale", "3", "--length", "33.3333", "--seed", "7"}, 100},
        {{"--scale", "7", "--length", "1", "--seed", "7"}, 7},
        // Whole texts at a scale whose module text would not read back.
        {{"--scale", "2000", "--parms", "0 0.0075 50 7"}, 15},
        {{"--scale", "100000", "--parms", "0 0.00015 50 7"}, 15},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = {"render", "@in.png", "@first.png", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result first = Run(args);
        ASSERT_EQ(first.code, kExitOk) << first.err;

        std::vector<std::string> again = {"render", "@in.png", "@again.png", "-q"};
        const std::vector<std::string> replay = ReplayArgs(first.out);
        ASSERT_FALSE(replay.empty()) << first.out;
        again.insert(again.end(), replay.begin(), replay.end());
        const Result second = Run(again);
        ASSERT_EQ(second.code, kExitOk) << second.err << "\n" << first.out;
        EXPECT_EQ(second.out, first.out);
        EXPECT_EQ(ReadBytes("again.png"), ReadBytes("first.png")) << first.out;

        // The same picture as that stroke length in pixels at scale 1, with
        // the direction and seed the run printed.
        std::istringstream words(replay[1]);
        std::string direction, length, brightness, seed;
        words >> direction >> length >> brightness >> seed;
        const Result pixels =
            Run({"render", "@in.png", "@pixels.png", "-q", "--parms",
                 direction + " " + std::to_string(c.pixels) + " " + brightness + " " + seed});
        ASSERT_EQ(pixels.code, kExitOk) << pixels.err;
        EXPECT_EQ(ReadBytes("pixels.png"), ReadBytes("first.png")) << first.out;
    }
}

TEST_F(CliOptions, TheModuleDefaultsReplayAtALargeScale) {
    // No parameter at all: the module's own defaults and a seed from the
    // clock, at scales where the module's own text names 16 pixels, or 0.
    for (const char* scale : {"2000", "100000", "2147483647"}) {
        SCOPED_TRACE(scale);
        const Result first = Run({"render", "@in.png", "@first.png", "-q", "--scale", scale});
        ASSERT_EQ(first.code, kExitOk) << first.err;
        std::vector<std::string> again = {"render", "@in.png", "@again.png", "-q"};
        const std::vector<std::string> replay = ReplayArgs(first.out);
        again.insert(again.end(), replay.begin(), replay.end());
        ASSERT_EQ(Run(again).code, kExitOk) << first.out;
        EXPECT_EQ(ReadBytes("again.png"), ReadBytes("first.png")) << first.out;
    }

    const Result demo = Run({"demo", "@demo.png", "--tile", "16x12", "--scale", "2000"});
    ASSERT_EQ(demo.code, kExitOk) << demo.err;
    EXPECT_NE(demo.out.find("vertical: --parms \"3 0.0075 50 7\" --scale 2000"), std::string::npos)
        << demo.out;
}

TEST_F(CliOptions, RefusesParameterTextsWhoseDirectionIsNotDrawn) {
    struct Case {
        const char* parms;
        const char* message;
    };
    const Case cases[] = {
        {"4 15 50 7", "direction 4,"},
        {"-1 15 50 7", "direction -1,"},
        {"1-2 15 50 7", "direction -12,"},  // a minus anywhere negates
        {"2\t1 15 50 7", "direction 21,"},  // the tab is passed over
        {"99999999999 15 50 7", "direction "},
    };
    const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parms);
        WriteBytes("out.png", keep);
        const Result r = Run({"render", "@in.png", "@out.png", "-q", "--parms", c.parms});
        EXPECT_EQ(r.code, kExitUsage);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("does not draw"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadBytes("out.png"), keep);
    }
    // Texts the module reads as one of the four are run.
    for (const char* parms : {"3 15 50 7", "  0 15 50 7", "\"a b\" 15 50 7"}) {
        SCOPED_TRACE(parms);
        EXPECT_EQ(Run({"render", "@in.png", "@out.png", "-q", "--parms", parms}).code, kExitOk);
    }
}

// A value out of its range gets one answer however it is given: --parms,
// the single option, or a batch; the module's clamping of a brightness is
// never printed back as the run's parameters.
TEST_F(CliOptions, ValuesOutOfRangeAreRefusedHoweverTheyAreGiven) {
    struct Case {
        std::vector<std::string> args;  // after render IN OUT
        int code;
        const char* says;  // in the message, or the replay line when run
    };
    const Case cases[] = {
        {{"--parms", "2 15 -1 7"}, kExitUsage, "gives brightness -1, which the module does not take: it must be 0 to 100"},
        {{"--parms", "2 15 101 7"}, kExitUsage, "brightness 101"},
        {{"--parms", "2 15 1000 7"}, kExitUsage, "brightness 1000"},
        {{"--parms", "2 15.000 -20 7", "--scale", "3"}, kExitUsage, "brightness -20"},
        {{"--brightness", "-1"}, kExitUsage, "0 to 100"},
        {{"--brightness", "101"}, kExitUsage, "0 to 100"},
        {{"--brightness", "1000"}, kExitUsage, "0 to 100"},
        // The direction comes first, as in every host.
        {{"--parms", "4 15 1000 7"}, kExitUsage, "names direction 4"},
        {{"--parms", "2 0 50 7"}, kExitFailed, "refuses the stroke length"},
        {{"--parms", "2 15 0 7"}, kExitOk, "--parms \"2 15.000 0 7\""},
        {{"--parms", "2 15 100 7"}, kExitOk, "--parms \"2 15.000 100 7\""},
        {{"--brightness", "100", "--seed", "7"}, kExitOk, "--parms \"0 15.000 100 7\""},
    };
    const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
    fs::create_directory(Path("batch"));
    for (const Case& c : cases) {
        for (const bool batch : {false, true}) {
            SCOPED_TRACE(c.args[0] + " " + c.args[1] + (batch ? " (batch)" : ""));
            WriteBytes("out.png", keep);
            std::vector<std::string> args = {"render", "@in.png", "@out.png", "-q"};
            if (batch) args = {"render", "@in.png", "-q", "--output-dir", "@batch"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Result r = Run(args);
            EXPECT_EQ(r.code, c.code) << r.err;
            EXPECT_NE((c.code == kExitOk ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
            if (c.code != kExitOk && !batch) {
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(ReadBytes("out.png"), keep);
            }
        }
    }
}

TEST_F(CliOptions, MessagesQuoteWhatWasTypedCutShort) {
    const std::string huge(120000, '7');
    const std::string hugeText = "0 15 50 " + huge;
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;     // must be in the message
        const char* notSays;  // must not be
    };
    const Case cases[] = {
        {{"render", "@in.png", "@out.png", "--length", "inf"}, kExitUsage, "'inf'", "0.000"},
        {{"render", "@in.png", "@out.png", "--length", "nan"}, kExitUsage, "'nan'", "0.000"},
        {{"render", "@in.png", "@out.png", "--length", "1e400"}, kExitUsage, "'1e400'", "0.000"},
        {{"render", "@in.png", "@out.png", "--length", "0x10"}, kExitUsage, "'0x10'", "16"},
        {{"render", "@in.png", "@out.png", "--length", "0.4"}, kExitFailed, "'0.4'", "0.000"},
        {{"render", "@in.png", "@out.png", "--length", "1e300"}, kExitFailed, "'1e300'", "101"},
        {{"render", "@in.png", "@out.png", "--length", "-5"}, kExitFailed, "'-5'", "0.000"},
        {{"render", "@in.png", "@out.png", "--length", "0.0002", "--scale", "2000"}, kExitFailed,
         "'0.0002' at units scale 2000", "0.000 "},
        {{"render", "@in.png", "@out.png", "--scale", "0"}, kExitUsage, "1 to 2147483647", "e+"},
        {{"render", "@in.png", "@out.png", "--scale", "1.5"}, kExitUsage, "'1.5'", "e+"},
        {{"bench", "--repeat", "0"}, kExitUsage, "1 to 2147483647", "e+"},
        {{"bench", "--length", "0"}, kExitUsage, "1 to 100", "e+"},
        {{"render", "@in.png", "@out.png", "--brightness", "-1"}, kExitUsage, "0 to 100", "e+"},
        {{"render", "@in.png", "@out.png", "--seed", "4294967296"}, kExitUsage, "'4294967296'", "e+"},
        // Counts and limits, in our words with the value as typed.
        {{"render", "@in.png", "--output-dir", "@.", "--jobs", "0"}, kExitUsage,
         "--jobs: expected a whole number from 1 to 1024, got '0'", "0.000"},
        {{"render", "@in.png", "--output-dir", "@.", "--jobs", "-1"}, kExitUsage, "1 to 1024, got '-1'", "0.000"},
        {{"render", "@in.png", "--output-dir", "@.", "--jobs", "abc"}, kExitUsage, "1 to 1024, got 'abc'", "0.000"},
        {{"render", "@in.png", "@out.png", "--max-pixels", "0"}, kExitUsage, "from 1 to 1099511627776, got '0'",
         "0.000"},
        {{"render", "@in.png", "@out.png", "--quality", "101"}, kExitUsage, "from 1 to 100, got '101'", "Value"},
        // What a terminal would act on is shown escaped, wherever the text
        // came from: an option's value, a file name, an unknown argument.
        {{"render", "@in.png", "@out.png", "--direction", "a\x1b]0;title\x07\nb"}, kExitUsage,
         "'a\\x1b]0;title\\x07\\nb'", "\x1b"},
        {{"render", "@in.png", "@out.png", "--kind", "\r\xc2\x9b" "2J\xff"}, kExitUsage, "'\\r\\u009b2J\\xff'", "\r"},
        {{"render", "@no\x1b[2J\n.png", "@out.png"}, kExitFailed, "no\\x1b[2J\\n.png: ", "\x1b"},
        {{"sample", "@out.png", "extra\x1b[2J"}, kExitUsage, "extra\\x1b[2J", "\x1b"},
        {{"render", "@in.png", "@out.png", "--bogus\x1b[2J"}, kExitUsage, "--bogus\\x1b[2J", "\x1b"},
        {{"render", "@in.png", "@out.png", "--rect", huge + "\x1b[2J"}, kExitUsage, "...'", "\x1b"},
        // Huge arguments are cut to their first 60 bytes.
        {{"render", "@in.png", "@out.png", "--brightness", huge}, kExitUsage, "...'", nullptr},
        {{"render", "@in.png", "@out.png", "--direction", huge}, kExitUsage, "...'", nullptr},
        {{"render", "@in.png", "@out.png", "--rect", huge}, kExitUsage, "...'", nullptr},
        {{"render", "@in.png", "@out.png", "--colors", huge}, kExitUsage, "...'", nullptr},
        {{"render", "@in.png", "@out.png", "--parms", huge}, kExitUsage, "...'", nullptr},
        {{"render", "@in.png", "@out.png", "--parms", "1 " + huge}, kExitFailed, "...'", nullptr},
        {{"render", "@in.png", "@out.png", huge}, kExitUsage, "...", nullptr},
        {{"sample", "--size", huge}, kExitUsage, "...'", nullptr},
        // File names too, keeping their end, where the file's own name is.
        {{"render", huge, "@out.png"}, kExitFailed, "cannot read ...7777", nullptr},
        {{"render", "@in.png", huge + ".png"}, kExitFailed, "cannot write ...7777", nullptr},
        {{"render", "@in.png", huge}, kExitUsage, "to write to '...7777", nullptr},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a.substr(0, 20) + " ";
        SCOPED_TRACE(line);
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.notSays) EXPECT_EQ(r.err.find(c.notSays), std::string::npos) << r.err;
        EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 400);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Escaped, ShowsWhatATerminalActsOnAsEscapes) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"plain name.png", "plain name.png"},
        {"C:\\pictures\\in.png", "C:\\pictures\\in.png"},  // backslashes kept
        {"caf\xc3\xa9 \xe6\x97\xa5.png", "caf\xc3\xa9 \xe6\x97\xa5.png"},  // UTF-8 kept
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"\x01\x7f", "\\x01\\x7f"},
        {"\xc2\x9b" "2J", "\\u009b2J"},              // CSI as a C1 control
        {"a\xe2\x80\xae" "b", "a\\u202eb"},              // right-to-left override
        {"a\xe2\x80\xa8" "b", "a\\u2028b"},              // line separator
        {"\xff\xc3", "\\xff\\xc3"},                   // not UTF-8, one cut short
        {"\xc0\x8a", "\\xc0\\x8a"},                   // an overlong newline
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},         // a surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(Escaped(c.text), c.shown) << c.text;
    // A name is cut to its last 60 bytes first, then escaped.
    const std::string longName = std::string(100, 'x') + "\x1b.png";
    EXPECT_EQ(ShortenedPath(longName), "..." + std::string(55, 'x') + "\\x1b.png");
    std::string newlines;
    for (int i = 0; i < 60; ++i) newlines += "\\n";
    EXPECT_EQ(Quote(std::string(70, '\n')), "'" + newlines + "...'");
}

// "/pictures/in.png" is a path from the root of the current drive on
// Windows, as it is a path on every other system: never an option.
std::string FromRoot(const std::string& path) {
    std::string p = path;
    if (p.size() > 1 && p[1] == ':') p.erase(0, 2);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

TEST_F(CliOptions, NamesAreFilesWhateverTheyStartWithOrTheirAlphabet) {
    struct Case {
        std::string input, output;
    };
    const Case cases[] = {
        {FromRoot(Path("in.png")), FromRoot(Path("slash.png"))},
        // Greek and Japanese: outside every single-byte ANSI code page.
        {Path("in.png"), Path(u8"\u03a9\u03bc\u03ad\u03b3\u03b1-\u65e5\u672c.png")},
        {Path(u8"\u03a9\u03bc\u03ad\u03b3\u03b1-\u65e5\u672c.png"), Path(u8"\u00e9t\u00e9-\u4e8c.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        const Result r = Run({"render", c.input, c.output, "-q", "--seed", "4"});
        ASSERT_EQ(r.code, kExitOk) << r.err;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(ReadFileBytes(c.output, &bytes, &error)) << error;
        Picture picture;
        EXPECT_TRUE(DecodePicture(bytes, &picture, &error)) << error;
        EXPECT_EQ(picture.width, 24);
        EXPECT_TRUE(fs::exists(fs::u8path(c.output)));
    }
}

#ifdef _WIN32
// The real program, started with a wide command line: its arguments reach
// it whole, not through the ANSI code page.
TEST_F(CliOptions, TheProgramTakesItsArgumentsFromTheWideCommandLine) {
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const fs::path program = fs::path(self).parent_path() / L"scrivelle.exe";
    ASSERT_TRUE(fs::exists(program));
    const std::wstring input = WideFromUtf8(Path("in.png"));
    const std::wstring output = WideFromUtf8(Path(u8"\u05e9\u05dc\u05d5\u05dd-\u0416.png"));
    std::wstring command = L"\"" + program.wstring() + L"\" render \"" + input + L"\" \"" + output +
                           L"\" -q --seed 4";
    EXPECT_EQ(RunChild(command), 0);
    EXPECT_TRUE(fs::exists(fs::path(output)));
}
#endif

}  // namespace
