// The parameter text: the word scanner, the reader and FXGetParms.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/frame/kvxframe.h"
#include "interface/blocks.h"
#include "interface/fxapi.h"
#include "interface/module.h"
#include "interface/parms.h"
#include "resources/resource.h"

namespace {

// Checks the parameter text in both directions, along with the helpers beneath it. ReadParms
// splits a text into direction, length, brightness and seed words through the Scan functions, and
// FXGetParms writes a block back as the same four words. Scanning depends on the shared
// g_codePage, so the fixture that switches it to a double-byte page must put the single-byte page
// back. Blocks made by ReadParms or FXGetParms belong to the caller and are released with
// BlockFree.
struct ReadCase {
    // Becomes part of the generated test name, so it must be unique in the list and hold only
    // letters and digits.
    const char* name;
    const char* text;
    int32_t scale;
    // These are the values expected in the block: direction is 210 plus word 0, and length is
    // already scaled and rounded.
    int32_t direction, length, brightness;
    uint32_t seed;
};

// GoogleTest finds this by argument type and uses it to show a failing case as its text instead of
// as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParmsReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ParmsReader, FillsTheBlockFromTheText) {
    const ReadCase& c = GetParam();
    // With a null block argument the reader allocates one, so the test has to free it.
    PenParms* block = ReadParms(c.text, nullptr, c.scale);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->direction, c.direction);
    EXPECT_EQ(block->strokeLength, c.length);
    EXPECT_EQ(block->brightness, c.brightness);
    EXPECT_EQ(block->seed, c.seed);
    BlockFree(block);
}

// Some results follow from digits being gathered across other characters: "2\t15" is one word read
// as 215, giving 425, and "1-2" is read as -12, giving 198. Integers wrap at 32 bits, so
// 4294967297 becomes 1, and 2147483647 + 210 becomes 0x800000D1. Lengths saturate instead. The
// long length word keeps its first 19 bytes, sixteen zeros and then 123.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParmsReader,
    ::testing::Values(
        // Word 0 exists and is empty; the missing words give 0.
        ReadCase{"Empty", "", 1, 210, 0, 0, 0},
        ReadCase{"AllWords", "2 7.000 80 345", 1, 212, 7, 80, 345},
        ReadCase{"HalfRoundsUp", "0 2.5 50 1", 1, 210, 3, 50, 1},
        ReadCase{"ScaledLength", "0 2.5 50 1", 2, 210, 5, 50, 1},
        ReadCase{"NegativeHalfRoundsAway", "0 -2.5 50 1", 1, 210, -3, 50, 1},
        ReadCase{"NegativeBrightnessKept", "0 15 -20 0", 1, 210, 15, -20, 0},
        ReadCase{"MinusInsideAWord", "1-2 15 50 0", 1, 198, 15, 50, 0},
        ReadCase{"QuotedWordHoldsSpaces", "\"a b\" 15 50 0", 1, 210, 15, 50, 0},
        ReadCase{"TabDoesNotSplit", "2\t15 50 0", 1, 425, 50, 0, 0},
        ReadCase{"LeadingBlanks", "  \t3 4 5 6", 1, 213, 4, 5, 6},
        ReadCase{"NegativeSeed", "0 15 50 -1", 1, 210, 15, 50, 0xFFFFFFFFu},
        // 32-bit wrap, never undefined behaviour.
        ReadCase{"IntegerWraps", "0 15 4294967297 2147483648", 1, 210, 15, 1, 0x80000000u},
        ReadCase{"DirectionWraps", "2147483647 1 1 1", 1, static_cast<int32_t>(0x800000D1u), 1, 1, 1},
        // A length word longer than 19 bytes is cut, not overflowed.
        ReadCase{"LongLengthWordIsCut", "0 000000000000000012345 50 1", 1, 210, 123, 50, 1},
        // Lengths beyond 32 bits saturate.
        ReadCase{"HugeLengthSaturates", "0 9999999999999 50 1", 1, 210, INT32_MAX, 50, 1},
        ReadCase{"HugeNegativeLengthSaturates", "0 -9999999999999 50 1", 1, 210, INT32_MIN, 50, 1}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ParmsReaderDefaults, NullTextGivesDefaultsAndTheClockAsSeed) {
    const auto before = static_cast<uint32_t>(std::time(nullptr));
    PenParms* block = ReadParms(nullptr, nullptr, 1);
    const auto after = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->direction, IDC_DIAG_UP);
    EXPECT_EQ(block->strokeLength, 15);
    EXPECT_EQ(block->brightness, 50);
    EXPECT_GE(block->seed, before);
    EXPECT_LE(block->seed, after);
    BlockFree(block);
}

TEST(ParmsReaderDefaults, FillsAGivenBlockInPlace) {
    PenParms block{};
    // A caller's block is filled and returned as it is, so nothing is allocated and nothing must
    // be freed.
    EXPECT_EQ(ReadParms("3 9 70 5", &block, 1), &block);
    EXPECT_EQ(block.direction, IDC_VERT);
    EXPECT_EQ(block.strokeLength, 9);
}

TEST(WordScanner, FoundFlagTellsWhetherTheWordExists) {
    int found = -1;
    EXPECT_EQ(ScanIntegerWord("7 8", 1, &found), 8);
    EXPECT_EQ(found, 1);
    // A missing word and a word without digits both read as 0; the flag is what tells them apart.
    EXPECT_EQ(ScanIntegerWord("7 8", 2, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(ScanDecimalWord("1.25 x", 0, &found), 1.25);
    EXPECT_EQ(found, 1);
    found = -1;
    EXPECT_EQ(ScanIntegerWord(nullptr, 0, &found), 0);
    EXPECT_EQ(found, -1) << "a null text leaves the flag untouched";
}

TEST(WordScanner, WordPositions) {
    const char* text = "a  \"b c\"  d";
    // A run of spaces counts as one separator, and spaces inside quotes do not separate. The words
    // therefore start at offsets 0, 3 and 10.
    EXPECT_EQ(ScanWord(text, 0), text);
    EXPECT_EQ(ScanWord(text, 1), text + 3) << "a quoted word starts at its quote";
    EXPECT_EQ(ScanWord(text, 2), text + 10);
    EXPECT_EQ(ScanWord(text, 3), nullptr);
    // The open quote takes in everything up to the end of the text, so there is no word 1.
    EXPECT_EQ(ScanWord("\"unclosed quote 5", 1), nullptr);
    EXPECT_EQ(ScanWord("trailing ", 1), std::strchr("trailing ", '\0'))
        << "a space before the end makes an empty word";
}

TEST(WordScanner, LengthWordRoundsHalfAwayFromZero) {
    EXPECT_EQ(ScanLengthWord("0 2.5", 1, 1), 3.0);
    EXPECT_EQ(ScanLengthWord("0 -2.5", 1, 1), -3.0);
    EXPECT_EQ(ScanLengthWord("0 2.49", 1, 1), 2.0);
    EXPECT_EQ(ScanLengthWord("0 0.4", 1, 1), 0.0);
    // Scaling comes before rounding: 1.25 * 2 = 2.5 gives 3, whereas rounding first would give 2.
    EXPECT_EQ(ScanLengthWord("0 1.25", 2, 1), 3.0);
}

#ifndef _WIN32
// The native layer can play a double-byte code page; the scanner must then
// step over two-byte characters whole.
class DoubleByteScanner : public ::testing::Test {
protected:
    void SetUp() override { Use(932); }
    // The page is process-wide state, so leaving it switched would change how later tests split
    // their texts.
    void TearDown() override { Use(1252); }
    static void Use(UINT page) {
        ASSERT_TRUE(platform::SetAnsiCodePage(page));
        // The scanner works from the description stored in g_codePage, so changing the page has no
        // effect on it until this is filled again.
        CodePageInfoInit(&g_codePage);
    }
    // The text in a buffer of exactly its size, so that any read past the NUL
    // is caught by the address sanitizer.
    static std::vector<char> Exact(const char* text) {
        return std::vector<char>(text, text + std::strlen(text) + 1);
    }
};

TEST_F(DoubleByteScanner, CodePageInfoDescribesTheLeadBytes) {
    EXPECT_EQ(g_codePage.isMultiByte, 1u);
    EXPECT_EQ(g_codePage.maxCharSize, 2u);
    // The ranges are stored as pairs of first and last lead byte, and a zero in the place of a
    // first byte ends the list.
    EXPECT_EQ(g_codePage.leadByteRanges[0], 0x81);
    EXPECT_EQ(g_codePage.leadByteRanges[1], 0x9F);
    EXPECT_EQ(g_codePage.leadByteRanges[2], 0xE0);
    EXPECT_EQ(g_codePage.leadByteRanges[4], 0);
}

TEST_F(DoubleByteScanner, TrailByteIsNeitherSeparatorNorDigit) {
    // 0x81 0x20 is one character: the space inside it separates nothing.
    auto text = Exact("\x81 3 9");
    EXPECT_EQ(ScanIntegerWord(text.data(), 0), 0) << "a two-byte character ends the number";
    // Word 0 is the two-byte character together with the 3 after it, so 9 is word 1.
    EXPECT_EQ(ScanIntegerWord(text.data(), 1), 9);
    EXPECT_EQ(ScanWord(text.data(), 2), nullptr);
    // 0x82 0x31 holds the byte of '1' as its trail: it is not a digit.
    auto digits = Exact("5\x82\x31");
    EXPECT_EQ(ScanIntegerWord(digits.data(), 0), 5);

    // The same bytes now hold a one-byte character, a real space, 3 and 9, which moves 3 to word
    // 1.
    Use(1252);
    EXPECT_EQ(ScanIntegerWord(text.data(), 1), 3) << "single-byte page: three words";
}

TEST_F(DoubleByteScanner, LeadByteBeforeTheEndNeverStepsPastIt) {
    // The lead byte is followed directly by the NUL. Stepping two bytes would jump over the
    // terminator and read outside the buffer, so the scanner has to stop there.
    auto text = Exact("5 \x81");
    EXPECT_EQ(ScanIntegerWord(text.data(), 0), 5);
    EXPECT_EQ(ScanDecimalWord(text.data(), 1), 0.0);
    EXPECT_EQ(ScanWord(text.data(), 2), nullptr);
    auto quoted = Exact("\"\x81");
    EXPECT_EQ(ScanWord(quoted.data(), 1), nullptr);
}

TEST_F(DoubleByteScanner, LongWordIsCutBeforeASplitCharacter) {
    // 18 digits, then a two-byte character that would not fit whole.
    auto text = Exact("0 123456789012345678\x81\x40 1");
    // The limit is 19 bytes and the character would need bytes 19 and 20, so the word is cut after
    // its 18 digits.
    EXPECT_EQ(ScanDecimalWord(text.data(), 1), 123456789012345678.0);
}

TEST(CodePage, FailedQueryMeansNoTwoByteCharacters) {
    ASSERT_TRUE(platform::SetAnsiCodePage(0));
    CodePageInfo info;
    // Filling the structure with a nonzero pattern first proves that the zeros checked below were
    // written by the call.
    std::memset(&info, 0xAA, sizeof info);
    CodePageInfoInit(&info);
    EXPECT_EQ(info.leadByteRanges[0], 0);
    EXPECT_EQ(info.isMultiByte, 0u);
    // Only the local info was filled, so g_codePage needs no refresh, but the page itself must be
    // restored.
    ASSERT_TRUE(platform::SetAnsiCodePage(1252));
}

TEST(ParmsMemory, ReaderReportsAFailedAllocation) {
    platform::FailGlobalAllocs(1);
    EXPECT_EQ(ReadParms("0 1 2 3", nullptr, 1), nullptr);
    // Allocation is set back to normal here so that later tests can get their blocks.
    platform::FailGlobalAllocs(0);
}
#endif

// FXGetParms loads its format from the module's string table.
class GetParms : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        g_moduleInstance = GetModuleHandleA(nullptr);
#endif
        parms = ReadParms("1 15 50 1234", nullptr, 1);
        ASSERT_NE(parms, nullptr);
        std::memset(&record, 0, sizeof record);
        record.parms = parms;
        record.unitsScale = 1;
    }
    // The block is freed through the fixture's own pointer, so a test may clear record.parms
    // without leaking it.
    void TearDown() override { BlockFree(parms); }
    std::string Text() {
        char* text = FXGetParms(&record);
        if (!text) return "(null)";
        // The returned text is a block owned by the caller, so it is copied before being freed.
        std::string copy = text;
        BlockFree(text);
        return copy;
    }
    FXParmsRec record;
    PenParms* parms = nullptr;
};

TEST_F(GetParms, WritesTheFourWords) {
    // Writing reverses the reader: 210 is taken off the direction, so 211 gives 1, and the length
    // is divided by the scale, so 15 at scale 2 gives 7.500.
    EXPECT_EQ(Text(), "1 15.000 50 1234");
    record.unitsScale = 2;
    EXPECT_EQ(Text(), "1 7.500 50 1234");
    record.unitsScale = 0;
    EXPECT_EQ(Text(), "1 0.000 50 1234") << "a zero scale writes the length as 0";
    parms->seed = 0xFFFFFFFEu;
    parms->direction = 198;
    parms->brightness = -20;
    record.unitsScale = 1;
    // Direction 198 - 210 gives -12, and the unsigned seed 0xFFFFFFFE is written as the signed
    // number -2.
    EXPECT_EQ(Text(), "-12 15.000 -20 -2");
}

TEST_F(GetParms, TextReadsBackToTheSameParameters) {
    parms->direction = IDC_HORZ;
    parms->strokeLength = 7;
    parms->brightness = 80;
    parms->seed = 345;
    // Three decimals lose a little, and the rounding on reading restores it: 7 / 3 is written as
    // 2.333, and 2.333 * 3 = 6.999 rounds to 7.
    for (int32_t scale : {1, 2, 3, 7}) {
        record.unitsScale = scale;
        const std::string text = Text();
        PenParms back{};
        ReadParms(text.c_str(), &back, scale);
        EXPECT_EQ(back.direction, IDC_HORZ) << text;
        EXPECT_EQ(back.strokeLength, 7) << text << " scale " << scale;
        EXPECT_EQ(back.brightness, 80) << text;
        EXPECT_EQ(back.seed, 345u) << text;
    }
}

TEST_F(GetParms, NoBlockGivesNoText) {
    record.parms = nullptr;
    EXPECT_EQ(FXGetParms(&record), nullptr);
}

#ifndef _WIN32
TEST_F(GetParms, NoMemoryGivesNoText) {
    platform::FailGlobalAllocs(1);
    EXPECT_EQ(FXGetParms(&record), nullptr);
    platform::FailGlobalAllocs(0);
}
#endif

TEST(ModuleBlocks, RoundUpToTheNextMultipleOf16) {
    // The size is always raised past the request, even when that is already a multiple: 0 and 15
    // give 16, 16 gives 32, and 1296 gives 1312.
    for (uint32_t request : {0u, 1u, 15u, 16u, 17u, 1296u}) {
        void* block = BlockAlloc(request);
        ASSERT_NE(block, nullptr);
        HGLOBAL handle = GlobalHandle(block);
        ASSERT_NE(handle, nullptr);
        // A movable block's handle differs from its address, so the handle has to be looked up
        // from the pointer before its size can be asked for.
        EXPECT_NE(handle, static_cast<HGLOBAL>(block)) << "a movable block";
        EXPECT_EQ(GlobalSize(handle), (request + 16) / 16 * 16) << request;
        BlockFree(block);
    }
    BlockFree(nullptr);
}

// The frame library's fixed-point text, as the parameter text uses it.
TEST(FixedPointText, WritesThreeDecimalsAndReadsThemBack) {
    struct Case {
        double value;
        const char* text;
    };
    // A negative value that rounds to zero loses its sign, 0.0005 rounds up to 0.001, and 1e30,
    // too large to be written, comes out as 0.000.
    const Case cases[] = {{15.0, "15.000"}, {7.5, "7.500"},   {0.0, "0.000"},
                          {-0.0004, "0.000"}, {-2.25, "-2.250"}, {0.0005, "0.001"},
                          {2147483647.0, "2147483647.000"}, {1e30, "0.000"}};
    for (const Case& c : cases) {
        // The longest text here, 2147483647.000, takes 14 characters and a NUL.
        char buffer[20];
        EXPECT_STREQ(FixedAscii(c.value, buffer, 3), c.text) << c.value;
    }
    EXPECT_EQ(AsciiFixed("15.000"), 15.0);
    EXPECT_EQ(AsciiFixed("-2.250"), -2.25);
    // Reading stops at the first character that cannot continue the number, and a text with no
    // leading number gives 0.
    EXPECT_EQ(AsciiFixed("12abc"), 12.0);
    EXPECT_EQ(AsciiFixed("abc"), 0.0);
    EXPECT_EQ(AsciiFixed(".5"), 0.5);
    // The comparison is exact, so the reader must produce the same double as the compiler does for
    // the literal 0.1.
    EXPECT_EQ(AsciiFixed("0.1"), 0.1);
    EXPECT_EQ(AsciiFixed(""), 0.0);
}

}  // namespace
