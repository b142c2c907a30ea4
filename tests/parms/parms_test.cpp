// The host side's parameters against the module itself: the texts written at
// any scale read back, in the module, as the pixels they were written for;
// the reader takes the module's own texts and nothing else; the defaults and
// the stroke-length range are the module's; the range check gives each
// parameter's bounds with one message; and the direction table names each
// direction once, by the resource ids.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/parms/parms.h"
#include "host/refhost.h"

namespace {

class ParmsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(BindModule(&module, &error)) << error;
    }
    // The module's reading of `text` at `scale`, as values.
    ParmValues ModuleReads(const std::string& text, int32_t scale) {
        ParmValues v{};
        EXPECT_TRUE(ReadParmsText(ModuleReadsParms(module, text.c_str(), scale).c_str(), 1, &v)) << text;
        return v;
    }
    FxModule module;
};

TEST_F(ParmsTest, WrittenTextsReadBackInTheModuleAsTheirPixelsAtAnyScale) {
    const int32_t scales[] = {1, 2, 3, 7, 999, 1000, 1001, 1024, 2000, 65536, 1000000, INT32_MAX};
    const int32_t pixels[] = {0, 1, 2, 15, 20, 99, 100, 101};
    for (const int32_t scale : scales)
        for (const int32_t count : pixels) {
            SCOPED_TRACE("scale " + std::to_string(scale) + ", " + std::to_string(count) + " pixels");
            const ParmValues v{IDC_VERT, count, 60, -5};
            const std::string text = WriteParmsText(v, scale);
            ASSERT_FALSE(text.empty());
            const ParmValues back = ModuleReads(text, scale);
            EXPECT_EQ(back.direction, v.direction);
            EXPECT_EQ(back.pixels, v.pixels);
            EXPECT_EQ(back.brightness, v.brightness);
            EXPECT_EQ(back.seed, v.seed);
            // The host's own reading agrees with the module's.
            ParmValues ours{};
            ASSERT_TRUE(ReadParmsText(text.c_str(), scale, &ours));
            EXPECT_EQ(ours.pixels, count);
        }
}

TEST(ParmsText, IsTheModulesFormWithTheFewestDecimalsThatName) {
    struct Case {
        ParmValues values;
        int32_t scale;
        const char* text;
    };
    const Case cases[] = {
        {{IDC_DIAG_UP, 15, 50, 7}, 1, "0 15.000 50 7"},
        {{IDC_HORZ, 7, 80, 345}, 1, "2 7.000 80 345"},
        {{IDC_DIAG_DOWN, 15, 0, -1}, 2, "1 7.500 0 -1"},
        // 15 pixels at scale 2000: three decimals would say 0.008, 16 pixels.
        {{IDC_VERT, 15, 50, 7}, 2000, "3 0.0075 50 7"},
        {{IDC_VERT, 101, 100, INT32_MIN}, 1, "3 101.000 100 -2147483648"},
        // Values out of range are written as they are; the check refuses them.
        {{198, 15, 1000, 0}, 1, "-12 15.000 1000 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WriteParmsText(c.values, c.scale), c.text);
    }
    EXPECT_EQ(WriteParmsText({IDC_VERT, 15, 50, 7}, 0), "");
}

TEST(ParmsText, ReadsTheModulesTextsAndRefusesOthers) {
    struct Case {
        const char* text;
        int32_t scale;
        bool read;
        ParmValues values;
    };
    const Case cases[] = {
        {"0 15.000 50 7", 1, true, {IDC_DIAG_UP, 15, 50, 7}},
        {"3 7.500 100 -2147483648", 2, true, {IDC_VERT, 15, 100, INT32_MIN}},
        {"2 2.500 0 0", 1, true, {IDC_HORZ, 3, 0, 0}},    // half away from zero
        {"2 -2.500 0 0", 1, true, {IDC_HORZ, -3, 0, 0}},  // likewise below zero
        {"-12 0.000 1000 9", 1, true, {198, 0, 1000, 9}},
        {"2 7 80 345", 1, true, {IDC_HORZ, 7, 80, 345}},
        {"2 7.000 80", 1, false, {}},
        {"2 7.000 80 345 ", 1, false, {}},
        {" 2 7.000 80 345", 1, false, {}},
        {"2  7.000 80 345", 1, false, {}},
        {"2\t7.000 80 345", 1, false, {}},
        {"2 7,000 80 345", 1, false, {}},
        {"2 7. 80 345", 1, false, {}},
        {"2 1e3 80 345", 1, false, {}},
        {"2 0.0000000000000000075 80 345", 1, false, {}},  // a length word over 19 bytes
        {"2 7.000 80 2147483648", 1, false, {}},
        {"\"a b\" 15 50 0", 1, false, {}},
        {"", 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        ParmValues v{1, 2, 3, 4};
        ASSERT_EQ(ReadParmsText(c.text, c.scale, &v), c.read);
        const ParmValues want = c.read ? c.values : ParmValues{1, 2, 3, 4};
        EXPECT_EQ(v.direction, want.direction);
        EXPECT_EQ(v.pixels, want.pixels);
        EXPECT_EQ(v.brightness, want.brightness);
        EXPECT_EQ(v.seed, want.seed);
    }
    ParmValues v{};
    EXPECT_FALSE(ReadParmsText(nullptr, 1, &v));
}

TEST_F(ParmsTest, TheDefaultsAreTheModules) {
    ParmValues module{};
    ASSERT_TRUE(ReadParmsText(ModuleReadsParms(this->module, nullptr, 1).c_str(), 1, &module));
    const ParmValues ours = DefaultParmValues(module.seed);
    EXPECT_EQ(ours.direction, module.direction);
    EXPECT_EQ(ours.pixels, module.pixels);
    EXPECT_EQ(ours.brightness, module.brightness);
}

// One answer for every parameter's bounds: the field out of range first, its
// message, and for the stroke length the module's own answer to FXQuery.
TEST_F(ParmsTest, TheRangeCheckGivesEachParametersBoundsWithItsMessage) {
    struct Case {
        ParmValues values;
        int32_t fields;  // out of range
        const char* message;
    };
    const Case cases[] = {
        {{IDC_DIAG_UP, 15, 50, 7}, 0, ""},
        {{IDC_DIAG_UP, 1, 0, 7}, 0, ""},
        {{IDC_VERT, 100, 100, 7}, 0, ""},
        {{IDC_VERT + 1, 15, 50, 7}, kParmDirection,
         "Direction 4 is not one of 0 (rising), 1 (falling), 2 (horizontal) and 3 (vertical)"},
        {{IDC_DIAG_UP - 1, 15, 50, 7}, kParmDirection, "Direction -1 is not one of 0 (rising)"},
        {{IDC_HORZ, 0, 50, 7}, kParmLength, "Stroke length 0 is outside 1 to 100 pixels"},
        {{IDC_HORZ, 101, 50, 7}, kParmLength, "Stroke length 101 is outside 1 to 100 pixels"},
        {{IDC_HORZ, 15, -1, 7}, kParmBrightness, "Brightness -1 is outside 0 to 100"},
        {{IDC_HORZ, 15, 101, 7}, kParmBrightness, "Brightness 101 is outside 0 to 100"},
        {{IDC_HORZ, 15, 1000, 7}, kParmBrightness, "Brightness 1000 is outside 0 to 100"},
        // Several out: the first in the order direction, length, brightness.
        {{IDC_HORZ, 0, 1000, 7}, kParmLength | kParmBrightness, "Stroke length 0 is outside"},
        {{425, 0, -20, 7}, kParmDirection | kParmLength | kParmBrightness, "Direction 215 is not one of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const int32_t fields = ParmsOutOfRange(c.values);
        EXPECT_EQ(fields, c.fields);
        const int32_t first = FirstParmField(fields);
        const std::string message = first ? ParmProblem(first, c.values) : "";
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        if (c.fields & kParmDirection) continue;
        // FXQuery's test of the stroke length gives the same answer.
        const std::string text = WriteParmsText(c.values, 1);
        EXPECT_EQ(ModuleAcceptsParms(module, text.c_str(), 1), !(fields & kParmLength)) << text;
    }
}

TEST(Directions, EachHasOneEntryByItsResourceId) {
    std::set<int32_t> ids, places;
    std::set<std::string> names;
    for (int32_t i = 0; i < kDirectionCount; ++i) {
        const DirectionEntry& d = kDirections[i];
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.word, i);  // the table is in the order of word 0
        EXPECT_EQ(d.word, d.id - IDC_DIAG_UP);
        EXPECT_EQ(d.bitmap, d.id);  // one number names a direction everywhere
        ids.insert(d.id);
        places.insert(d.panelPlace);
        names.insert(d.name);
        EXPECT_EQ(DirectionById(d.id), &d);
        EXPECT_EQ(DirectionByWord(d.word), &d);
        EXPECT_EQ(DirectionByName(d.name), &d);
        EXPECT_EQ(DirectionByName(std::to_string(d.id)), &d);
        EXPECT_EQ(DirectionAtPlace(d.panelPlace), &d);
    }
    EXPECT_EQ(ids, (std::set<int32_t>{IDC_DIAG_UP, IDC_DIAG_DOWN, IDC_HORZ, IDC_VERT}));
    EXPECT_EQ(places, (std::set<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(DirectionById(kDefaultDirection)->name, std::string("rising"));
    for (const char* unknown : {"", "Rising", "214", "0", "rising "}) EXPECT_EQ(DirectionByName(unknown), nullptr);
    EXPECT_EQ(DirectionWordList(" or "), "0 (rising), 1 (falling), 2 (horizontal) or 3 (vertical)");
    EXPECT_EQ(DirectionNameList(), "rising, falling, horizontal, vertical");
}

TEST(LengthPixels, RoundsAsTheModuleAndKeepsRefusedLengthsJustOutside) {
    struct Case {
        double units;
        int32_t scale;
        int32_t pixels;
    };
    const Case cases[] = {
        {15, 1, 15}, {2.5, 1, 3}, {2.49, 1, 2}, {7.5, 2, 15}, {0.0075, 2000, 15},
        {0.4, 1, 0}, {-3, 1, 0}, {100.4, 1, 100}, {100.5, 1, 101}, {1e300, 1, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " at " + std::to_string(c.scale));
        EXPECT_EQ(LengthPixels(c.units, c.scale), c.pixels);
    }
}

}  // namespace
