// The font part of a dialog template, patched on byte-level templates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "panel/dlgtemplate.h"
#include "platform/win32.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutUnit(Bytes* b, uint16_t unit) {
    b->push_back(static_cast<uint8_t>(unit & 0xFF));
    b->push_back(static_cast<uint8_t>(unit >> 8));
}
void PutText(Bytes* b, const char* text) {
    for (const char* c = text; *c; ++c) PutUnit(b, static_cast<uint8_t>(*c));
    PutUnit(b, 0);
}
void Align4(Bytes* b) {
    while (b->size() % 4) b->push_back(0xEE);  // padding that no one reads
}

// A template in the standard layout: header, menu ordinal, class string,
// title, an optional font part, then `items` item templates of 20 bytes,
// each with a distinct pattern so that a move shows.
struct Layout {
    Bytes bytes;
    size_t itemsAt = 0;
};
Layout MakeTemplate(const char* face, int items) {
    Layout t;
    Bytes& b = t.bytes;
    const uint32_t style = 0x54000000u | (face ? kTemplateSetFont : 0u);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(style >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(0);
    PutUnit(&b, static_cast<uint16_t>(items));
    PutUnit(&b, 0);
    PutUnit(&b, 0);
    PutUnit(&b, 106);
    PutUnit(&b, 130);
    PutUnit(&b, 0xFFFF);  // menu by ordinal
    PutUnit(&b, 7);
    PutText(&b, "cls");   // class by name
    PutText(&b, "T");     // title
    if (face) {
        PutUnit(&b, 8);
        PutText(&b, face);
    }
    Align4(&b);
    t.itemsAt = b.size();
    for (int i = 0; i < items; ++i)
        for (int k = 0; k < 20; ++k) b.push_back(static_cast<uint8_t>(0x10 * (i + 1) + k));
    return t;
}

// Where the font part starts in every template of MakeTemplate.
constexpr size_t kFontAt = 18 + 4 + 8 + 4;

std::u16string FaceAt(const Bytes& b, size_t at) {
    std::u16string face;
    for (;; at += 2) {
        const char16_t unit = static_cast<char16_t>(b[at] | (b[at + 1] << 8));
        if (!unit) return face;
        face += unit;
    }
}

struct FontCase {
    const char* name;
    const char* oldFace;  // null: no font part
    int items;
    const char* newFace;
    uint16_t points;
};

class TemplateFont : public ::testing::TestWithParam<FontCase> {};

// The new font part is written after the title, the items follow it at the
// next 4-byte boundary unchanged, and the block's bytes past the moved items
// are never touched.
TEST_P(TemplateFont, WritesTheFontPartAndMovesTheItems) {
    const FontCase& c = GetParam();
    const Layout t = MakeTemplate(c.oldFace, c.items);
    const DWORD size = static_cast<DWORD>(t.bytes.size());
    const DWORD blockSize = size + kTemplateFontGrowth;
    Bytes block(blockSize + 16, 0xA5);  // 16 guard bytes past the block
    std::copy(t.bytes.begin(), t.bytes.end(), block.begin());

    ASSERT_TRUE(SetTemplateFont(block.data(), size, blockSize, c.newFace, c.points));

    EXPECT_TRUE(block[0] & kTemplateSetFont);
    EXPECT_EQ(std::memcmp(block.data() + 1, t.bytes.data() + 1, kFontAt - 1), 0)
        << "header, menu, class and title stay";
    EXPECT_EQ(block[kFontAt] | (block[kFontAt + 1] << 8), c.points);
    const std::string ascii = c.newFace;
    EXPECT_EQ(FaceAt(block, kFontAt + 2), std::u16string(ascii.begin(), ascii.end()));
    const size_t fontEnd = kFontAt + 2 + 2 * (ascii.size() + 1);
    const size_t itemsAt = c.items ? (fontEnd + 3) / 4 * 4 : t.itemsAt;
    const size_t itemBytes = t.bytes.size() - t.itemsAt;
    EXPECT_EQ(Bytes(block.begin() + static_cast<long>(itemsAt),
                    block.begin() + static_cast<long>(itemsAt + itemBytes)),
              Bytes(t.bytes.begin() + static_cast<long>(t.itemsAt), t.bytes.end()));
    // Freed bytes at the end keep what they had; the rest of the block and
    // the guard stay as they were.
    for (size_t i = std::max(fontEnd, itemsAt + itemBytes); i < block.size(); ++i) {
        const uint8_t was = i < t.bytes.size() ? t.bytes[i] : 0xA5;
        ASSERT_EQ(block[i], was) << "byte " << i;
    }
}

const char k31[] = "abcdefghijklmnopqrstuvwxyzABCDE";

INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateFont,
    ::testing::Values(
        FontCase{"ShorterFaceMovesItemsTowardsTheHeader", "OrlavendFontPlaceHolder!", 3, "Arial", 10},
        FontCase{"LongerFaceMovesItemsAway", "Ab", 2, "MS Sans Serif", 8},
        FontCase{"NoFontPartGetsOneAfterTheTitle", nullptr, 2, "Tahoma", 8},
        FontCase{"NoFontPartAndLongestFace", nullptr, 1, k31, 9},
        FontCase{"NoItemsNothingMoved", "OrlavendFontPlaceHolder!", 0, "Arial", 10},
        FontCase{"SameLengthNothingMoved", "Tahoma", 2, "Arimo!", 12}),
    [](const ::testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

TEST(TemplateFontPart, ThirtyOneCharactersMakeSixtySixBytes) {
    const Layout t = MakeTemplate(nullptr, 1);
    Bytes block(t.bytes.size() + kTemplateFontGrowth, 0);
    std::copy(t.bytes.begin(), t.bytes.end(), block.begin());
    ASSERT_TRUE(SetTemplateFont(block.data(), static_cast<DWORD>(t.bytes.size()),
                                static_cast<DWORD>(block.size()), k31, 8));
    // 2 bytes of size, 32 units of face with its NUL: the items start at the
    // first 4-byte boundary after 66 bytes.
    EXPECT_EQ(kLongestFontPart, 66u);
    EXPECT_EQ(block[kFontAt + 2 + 2 * 31], 0);
    EXPECT_EQ(block[kFontAt + 2 + 2 * 31 + 1], 0);
    const size_t itemsAt = (kFontAt + 66 + 3) / 4 * 4;
    EXPECT_EQ(block[itemsAt], 0x10);
}

// Refusals leave every byte as it was.
TEST(TemplateFontPart, RefusesWhatItCannotWriteSafely) {
    const Layout t = MakeTemplate("Ab", 2);
    const DWORD size = static_cast<DWORD>(t.bytes.size());
    const std::string tooLong(40, 'x');  // 41 units with the NUL
    struct Refusal {
        const char* what;
        const char* face;
        DWORD resourceSize;
        DWORD blockSize;
    } refusals[] = {
        {"a face of more than 32 units", tooLong.c_str(), size, size + kTemplateFontGrowth},
        {"a block too small for the moved items", "Tahoma Bold Condensed", size, size + 8},
        {"a header cut short", "Arial", 16, size + kTemplateFontGrowth},
        {"a title running past the resource", "Arial", kFontAt - 2, size + kTemplateFontGrowth},
    };
    for (const Refusal& r : refusals) {
        Bytes block(size + kTemplateFontGrowth, 0x5A);
        std::copy(t.bytes.begin(), t.bytes.end(), block.begin());
        const Bytes before = block;
        EXPECT_FALSE(SetTemplateFont(block.data(), r.resourceSize, r.blockSize, r.face, 9)) << r.what;
        EXPECT_EQ(block, before) << r.what;
    }
}

TEST(TemplateFontChoice, HostFaceIsCutAtItsFieldAndKeptWhole) {
    char face[32];
    uint16_t points = 0;
    ChooseTemplateFont("Tahoma", 8, face, &points);
    EXPECT_STREQ(face, "Tahoma");
    EXPECT_EQ(points, 8);
    // A field without its NUL is read no further than 31 bytes.
    char field[40];
    std::memset(field, 'q', sizeof field);
    ChooseTemplateFont(field, 11, face, &points);
    EXPECT_EQ(std::string(face), std::string(31, 'q'));
    EXPECT_EQ(points, 11);
}

#ifndef _WIN32
// The native layer's double-byte system: Shift-JIS and SM_DBCSENABLED.
class DoubleByteSystem : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::SetAnsiCodePage(932)); }
    void TearDown() override { platform::SetAnsiCodePage(1252); }
};

TEST_F(DoubleByteSystem, UsesTheFixedNinePointFace) {
    char face[32];
    uint16_t points = 0;
    ChooseTemplateFont("Tahoma", 8, face, &points);
    EXPECT_STREQ(face, kDoubleByteFace);
    EXPECT_EQ(points, 9);

    const Layout t = MakeTemplate("OrlavendFontPlaceHolder!", 1);
    Bytes block(t.bytes.size() + kTemplateFontGrowth, 0);
    std::copy(t.bytes.begin(), t.bytes.end(), block.begin());
    ASSERT_TRUE(SetTemplateFont(block.data(), static_cast<DWORD>(t.bytes.size()),
                                static_cast<DWORD>(block.size()), face, points));
    EXPECT_EQ(block[kFontAt], 9);
    // MS Gothic in full-width letters and katakana.
    EXPECT_EQ(FaceAt(block, kFontAt + 2), u"\uFF2D\uFF33 \u30B4\u30B7\u30C3\u30AF");
    const size_t itemsAt = (kFontAt + 2 + 2 * 8 + 3) / 4 * 4;
    EXPECT_EQ(block[itemsAt], 0x10);
}
#endif

}  // namespace
