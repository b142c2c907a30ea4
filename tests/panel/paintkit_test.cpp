// The painting kit, pixel by pixel on a 32-bit memory dc.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "panel/paintkit.h"
#include "tests/panel/canvas.h"
#include "tests/panel/gui_count.h"
#include "tests/panel/parent_window.h"

namespace {

using paneltest::Canvas;
using paneltest::DcState;
using paneltest::Joined;
using paneltest::OwnDcState;
using paneltest::ParentWindow;

// Checks the button painting functions by running them on small in-memory canvases and comparing
// the result with expected pictures. A legend maps each colour to a letter, so a canvas can be
// compared as rows of text. Expected system colours are read at run time, and the legends work
// only while the colours they name differ. Besides pixels, the tests compare GDI object counts
// before and after calls to find leaks, and snapshots of the dc's state to find settings left
// changed. Tests of control backgrounds use a parent window that records the colour messages it
// receives and replies with a value set by the test. The global kit is used without being created
// here, so it must be ready before the first test body runs.
COLORREF Sys(int index) { return GetSysColor(index); }

// Reads the colour back from the GDI object itself. The struct is zeroed first, so a handle that
// cannot be read gives 0, which is black.
COLORREF BrushColour(HGDIOBJ brush) {
    LOGBRUSH lb = {};
    GetObjectA(brush, sizeof lb, &lb);
    return lb.lbColor;
}

TEST(PaintKit, MadeAtLoadFromTheSystemColours) {
    const ButtonPaintKit& kit = g_buttonPaintKit;
    struct Member {
        const char* name;
        HGDIOBJ object;
        DWORD type;
        int colour;  // system colour index; -1: the checker pattern
    };
    // One row for each of the eight objects in the kit, four brushes and four pens. Index -1 marks
    // the brush that has no single colour to compare.
    const Member members[] = {
        {"faceBrush", kit.faceBrush, OBJ_BRUSH, COLOR_BTNFACE},
        {"shadowBrush", kit.shadowBrush, OBJ_BRUSH, COLOR_BTNSHADOW},
        {"highlightBrush", kit.highlightBrush, OBJ_BRUSH, COLOR_BTNHIGHLIGHT},
        {"checkerBrush", kit.checkerBrush, OBJ_BRUSH, -1},
        {"facePen", kit.facePen, OBJ_PEN, COLOR_BTNFACE},
        {"shadowPen", kit.shadowPen, OBJ_PEN, COLOR_BTNSHADOW},
        {"highlightPen", kit.highlightPen, OBJ_PEN, COLOR_BTNHIGHLIGHT},
        {"framePen", kit.framePen, OBJ_PEN, COLOR_WINDOWFRAME},
    };
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        // GetObjectType returns 0 for an invalid handle, so this also catches an object that was
        // never made. It is an assertion because the reads below choose LOGPEN or LOGBRUSH by this
        // type.
        ASSERT_EQ(GetObjectType(m.object), m.type);
        if (m.type == OBJ_PEN) {
            LOGPEN lp = {};
            ASSERT_EQ(GetObjectA(m.object, sizeof lp, &lp), int(sizeof lp));
            EXPECT_EQ(lp.lopnStyle, UINT(PS_SOLID));
            // LOGPEN holds the width in a POINT, of which only x carries a meaning.
            EXPECT_EQ(lp.lopnWidth.x, 1);
            EXPECT_EQ(lp.lopnColor, Sys(m.colour));
        } else if (m.colour >= 0) {
            LOGBRUSH lb = {};
            GetObjectA(m.object, sizeof lb, &lb);
            EXPECT_EQ(lb.lbStyle, UINT(BS_SOLID));
            EXPECT_EQ(lb.lbColor, Sys(m.colour));
        } else {
            // Only the style is checked here. The two colours of the pattern are checked where
            // FillWithBrush paints with it.
            LOGBRUSH lb = {};
            GetObjectA(m.object, sizeof lb, &lb);
            EXPECT_EQ(lb.lbStyle, UINT(BS_PATTERN));
        }
    }
}

TEST(PaintKit, CreateAndReleaseLeaveNoObjectBehindAndNeverDeleteTwice) {
    const long before = paneltest::GdiObjectCount();
    // The comparisons below mean nothing if the counter does not work, so the test stops here on
    // zero or a negative result.
    ASSERT_GT(before, 0) << "no way to count GDI objects";
    // The kit starts zeroed, so the first create finds null members and has nothing of its own to
    // replace.
    ButtonPaintKit kit = {};
    ButtonPaintKitCreate(&kit);
    // Exactly eight, one for each member. A helper object left over from making the pattern brush
    // would make it nine or more.
    EXPECT_EQ(paneltest::GdiObjectCount(), before + 8);
    ButtonPaintKitCreate(&kit);  // again: replaces, does not add
    EXPECT_EQ(paneltest::GdiObjectCount(), before + 8);
    ButtonPaintKitRelease(&kit);
    EXPECT_EQ(paneltest::GdiObjectCount(), before);
    // The nulled member is what lets a second release pass over it instead of deleting a stale
    // handle.
    EXPECT_EQ(kit.faceBrush, nullptr);

    // The freed handles are soon given to new objects; a second release must
    // not delete those.
    std::vector<HBRUSH> others;
    // As many brushes as the kit had objects, to make it likely that the freed handle values are
    // in use again.
    for (int i = 0; i < 8; ++i) others.push_back(CreateSolidBrush(RGB(i, 0, 0)));
    ButtonPaintKitRelease(&kit);
    for (HBRUSH other : others) {
        // A brush deleted by the second release would report type 0 here.
        EXPECT_EQ(GetObjectType(other), DWORD(OBJ_BRUSH));
        DeleteObject(other);
    }
}

// --- the button frame ------------------------------------------------------------

struct FrameCase {
    const char* name;
    // The two flags are independent, and the table below covers their four combinations.
    BOOL focusRing;
    BOOL pressed;
    std::vector<std::string> art;  // F frame pen, H highlight, S shadow, . untouched
};

// Builds a picture as the top rows, one middle row repeated, then the bottom rows. The parts must
// add up to the canvas height: the raised case has 3 + 14 + 3 = 20 rows.
std::vector<std::string> Rows(const std::vector<std::string>& top, int middleCount,
                              const std::string& middle, const std::vector<std::string>& bottom) {
    std::vector<std::string> rows = top;
    for (int i = 0; i < middleCount; ++i) rows.push_back(middle);
    rows.insert(rows.end(), bottom.begin(), bottom.end());
    return rows;
}

TEST(DrawFrame3D, RingsOnA20By20Rectangle) {
    const std::string open = ".FFFFFFFFFFFFFFFFFF.";
    // The four corner pixels stay untouched in each case. Raised has a highlight two pixels wide
    // at top and left and a shadow two wide at bottom and right, meeting on a diagonal. Pressed
    // has a single shadow line at top and left and no highlight. The focus ring adds one more
    // frame ring and moves the rest inwards by one pixel, so the pressed shadow goes from column 2
    // to column 3.
    const FrameCase cases[] = {
        {"raised", FALSE, FALSE,
         Rows({open, "FHHHHHHHHHHHHHHHHHSF", "FHHHHHHHHHHHHHHHHSSF"}, 14, "FHH..............SSF",
              {"FHHSSSSSSSSSSSSSSSSF", "FHSSSSSSSSSSSSSSSSSF", open})},
        {"raised with focus ring", TRUE, FALSE,
         Rows({open, "FFFFFFFFFFFFFFFFFFFF", "FFHHHHHHHHHHHHHHHSFF", "FFHHHHHHHHHHHHHHSSFF"}, 12,
              "FFHH............SSFF",
              {"FFHHSSSSSSSSSSSSSSFF", "FFHSSSSSSSSSSSSSSSFF", "FFFFFFFFFFFFFFFFFFFF", open})},
        {"pressed", FALSE, TRUE,
         Rows({open, "FFFFFFFFFFFFFFFFFFFF", "FFSSSSSSSSSSSSSSSSSF"}, 16, "FFS................F",
              {open})},
        {"pressed with focus ring", TRUE, TRUE,
         Rows({open, "FFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFF", "FFFSSSSSSSSSSSSSSSFF"}, 14,
              "FFFS..............FF", {"FFFFFFFFFFFFFFFFFFFF", open})},
    };
    const std::map<COLORREF, char> legend = {{Sys(COLOR_WINDOWFRAME), 'F'},
                                             {Sys(COLOR_BTNHIGHLIGHT), 'H'},
                                             {Sys(COLOR_BTNSHADOW), 'S'},
                                             {Canvas::kUntouched, '.'}};
    // The map is keyed by colour, so two equal system colours would merge into one entry and leave
    // fewer than four. The pictures would then be ambiguous, and the test stops.
    ASSERT_EQ(legend.size(), 4u) << "the three colours must differ to be told apart";
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(20, 20);
        RECT rect = {0, 0, 20, 20};
        // The rectangle is passed by pointer. The copy shows that the function does its insetting
        // without changing the caller's rectangle.
        const RECT copy = rect;
        DrawFrame3D(canvas.dc(), &rect, c.focusRing, c.pressed);
        EXPECT_EQ(Joined(canvas.Art(legend)), Joined(c.art));
        EXPECT_TRUE(EqualRect(&rect, &copy));
    }
}

TEST(DrawFrame3D, FollowsTheRectangleNotTheOrigin) {
    Canvas canvas(12, 10);
    RECT rect = {3, 2, 9, 8};  // 6 x 6
    DrawFrame3D(canvas.dc(), &rect, FALSE, FALSE);
    const std::map<COLORREF, char> legend = {{Sys(COLOR_WINDOWFRAME), 'F'},
                                             {Sys(COLOR_BTNHIGHLIGHT), 'H'},
                                             {Sys(COLOR_BTNSHADOW), 'S'},
                                             {Canvas::kUntouched, '.'}};
    EXPECT_EQ(Joined(canvas.Art(legend)), Joined({"............",
                                                  "............",
                                                  "....FFFF....",
                                                  "...FHHHSF...",
                                                  "...FHHSSF...",
                                                  "...FHHSSF...",
                                                  "...FHSSSF...",
                                                  "....FFFF....",
                                                  "............",
                                                  "............"}));
}

// Unlike DrawFrame3D, which skips the corners, the outline closes them. The rectangle {1, 1, 7, 5}
// gives a ring over columns 1 to 6 and rows 1 to 4, with the interior untouched.
TEST(DrawFlatOutline, EveryBorderPixelBlackCornersIncluded) {
    Canvas canvas(8, 6);
    RECT rect = {1, 1, 7, 5};
    DrawFlatOutline(canvas.dc(), &rect);
    EXPECT_EQ(Joined(canvas.Art({{RGB(0, 0, 0), '#'}, {Canvas::kUntouched, '.'}})),
              Joined({"........", ".######.", ".#....#.", ".#....#.", ".######.", "........"}));
}

// --- gray overlay --------------------------------------------------------------

TEST(GrayRect, OrsEveryOtherPixelWithWhiteAndTheRestWithTheFrameColour) {
    const COLORREF dark = RGB(0x20, 0x40, 0x01);
    const COLORREF white = RGB(255, 255, 255);
    const COLORREF ored = dark | Sys(COLOR_WINDOWFRAME);
    // If the frame colour ORed with the dark fill came out white, the two kinds of pixel could not
    // be told apart.
    ASSERT_NE(ored, white);
    Canvas canvas(9, 7);
    canvas.Fill(dark);
    // The last two arguments are a width and a height, not a corner: columns 2 to 6 and rows 1 to
    // 4 change. White falls where x + y is even in canvas coordinates, as at (3, 1), so the
    // pattern is not aligned to the rectangle's own corner (2, 1).
    GrayRect(canvas.dc(), 2, 1, 5, 4);
    EXPECT_EQ(Joined(canvas.Art({{dark, '.'}, {white, 'W'}, {ored, 'o'}})),
              Joined({".........",
                      "..oWoWo..",
                      "..WoWoW..",
                      "..oWoWo..",
                      "..WoWoW..",
                      ".........",
                      "........."}));
}

TEST(DrawGrayOverlay, GraysTheClientAreaInsetBy3OnlyForTheMaskedStyles) {
    ParentWindow parent(false);
    struct Case {
        DWORD style;
        DWORD mask;
        bool grayed;
    };
    // The first two rows each carry just one of the two mask bits, so a single match is enough to
    // gray. The last is disabled, but its mask does not name that style, so nothing is drawn.
    const Case cases[] = {
        {WS_CHILD | WS_DISABLED, WS_DISABLED | 0x1, true},
        {WS_CHILD | 0x1, WS_DISABLED | 0x1, true},
        {WS_CHILD, WS_DISABLED | 0x1, false},
        {WS_CHILD | WS_DISABLED, 0x1, false},
    };
    const COLORREF white = RGB(255, 255, 255);
    // Black ORed with the frame colour: the frame colour.
    const char odd = Sys(COLOR_WINDOWFRAME) == RGB(0, 0, 0) ? '.' : 'o';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        HWND control = CreateWindowExA(0, "STATIC", "", c.style, 0, 0, 12, 10, parent.window(),
                                       nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(control, nullptr);
        // Two pixels larger than the control each way, so that drawing past its edges would show.
        Canvas canvas(14, 12);
        // ORing onto black leaves the source colour as it is, so the expected pixels are simply
        // white and the frame colour.
        canvas.Fill(RGB(0, 0, 0));
        DrawGrayOverlay(canvas.dc(), control, c.mask);
        std::vector<std::string> expected(12, std::string(14, '.'));
        if (c.grayed) {
            // The control is 12 x 10 without a border, so an inset of 3 leaves x from 3 to 8 and y
            // from 3 to 6.
            for (int y = 3; y < 7; ++y)
                for (int x = 3; x < 9; ++x)
                    expected[y][x] = (x + y) % 2 == 0 ? 'W' : odd;
        }
        // With a black frame colour the first and last entries have the same key. The letter in
        // odd is then '.', so it does not matter which of them the map keeps.
        EXPECT_EQ(Joined(canvas.Art({{RGB(0, 0, 0), '.'},
                                     {white, 'W'},
                                     {Sys(COLOR_WINDOWFRAME), odd}})),
                  Joined(expected));
        DestroyWindow(control);
    }
}

// --- bitmaps ---------------------------------------------------------------------

// A 32-bit bitmap whose every pixel tells where it came from.
COLORREF Marked(int x, int y) { return RGB(x * 7, y * 7, 0x80); }

// The pixels are written as 0x00RRGGBB while a COLORREF is 0x00BBGGRR, so x goes to bits 16 to 23
// here to match the red that Marked gives it. Both sides must stay below 37 pixels: 36 * 7 = 252
// fits in a byte, 37 * 7 = 259 would spill into the next channel. The caller owns the bitmap and
// must delete it.
HBITMAP MarkedBitmap(int width, int height) {
    uint32_t* pixels = nullptr;
    HBITMAP bitmap = paneltest::CreateDib32(width, height, &pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y * width + x] = 0x80u | uint32_t(y * 7) << 8 | uint32_t(x * 7) << 16;
    return bitmap;
}

TEST(DrawBitmapCentered, PutsTheBitmapsCentreOnThePoint) {
    struct Case {
        int width, height, x, y;
    };
    // 32 x 32 at (9, 9) starts at (-7, -7); odd sizes lose the half pixel.
    const Case cases[] = {{32, 32, 9, 9}, {5, 3, 9, 9}, {1, 1, 0, 0}, {32, 32, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.x << "," << c.y);
        HBITMAP bitmap = MarkedBitmap(c.width, c.height);
        Canvas canvas(20, 20);
        DrawBitmapCentered(canvas.dc(), c.x, c.y, bitmap);
        // Integer division rounds the half size down: 5 x 3 at (9, 9) gives left 9 - 2 = 7 and top
        // 9 - 1 = 8, covering columns 7 to 11 and rows 8 to 10.
        const int left = c.x - c.width / 2, top = c.y - c.height / 2;
        int wrong = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                const int bx = x - left, by = y - top;
                const bool covered = bx >= 0 && by >= 0 && bx < c.width && by < c.height;
                const COLORREF want = covered ? Marked(bx, by) : Canvas::kUntouched;
                // The counter rises only on a mismatch, and just the first three are reported, so
                // a shifted bitmap does not flood the log with up to 400 failures.
                if (canvas.At(x, y) != want && wrong++ < 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex
                                  << canvas.At(x, y) << " not " << want;
                }
            }
        }
        // The bitmap stays the caller's: still a live object, selectable.
        EXPECT_EQ(GetObjectType(bitmap), DWORD(OBJ_BITMAP));
        DeleteObject(bitmap);
    }
}

TEST(DrawBitmapCentered, MonochromeZeroBitsComeOutPureRed) {
    // The highest bit is the leftmost pixel, so 0x40 sets x = 1 of the first row. CreateBitmap
    // expects each row padded to 2 bytes, which puts the second row at rows[2].
    const BYTE rows[4] = {0x40, 0, 0, 0};  // rows of 2 bytes; one 1 bit: (1, 0)
    HBITMAP mono = CreateBitmap(2, 2, 1, 1, rows);
    Canvas canvas(4, 4);
    // A background colour other than red, so that the two bit values can be told apart.
    SetBkColor(canvas.dc(), RGB(0, 0, 255));
    DrawBitmapCentered(canvas.dc(), 2, 2, mono);
    // The 2 x 2 bitmap centred on (2, 2) starts at (1, 1), so this is its bit (0, 0).
    EXPECT_EQ(canvas.At(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(canvas.At(2, 1), RGB(0, 0, 255));  // 1 bits: the dc's background colour
    EXPECT_EQ(canvas.At(1, 2), RGB(255, 0, 0));
    EXPECT_EQ(canvas.At(0, 0), Canvas::kUntouched);
    DeleteObject(mono);
}

TEST(DrawBitmapCentered, NullDcOrBitmapDrawsNothingAndLeaksNothing) {
    HBITMAP bitmap = MarkedBitmap(4, 4);
    const long before = paneltest::GdiObjectCount();
    DrawBitmapCentered(nullptr, 2, 2, bitmap);
    Canvas canvas(4, 4);
    // Counted again because the canvas holds GDI objects of its own. This is the base for the
    // repeated draws below.
    const long withCanvas = paneltest::GdiObjectCount();
    DrawBitmapCentered(canvas.dc(), 2, 2, nullptr);
    // A 4 x 4 bitmap would have covered this pixel, so it must be checked before the real draws in
    // the loop.
    EXPECT_EQ(canvas.At(2, 2), Canvas::kUntouched);
    // Fifty rounds turn a leak of one object per call into a difference of 50.
    for (int i = 0; i < 50; ++i) DrawBitmapCentered(canvas.dc(), 2, 2, bitmap);
    EXPECT_EQ(paneltest::GdiObjectCount(), withCanvas);
    EXPECT_GE(withCanvas, before);
    DeleteObject(bitmap);
}

// --- backgrounds from the parent ----------------------------------------------------

class ParentBackground : public ::testing::Test {
protected:
    void SetUp() override {
        control = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, parent.window(), nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(control, nullptr);
        // Drops whatever arrived while the control was being created, so that a test sees only the
        // messages its own calls cause.
        parent.ctlColorMessages.clear();
    }
    // Runs before the fixture's members are destroyed, so the child goes while its parent still
    // exists. It also runs when SetUp fails, and then control is null and DestroyWindow merely
    // returns an error.
    void TearDown() override { DestroyWindow(control); }

    // Declared before the canvas, and ready when SetUp needs it as the control's parent.
    ParentWindow parent{false};
    HWND control = nullptr;
    Canvas canvas{6, 4};
    // Leaves a margin of one pixel on each side of the 6 x 4 canvas, so that a fill outside the
    // rectangle shows.
    RECT rect = {1, 1, 5, 3};
};

TEST_F(ParentBackground, EachTypeAsksItsOwnMessageAndOtherTypesAskNothing) {
    // The position in the array is the type passed in, so the order matters: type 3, used in the
    // later tests, asks with WM_CTLCOLORBTN.
    const UINT expected[] = {WM_CTLCOLORMSGBOX, WM_CTLCOLOREDIT,   WM_CTLCOLORLISTBOX,
                             WM_CTLCOLORBTN,    WM_CTLCOLORDLG,    WM_CTLCOLORSCROLLBAR,
                             WM_CTLCOLORSTATIC};
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    parent.ctlColorAnswer = reinterpret_cast<LRESULT>(brush);
    for (WORD type = 0; type < 7; ++type) {
        parent.ctlColorMessages.clear();
        EXPECT_EQ(GetCtlBrush(control, canvas.dc(), type), brush) << type;
        // Comparing with a list of one element also fails if the message is sent twice.
        EXPECT_EQ(parent.ctlColorMessages, std::vector<UINT>{expected[type]}) << type;
    }
    // The first two values past the known types, and the largest a WORD can hold. They get the
    // stock white brush even though the parent has an answer ready.
    for (WORD type : {WORD(7), WORD(8), WORD(0xFFFF)}) {
        parent.ctlColorMessages.clear();
        EXPECT_EQ(GetCtlBrush(control, canvas.dc(), type), GetStockObject(WHITE_BRUSH)) << type;
        EXPECT_TRUE(parent.ctlColorMessages.empty()) << type;
    }
    DeleteObject(brush);
}

TEST_F(ParentBackground, FillsWithWhatTheParentAnswers) {
    HBRUSH own = CreateSolidBrush(RGB(0x11, 0x22, 0x33));
    struct Case {
        const char* name;
        // Either a brush handle or a system colour index plus one. The offset keeps index 0 apart
        // from an answer of 0, which means no brush: 16 stands for index 15, COLOR_BTNFACE.
        LRESULT answer;
        WORD type;
        COLORREF fill;
        bool fallbackColours;  // the dc's colours left at COLOR_WINDOW on COLOR_WINDOWTEXT
    };
    const Case cases[] = {
        {"colour index 15 plus one", 16, 3, Sys(COLOR_BTNFACE), false},
        {"colour index 0 plus one", 1, 3, Sys(0), false},
        {"colour index 20 plus one", 21, 3, Sys(20), false},
        {"a brush", reinterpret_cast<LRESULT>(own), 3, RGB(0x11, 0x22, 0x33), false},
        {"nothing", 0, 3, RGB(255, 255, 255), true},
        {"type 7 asks nothing", reinterpret_cast<LRESULT>(own), 7, RGB(255, 255, 255), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The canvas belongs to the fixture and still holds the previous case's fill.
        canvas.Fill(Canvas::kUntouched);
        // Must come before the snapshot, which has to include the values it sets on the dc.
        OwnDcState own_state(canvas.dc());
        const DcState before = DcState::Of(canvas.dc());
        const long objects = paneltest::GdiObjectCount();
        parent.ctlColorAnswer = c.answer;
        const RECT copy = rect;
        FillCtlBackground(control, canvas.dc(), &rect, c.type);
        EXPECT_EQ(paneltest::GdiObjectCount(), objects) << "a brush made for the fill stays";
        EXPECT_TRUE(EqualRect(&rect, &copy));
        EXPECT_EQ(Joined(canvas.Art({{c.fill, '#'}, {Canvas::kUntouched, '.'}})),
                  Joined({"......", ".####.", ".####.", "......"}));
        // Starts from the earlier state and changes just the two colours, so that any other
        // difference in the dc still fails.
        DcState expected = before;
        if (c.fallbackColours) {
            expected.back = Sys(COLOR_WINDOW);
            expected.text = Sys(COLOR_WINDOWTEXT);
        }
        EXPECT_EQ(DcState::Of(canvas.dc()), expected);
    }
    // Deleted only after the loop, because two of the cases hold this handle as the parent's
    // answer.
    DeleteObject(own);
}

// --- what every operation gives back ---------------------------------------------

TEST(PaintKitOperations, GiveBackTheDcAsTheyFoundIt) {
    ParentWindow parent(false);
    HWND control = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_DISABLED, 0, 0, 12, 12,
                                   parent.window(), nullptr, GetModuleHandleA(nullptr), nullptr);
    HBRUSH answer = CreateSolidBrush(RGB(9, 9, 9));
    // A real brush is needed here. Without an answer FillCtlBackground changes the dc's text and
    // background colours, as the fallback cases above expect, and the comparison would fail.
    parent.ctlColorAnswer = reinterpret_cast<LRESULT>(answer);
    HBITMAP bitmap = MarkedBitmap(32, 32);
    RECT rect = {0, 0, 20, 20};
    struct Operation {
        const char* name;
        std::function<void(HDC)> run;
    };
    // The lambdas capture the control, rectangle and bitmap by reference, so those must outlive
    // the loop below. The control is created disabled so that DrawGrayOverlay really draws.
    const Operation operations[] = {
        {"GetCtlBrush answered", [&](HDC dc) { GetCtlBrush(control, dc, 3); }},
        {"FillCtlBackground answered", [&](HDC dc) { FillCtlBackground(control, dc, &rect, 3); }},
        {"FillWithBrush", [&](HDC dc) { FillWithBrush(dc, &rect, g_buttonPaintKit.checkerBrush); }},
        {"DrawGrayOverlay", [&](HDC dc) { DrawGrayOverlay(dc, control, WS_DISABLED); }},
        {"GrayRect", [&](HDC dc) { GrayRect(dc, 1, 1, 10, 10); }},
        {"DrawTransparentText",
         [&](HDC dc) { DrawTransparentText(dc, 1, 1, "Wg", 2, RGB(255, 0, 0)); }},
        {"DrawFlatOutline", [&](HDC dc) { DrawFlatOutline(dc, &rect); }},
        {"DrawFrame3D", [&](HDC dc) { DrawFrame3D(dc, &rect, FALSE, FALSE); }},
        {"DrawFrame3D focus", [&](HDC dc) { DrawFrame3D(dc, &rect, TRUE, FALSE); }},
        {"DrawFrame3D pressed", [&](HDC dc) { DrawFrame3D(dc, &rect, TRUE, TRUE); }},
        {"DrawBitmapCentered", [&](HDC dc) { DrawBitmapCentered(dc, 9, 9, bitmap); }},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        // A fresh canvas for each operation, so that state left behind by one cannot hide or cause
        // a failure in the next.
        Canvas canvas(20, 20);
        OwnDcState own(canvas.dc());
        const DcState before = DcState::Of(canvas.dc());
        op.run(canvas.dc());
        EXPECT_EQ(DcState::Of(canvas.dc()), before);
    }
    DeleteObject(bitmap);
    DeleteObject(answer);
    DestroyWindow(control);
}

TEST(FillWithBrush, PaintsAPatternInFaceAndShadow) {
    Canvas canvas(4, 2);
    RECT rect = {0, 0, 4, 2};
    FillWithBrush(canvas.dc(), &rect, g_buttonPaintKit.checkerBrush);
    const std::map<COLORREF, char> legend = {{Sys(COLOR_BTNFACE), 'f'}, {Sys(COLOR_BTNSHADOW), 's'}};
    // The pattern starts with the face colour at (0, 0) and shifts by one pixel on each row, so
    // shadow falls where x + y is odd.
    EXPECT_EQ(Joined(canvas.Art(legend)), Joined({"fsfs", "sfsf"}));
    // Paints a solid brush over the pattern. The last pixel, (3, 1), held the face colour before,
    // so it shows that the fill reaches the far corner.
    FillWithBrush(canvas.dc(), &rect, g_buttonPaintKit.highlightBrush);
    EXPECT_EQ(canvas.At(3, 1), BrushColour(g_buttonPaintKit.highlightBrush));
}

TEST(DrawTransparentText, DrawsOnlyTheGlyphsInTheColour) {
    Canvas canvas(40, 24);
    OwnDcState own(canvas.dc());  // opaque mode, background RGB(10, 11, 12)
    const COLORREF red = RGB(255, 0, 0);
    EXPECT_TRUE(DrawTransparentText(canvas.dc(), 2, 2, "WWW", 3, red));
    // Glyph edges may be smoothed, but no pixel shows the dc's background
    // colour, as an opaque text cell would.
    int glyph = 0, background = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) {
            // A comparison counts as 0 or 1, so these lines add up the matching pixels.
            glyph += canvas.At(x, y) == red;
            background += canvas.At(x, y) == RGB(10, 11, 12);
        }
    // A loose lower bound, since the number of pure red pixels depends on the font and its
    // smoothing.
    EXPECT_GT(glyph, 10);
    EXPECT_EQ(background, 0);
    // The text starts at (2, 2), so this corner must keep its first colour.
    EXPECT_EQ(canvas.At(0, 0), Canvas::kUntouched);
    EXPECT_FALSE(DrawTransparentText(nullptr, 0, 0, "W", 1, red));
}

}  // namespace
