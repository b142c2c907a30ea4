// The four direction bitmaps, as the module carries them and as this test
// program (which links the same resources) does.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/panel/canvas.h"

namespace {

using paneltest::Canvas;

// Checks the four arrow bitmaps twice, once from scrivelle.dll and once from the resources linked
// into this test program. The table kPictures describes each bitmap by its id, a bounding box and
// sample pixels, and the fixture picks the module that both tests read from. One test inspects the
// stored bitmap header, the other draws the bitmap on a 32 by 32 canvas and examines every pixel.
// The three colours below are the full set a pixel may have.
const COLORREF kBack = RGB(0xC0, 0xC0, 0xC0);
const COLORREF kArrow = RGB(0, 0, 0);
const COLORREF kEdge = RGB(0x80, 0x80, 0x80);

struct Picture {
    int id;
    RECT box;                    // every arrow pixel lies inside (right and bottom outside)
    std::vector<POINT> black;    // pixels that must be black
    std::vector<POINT> back;     // pixels that must be background
    bool edges;                  // has middle-gray edge pixels
};

// Both ends are included, so Row(15, 11, 20) gives ten points, (11, 15) to (20, 15). Column counts
// the same way.
std::vector<POINT> Row(int y, int from, int to) {
    std::vector<POINT> points;
    for (int x = from; x <= to; ++x) points.push_back({x, y});
    return points;
}

std::vector<POINT> Column(int x, int from, int to) {
    std::vector<POINT> points;
    for (int y = from; y <= to; ++y) points.push_back({x, y});
    return points;
}

std::vector<POINT> Cat(std::vector<std::vector<POINT>> parts) {
    std::vector<POINT> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// PtInRect leaves out the right and bottom edges, so the box {11, 13, 21, 18} admits columns 11 to
// 20 and rows 13 to 17.
const Picture kPictures[] = {
    // Horizontal: shaft on row 15 from column 11 to 20, heads on rows 13 to 17.
    {IDC_HORZ, {11, 13, 21, 18}, Cat({Row(15, 11, 20), Column(13, 13, 17), Column(18, 13, 17)}),
     {{10, 15}, {21, 15}, {11, 14}, {20, 16}, {15, 14}, {15, 16}}, false},
    // Vertical: the same turned.
    {IDC_VERT, {13, 11, 18, 21}, Cat({Column(15, 11, 20), Row(13, 13, 17), Row(18, 13, 17)}),
     {{15, 10}, {15, 21}, {14, 11}, {16, 20}, {14, 15}, {16, 15}}, false},
    // Rising like a slash, within columns and rows 12 to 19.
    {IDC_DIAG_UP, {12, 12, 20, 20}, {{12, 19}, {19, 12}, {15, 16}, {16, 15}},
     {{12, 12}, {19, 19}, {13, 13}}, true},
    // Falling like a backslash.
    {IDC_DIAG_DOWN, {12, 12, 20, 20}, {{12, 12}, {19, 19}, {15, 15}, {16, 16}},
     {{12, 19}, {19, 12}, {16, 13}}, true},
};

class Bitmaps : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The parameter chooses the module: true loads the DLL, false takes the running program.
        // Only the loaded DLL is kept in dll, which is how TearDown knows whether there is a
        // reference to give back.
        if (GetParam()) {
            dll = LoadLibraryA("scrivelle.dll");
            ASSERT_NE(dll, nullptr);
            module = dll;
        } else {
            module = GetModuleHandleA(nullptr);
        }
    }
    void TearDown() override {
        if (dll) FreeLibrary(dll);
    }
    HMODULE dll = nullptr;
    HMODULE module = nullptr;
};

TEST_P(Bitmaps, SixteenColours32By32) {
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.id);
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(p.id), MAKEINTRESOURCEA(2));  // RT_BITMAP
        ASSERT_NE(found, nullptr);
        // A bitmap resource is stored without a file header, so its data begins directly with the
        // BITMAPINFOHEADER.
        const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, found)));
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->biWidth, 32);
        EXPECT_EQ(header->biHeight, 32);
        EXPECT_EQ(header->biBitCount, 4);
        EXPECT_EQ(header->biCompression, DWORD(BI_RGB));
    }
}

TEST_P(Bitmaps, ArrowsWhereTheButtonsShowThem) {
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.id);
        HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(p.id));
        ASSERT_NE(bitmap, nullptr);
        Canvas canvas(32, 32);
        HDC memory = CreateCompatibleDC(canvas.dc());
        HGDIOBJ old = SelectObject(memory, bitmap);
        // Blitting to the 32-bit canvas turns the palette indexes into plain colours that can be
        // compared.
        BitBlt(canvas.dc(), 0, 0, 32, 32, memory, 0, 0, SRCCOPY);
        // The bitmap has to leave the memory dc before it is deleted, because GDI does not delete
        // a bitmap that is still selected.
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(bitmap);

        int edges = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const COLORREF c = canvas.At(x, y);
                const POINT at = {x, y};
                ASSERT_TRUE(c == kBack || c == kArrow || c == kEdge) << x << "," << y;
                if (c != kBack) EXPECT_TRUE(PtInRect(&p.box, at)) << "stray pixel " << x << "," << y;
                // The comparison adds 1 for a gray edge pixel and 0 otherwise.
                edges += c == kEdge;
            }
        }
        for (POINT b : p.black) EXPECT_EQ(canvas.At(b.x, b.y), kArrow) << b.x << "," << b.y;
        for (POINT b : p.back) EXPECT_EQ(canvas.At(b.x, b.y), kBack) << b.x << "," << b.y;
        // Works in both directions: the diagonals must have at least one gray pixel, the straight
        // arrows none.
        EXPECT_EQ(edges > 0, p.edges);
    }
}

INSTANTIATE_TEST_SUITE_P(InTheDllAndThisProgram, Bitmaps, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Dll" : "Program");
                         });

}  // namespace
