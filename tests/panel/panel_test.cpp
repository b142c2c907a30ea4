// The panel in a real host window under Wine: scrivelle.dll loaded by name,
// its panel built by FXBeginParms inside the host's window and driven with
// the messages a person's keys and mouse make.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "panel/iconbutton.h"
#include "resources/resource.h"
#include "tests/panel/host_window.h"

namespace {

// Each test gets a new fixture, so the host windows and the record in w start fresh. The module
// behind m refuses a second begin while a phase is open, which is why each test has to leave the
// phase closed.
class Panel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.Ready()) << "scrivelle.dll or an export is missing"; }
    // Runs after tests that have already ended their phase too: a second end on the same record is
    // harmless and returns 1. It runs before w is destroyed, so the panel goes while its host
    // window still exists.
    void TearDown() override { m.end(&w.record); }

    // The text holds direction, stroke length, brightness and seed: "2 15 50 7" is horizontal,
    // length 15, brightness 50, seed 7. A failed assertion here leaves only this helper; the
    // calling test goes on.
    void Begin(const char* text) {
        ASSERT_EQ(m.begin(&w.record, text), 1);
        ASSERT_NE(w.Panel(), nullptr);
        Pump();
    }
    // Reads the check state straight from the control's extra window bytes, so it is meant for the
    // direction buttons only.
    int Checked(int id) const { return GetWindowWord(w.Item(id), IBW_CHECK); }
    // Which of the four direction buttons are checked, as their ids.
    std::vector<int> CheckedButtons() const {
        std::vector<int> ids;
        // Relies on the four ids being consecutive, 210 to 213, in the order diagonal up, diagonal
        // down, horizontal, vertical. The result is therefore in ascending id order.
        for (int id = IDC_DIAG_UP; id <= IDC_VERT; ++id)
            if (Checked(id)) ids.push_back(id);
        return ids;
    }
    // The messages are sent, not posted, so the button has handled each one before the next goes
    // out. The point (4, 4) is in client coordinates, close to the button's top left corner.
    static void Click(HWND button, bool twice = false) {
        const LPARAM at = MAKELPARAM(4, 4);
        SendMessageA(button, WM_MOUSEMOVE, 0, at);
        SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(button, WM_LBUTTONUP, 0, at);
        // In a real double-click the second press arrives as WM_LBUTTONDBLCLK in place of a second
        // WM_LBUTTONDOWN, after a complete first click.
        if (twice) {
            SendMessageA(button, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
            SendMessageA(button, WM_LBUTTONUP, 0, at);
        }
        Pump();
    }
    void Key(int id, WPARAM key) {
        HWND control = w.Item(id);
        SetFocus(control);
        SendMessageA(control, WM_KEYDOWN, key, 1);
        // Repeat count 1 with the two top bits set: the key was down before and is now being
        // released.
        SendMessageA(control, WM_KEYUP, key, 0xC0000001);
        Pump();
    }
    static LRESULT Tb(HWND trackbar, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendMessageA(trackbar, message, wParam, lParam);
    }

    // A reference, so the fixture neither loads nor frees the module itself.
    PanelModule& m = PanelModule::Get();
    HostWindows w;
};

// --- the DLL's resources ----------------------------------------------------

struct TemplateItem {
    // An int, so that the 65535 of the plain labels stays positive when it is compared with a WORD
    // from the template or with GetDlgCtrlID.
    int id;
    const char* cls;  // "#128" for an ordinal
    const char* caption;
    DWORD style;
    short x, y, cx, cy;
};

// The order matters: one test reads the resource against this table item by item, another walks
// the live panel's children against it.
const TemplateItem kItems[] = {
    {IDC_TITLE, "#128", "Scrivelle", 0x50010000, 13, 5, 80, 14},
    {65535, "#130", "Direction", 0x50020000, 15, 40, 36, 10},
    {IDC_HORZ, "tsvicon", "", 0x50010004, 27, 51, 12, 12},
    {IDC_DIAG_UP, "tsvicon", "", 0x50010004, 39, 51, 12, 12},
    {IDC_VERT, "tsvicon", "", 0x50010004, 51, 51, 12, 12},
    {IDC_DIAG_DOWN, "tsvicon", "", 0x50010004, 63, 51, 12, 12},
    {IDC_LENGTH_TEXT, "#130", "99", 0x50020002, 70, 67, 21, 8},
    {65535, "#130", "Stroke Length", 0x50020000, 14, 67, 50, 8},
    {IDC_LENGTH, "msctls_trackbar32", "0 0 20 1 2 0", 0x50000005, 13, 76, 80, 12},
    {IDC_BRIGHT_TEXT, "#130", "999", 0x50020002, 70, 89, 21, 8},
    {65535, "#130", "Brightness", 0x50020000, 14, 89, 50, 8},
    {IDC_BRIGHT, "msctls_trackbar32", "0 0 100 1 10 0", 0x50000005, 13, 98, 80, 12},
};

// Reads a template in the standard layout.
struct Reader {
    // Each read moves this on, so the calls must follow the order of the template's fields.
    const BYTE* at;
    WORD Unit() {
        WORD v;
        // Copied rather than read through a cast pointer, so the read does not depend on alignment
        // or aliasing.
        std::memcpy(&v, at, 2);
        at += 2;
        return v;
    }
    DWORD Long() {
        DWORD v;
        std::memcpy(&v, at, 4);
        at += 4;
        return v;
    }
    // Narrows each 16-bit unit to a char, which is enough for the plain ASCII texts expected here.
    // The position ends up behind the terminating zero.
    std::string Text() {
        std::string s;
        for (WORD u; (u = Unit()) != 0;) s += static_cast<char>(u);
        return s;
    }
    std::string NameOrOrdinal() {
        WORD first;
        // Looks at the first unit without consuming it. The units 0xFFFF, 0x0082 give "#130"; a
        // lone zero unit goes to Text() and gives "", which is how a missing menu or class reads.
        std::memcpy(&first, at, 2);
        if (first == 0xFFFF) {
            at += 2;
            return "#" + std::to_string(Unit());
        }
        return Text();
    }
    // Rounds up relative to the template's start, not to the absolute address. The third item
    // starts at 164 and is 38 bytes long, so it ends at 202 and the next one begins at 204.
    void Align(const BYTE* base) {
        while ((at - base) % 4) ++at;
    }
};

TEST_F(Panel, TemplateHoldsTheTwelveItemsInTabOrder) {
    HRSRC found = FindResourceA(m.dll, MAKEINTRESOURCEA(IDD_PANEL), MAKEINTRESOURCEA(5));
    ASSERT_NE(found, nullptr);
    // The pointer goes straight into the loaded module's resource data, so there is nothing to
    // free.
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(m.dll, found)));
    Reader r{base};
    EXPECT_EQ(r.Long(), 0x54000040u);
    EXPECT_EQ(r.Long(), 0u);
    // An assertion, because the loop below reads exactly as many items as kItems has and would run
    // on into other bytes if the template held fewer.
    ASSERT_EQ(r.Unit(), 12);
    EXPECT_EQ(r.Unit(), 0);
    EXPECT_EQ(r.Unit(), 0);
    EXPECT_EQ(r.Unit(), 106);
    EXPECT_EQ(r.Unit(), 130);
    EXPECT_EQ(r.NameOrOrdinal(), "");  // no menu
    EXPECT_EQ(r.NameOrOrdinal(), "");  // the system dialog class
    EXPECT_EQ(r.Text(), "");
    EXPECT_EQ(r.Unit(), 8);
    // The resource only carries a placeholder face. The live panel is expected to use the host's
    // face and size, which the test of the built panel checks.
    EXPECT_EQ(r.Text(), "OrlavendFontPlaceHolder!");
    for (const TemplateItem& item : kItems) {
        SCOPED_TRACE(item.id);
        r.Align(base);
        EXPECT_EQ(r.Long(), item.style);
        EXPECT_EQ(r.Long(), 0u);
        // Positions and sizes are signed 16-bit fields, so the unit is cast before the comparison
        // with the table's shorts.
        EXPECT_EQ(static_cast<short>(r.Unit()), item.x);
        EXPECT_EQ(static_cast<short>(r.Unit()), item.y);
        EXPECT_EQ(static_cast<short>(r.Unit()), item.cx);
        EXPECT_EQ(static_cast<short>(r.Unit()), item.cy);
        EXPECT_EQ(r.Unit(), item.id);
        // Class names as written, in their case: the template carries them
        // byte for byte, although window classes would match either case.
        EXPECT_EQ(r.NameOrOrdinal(), item.cls);
        EXPECT_EQ(r.NameOrOrdinal(), item.caption);
        EXPECT_EQ(r.Unit(), 0) << "no creation data";
    }
}

// The template's bytes, little-endian, laid out by hand: the DLGTEMPLATE,
// no menu, the system class, an empty title, the font; then each
// DLGITEMTEMPLATE on a 4-byte boundary (the padding written out), its class
// as 0xFFFF and an ordinal or as a name, its caption, no creation data.
struct Bytes {
    std::vector<BYTE> v;
    // Low byte first: 0x0082 becomes 82 00. Returning the object lets a whole item be written as
    // one chain.
    Bytes& W(WORD x) {
        v.push_back(static_cast<BYTE>(x));
        v.push_back(static_cast<BYTE>(x >> 8));
        return *this;
    }
    // Low word first, so 0x54000040 becomes 40 00 00 54.
    Bytes& D(DWORD x) { return W(static_cast<WORD>(x)).W(static_cast<WORD>(x >> 16)); }
    // Each character takes two bytes and a zero word ends the text. An empty text is just that
    // zero word, which also serves for an empty caption.
    Bytes& S(const char* text) {
        for (const char* c = text; *c; ++c) W(static_cast<BYTE>(*c));
        return W(0);
    }
    // Style, extended style 0, x, y, cx, cy, id.
    Bytes& Item(DWORD style, WORD x, WORD y, WORD cx, WORD cy, WORD id) {
        // The fixed part is 18 bytes: two DWORDs and five WORDs. Class, caption and the creation
        // data word are chained on by the caller.
        return D(style).D(0).W(x).W(y).W(cx).W(cy).W(id);
    }
};

// The number behind each line is the offset at which it starts. The first W(0) after a caption is
// the empty creation data; a second one is padding. "Scrivelle" takes 18 + 4 + 20 + 2 = 44 bytes,
// so 76 leads to 120 with no padding.
std::vector<BYTE> ExpectedTemplate() {
    Bytes b;
    b.D(0x54000040).D(0).W(12).W(0).W(0).W(106).W(130);  // 0
    b.W(0).W(0).S("");                                     // 18: menu, class, title
    b.W(8).S("OrlavendFontPlaceHolder!");                  // 24: font
    b.Item(0x50010000, 13, 5, 80, 14, 30000).W(0xFFFF).W(0x0080).S("Scrivelle").W(0);  // 76
    b.Item(0x50020000, 15, 40, 36, 10, 0xFFFF).W(0xFFFF).W(0x0082).S("Direction").W(0);  // 120
    b.Item(0x50010004, 27, 51, 12, 12, 212).S("tsvicon").S("").W(0).W(0);  // 164
    b.Item(0x50010004, 39, 51, 12, 12, 210).S("tsvicon").S("").W(0).W(0);  // 204
    b.Item(0x50010004, 51, 51, 12, 12, 213).S("tsvicon").S("").W(0).W(0);  // 244
    b.Item(0x50010004, 63, 51, 12, 12, 211).S("tsvicon").S("").W(0).W(0);  // 284
    b.Item(0x50020002, 70, 67, 21, 8, 207).W(0xFFFF).W(0x0082).S("99").W(0).W(0);  // 324
    b.Item(0x50020000, 14, 67, 50, 8, 0xFFFF).W(0xFFFF).W(0x0082).S("Stroke Length").W(0);  // 356
    b.Item(0x50000005, 13, 76, 80, 12, 206).S("msctls_trackbar32").S("0 0 20 1 2 0").W(0).W(0);  // 408
    b.Item(0x50020002, 70, 89, 21, 8, 209).W(0xFFFF).W(0x0082).S("999").W(0);  // 492
    b.Item(0x50020000, 14, 89, 50, 8, 0xFFFF).W(0xFFFF).W(0x0082).S("Brightness").W(0).W(0);  // 524
    b.Item(0x50000005, 13, 98, 80, 12, 208).S("msctls_trackbar32").S("0 0 100 1 10 0").W(0);  // 572
    return b.v;                                                                          // 658
}

TEST_F(Panel, TemplateIsExactToTheByte) {
    HRSRC found = FindResourceA(m.dll, MAKEINTRESOURCEA(IDD_PANEL), MAKEINTRESOURCEA(5));
    ASSERT_NE(found, nullptr);
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(m.dll, found)));
    ASSERT_NE(base, nullptr);
    const std::vector<BYTE> expected = ExpectedTemplate();
    ASSERT_EQ(expected.size(), 658u) << "the expected table itself is off";
    // Checked before the copy below, which reads as many bytes from the resource as the expected
    // table has.
    ASSERT_EQ(SizeofResource(m.dll, found), expected.size());
    const std::vector<BYTE> actual(base, base + expected.size());
    // Compared one byte at a time, so a failure names the first offset that differs; the offsets
    // in ExpectedTemplate then show which item it belongs to.
    for (size_t at = 0; at < expected.size(); ++at)
        ASSERT_EQ(actual[at], expected[at]) << "first difference at byte " << at;
}

TEST_F(Panel, HelpStringsAreExact) {
    char text[4096];
    // The returned length leaves out the terminator: "Scrivelle" has 9 characters.
    ASSERT_EQ(LoadStringA(m.dll, IDS_TITLE_CAPTION, text, sizeof text), 9);
    EXPECT_STREQ(text, "Scrivelle");
    LoadStringA(m.dll, IDS_TITLE_HELP, text, sizeof text);
    // Each line break closes its literal, because a hex escape takes in every hex digit that
    // follows. Joined up, the "a" of "applied" would become part of the last \x0A.
    EXPECT_STREQ(text,
                 "The Scrivelle effect redraws the image with a series of short pen \x0A"
                 "strokes. To change the stroke direction, click a direction button in the \x0A"
                 "Direction area. To adjust the stroke length, drag the Stroke Length slider. \x0A"
                 "To change the brightness, drag the Brightness slider. The active color is \x0A"
                 "applied with the pen strokes.");
}

// One 32 x 32 monochrome image, hot spot at the tail's end.
TEST_F(Panel, HelpCursorIsMonochromeWithItsHotSpot) {
    HCURSOR cursor = LoadCursorA(m.dll, MAKEINTRESOURCEA(IDC_HELP_CURSOR));
    ASSERT_NE(cursor, nullptr);
    ICONINFO info;
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 3u);
    EXPECT_EQ(info.yHotspot, 28u);
    EXPECT_EQ(info.hbmColor, nullptr) << "monochrome: the masks only";
    BITMAP mask;
    ASSERT_TRUE(GetObjectA(info.hbmMask, sizeof mask, &mask));
    EXPECT_EQ(mask.bmWidth, 32);
    // A monochrome cursor keeps both masks in one bitmap, one above the other, so 32 rows of image
    // make a height of 64.
    EXPECT_EQ(mask.bmHeight, 64);
    // AND mask on top, XOR below: the hot spot is black (0, 0), a corner is
    // transparent (1, 0) and the balloon's middle white (0, 1).
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, info.hbmMask);
    // Turns a mask pixel into a digit. The checks below write the AND bit as tens and the XOR bit
    // as ones, so 10 means AND 1, XOR 0.
    auto bit = [&](int x, int y) { return GetPixel(dc, x, y) == RGB(255, 255, 255) ? 1 : 0; };
    EXPECT_EQ(bit(3, 28) * 10 + bit(3, 28 + 32), 0);
    EXPECT_EQ(bit(0, 0) * 10 + bit(0, 32), 10);
    EXPECT_EQ(bit(8, 12) * 10 + bit(8, 12 + 32), 1);
    // The bitmap has to leave the DC before it can be deleted. GetIconInfo made it as a copy for
    // the caller, so it is deleted here, while the cursor from LoadCursor is shared and stays.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(info.hbmMask);
}

// --- the panel in the host window -------------------------------------------

TEST_F(Panel, IsBuiltAtTheClientOriginWithTwelveControlsAndTheHostFont) {
    Begin("0 15 50 7");
    HWND panel = w.Panel();
    char cls[64];
    GetClassNameA(panel, cls, sizeof cls);
    EXPECT_STREQ(cls, "#32770");
    // Tests only that these bits are set and ignores others. They are the template's 0x54000040
    // plus 0x00082000, which the live window must have as well.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(panel, GWL_STYLE)) & 0x54082040u, 0x54082040u);
    EXPECT_TRUE(IsWindowVisible(panel));
    RECT at;
    GetWindowRect(panel, &at);
    // Converts from screen coordinates to the host's client area. The rectangle is passed as its
    // two corner points, hence the count of 2.
    MapWindowPoints(nullptr, w.host, reinterpret_cast<POINT*>(&at), 2);
    EXPECT_EQ(at.left, 0);
    EXPECT_EQ(at.top, 0);
    RECT size{0, 0, 106, 130};
    // Dialog units depend on the panel's font, so the expected pixel size is worked out on the
    // live panel from the template's 106 x 130.
    MapDialogRect(panel, &size);
    EXPECT_EQ(at.right - at.left, size.right);
    EXPECT_EQ(at.bottom - at.top, size.bottom);

    int index = 0;
    // The children are visited in sibling order, which must match the template's order. The
    // assertion in the loop keeps the index inside kItems if there are too many.
    for (HWND child = GetWindow(panel, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        ASSERT_LT(index, 12);
        const TemplateItem& item = kItems[index++];
        EXPECT_EQ(GetDlgCtrlID(child), item.id);
        GetClassNameA(child, cls, sizeof cls);
        // The system classes appear as ordinals in the template but by name on a live window:
        // "#128" is Button and "#130" is Static. Other names are compared as they stand.
        const std::string expected = item.cls[0] != '#' ? item.cls
                                     : std::string(item.cls) == "#128" ? "Button"
                                                                        : "Static";
        EXPECT_STREQ(cls, expected.c_str());
    }
    EXPECT_EQ(index, 12);

    HFONT font = reinterpret_cast<HFONT>(SendMessageA(panel, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA logFont;
    GetObjectA(font, sizeof logFont, &logFont);
    EXPECT_STREQ(logFont.lfFaceName, HostWindows::kFace);
    // A negative height means character height without internal leading. MulDiv rounds to the
    // nearest: 8 points at 96 dpi would be 10.67, giving -11.
    EXPECT_EQ(logFont.lfHeight, -MulDiv(HostWindows::kPoints, HostWindows::Dpi(), 72));
}

struct ShowCase {
    const char* text;
    std::vector<int> checked;
    // Kept apart from the readout text because the two differ for values the slider cannot reach:
    // a length of 50 puts the thumb at 20 but still shows "50".
    int lengthPos;
    const char* lengthText;
    int brightPos;
    const char* brightText;
};

// Directions 4 and -1 match no button, so nothing is checked. In the case "4 7 150 7" the
// brightness thumb stops at 100 while the readout says "150%".
TEST_F(Panel, ControlsShowTheBlock) {
    const ShowCase cases[] = {
        {"2 15 50 7", {IDC_HORZ}, 15, "15", 50, "50%"},
        {"1 3 0 7", {IDC_DIAG_DOWN}, 3, "3", 0, "0%"},
        {"3 20 100 7", {IDC_VERT}, 20, "20", 100, "100%"},
        // Outside the slider's range: the thumb stays inside, the readout
        // shows the block's value, as a signed number.
        {"0 50 50 7", {IDC_DIAG_UP}, 20, "50", 50, "50%"},
        {"0 -3 50 7", {IDC_DIAG_UP}, 1, "-3", 50, "50%"},
        {"4 7 150 7", {}, 7, "7", 100, "150%"},
        {"-1 7 50 7", {}, 7, "7", 50, "50%"},
    };
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.text);
        Begin(c.text);
        EXPECT_EQ(CheckedButtons(), c.checked);
        HWND length = w.Item(IDC_LENGTH), bright = w.Item(IDC_BRIGHT);
        EXPECT_EQ(Tb(length, TBM_GETPOS), c.lengthPos);
        EXPECT_EQ(w.ItemText(IDC_LENGTH_TEXT), c.lengthText);
        EXPECT_EQ(Tb(bright, TBM_GETPOS), c.brightPos);
        EXPECT_EQ(w.ItemText(IDC_BRIGHT_TEXT), c.brightText);
        // Closes the phase inside the loop; without this the next Begin would be refused.
        m.end(&w.record);
    }
}

// Ranges from the code, line size and tick spacing from the captions.
TEST_F(Panel, TrackbarsTakeRangesAndStepsFromTheirCaptions) {
    Begin("0 15 50 7");
    const struct {
        // The tick index leaves out the tick at the range's start. Length starts at 1 with a
        // spacing of 2, so its first ticks are 3 and 5; brightness starts at 0 with a spacing of
        // 10, which gives 10 and 20.
        int id, min, max, firstTick, secondTick;
    } bars[] = {{IDC_LENGTH, 1, 20, 3, 5}, {IDC_BRIGHT, 0, 100, 10, 20}};
    for (const auto& b : bars) {
        SCOPED_TRACE(b.id);
        HWND bar = w.Item(b.id);
        EXPECT_EQ(Tb(bar, TBM_GETRANGEMIN), b.min);
        EXPECT_EQ(Tb(bar, TBM_GETRANGEMAX), b.max);
        EXPECT_EQ(Tb(bar, TBM_GETLINESIZE), 1);
        EXPECT_EQ(Tb(bar, TBM_GETTIC, 0), b.firstTick);
        EXPECT_EQ(Tb(bar, TBM_GETTIC, 1), b.secondTick);
    }
}

TEST_F(Panel, DirectionClickSetsTheDirectionAndChecksOnlyIt) {
    Begin("2 15 50 7");
    // Horizontal is set at the start and comes last, so every click changes the selection.
    for (int id : {IDC_VERT, IDC_DIAG_UP, IDC_DIAG_DOWN, IDC_HORZ}) {
        Click(w.Item(id));
        // The block holds the button's id, not the number from the text: 2 in the text is 212, the
        // horizontal button, in the block.
        EXPECT_EQ(w.Block()->direction, id);
        EXPECT_EQ(CheckedButtons(), std::vector<int>{id});
    }
}

TEST_F(Panel, DirectionOutsideTheButtonsThenAClickSelectsOne) {
    // No button matches 9, so the click has to work with no earlier button to uncheck.
    Begin("9 15 50 7");
    EXPECT_EQ(CheckedButtons(), std::vector<int>{});
    Click(w.Item(IDC_DIAG_DOWN));
    EXPECT_EQ(w.Block()->direction, IDC_DIAG_DOWN);
    EXPECT_EQ(CheckedButtons(), std::vector<int>{IDC_DIAG_DOWN});
}

// The button's pixels as the screen shows them.
std::vector<COLORREF> Pixels(HWND control) {
    // Forces the painting to finish before the pixels are read; otherwise they could still show
    // the state before the click.
    RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    RECT r;
    GetClientRect(control, &r);
    HDC dc = GetDC(control);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < r.bottom; ++y)
        for (int x = 0; x < r.right; ++x) pixels.push_back(GetPixel(dc, x, y));
    ReleaseDC(control, dc);
    return pixels;
}

// A click paints the chosen button down and the one it replaces up again.
TEST_F(Panel, CheckedButtonIsPaintedDown) {
    Begin("2 15 50 7");
    HWND vertical = w.Item(IDC_VERT), horizontal = w.Item(IDC_HORZ);
    // Both reference images must be taken before the first click, while horizontal is the checked
    // button.
    const std::vector<COLORREF> verticalUp = Pixels(vertical);
    const std::vector<COLORREF> horizontalDown = Pixels(horizontal);
    Click(vertical);
    EXPECT_NE(Pixels(vertical), verticalUp);
    const std::vector<COLORREF> horizontalUp = Pixels(horizontal);
    EXPECT_NE(horizontalUp, horizontalDown);
    Click(horizontal);
    EXPECT_EQ(Pixels(vertical), verticalUp) << "up again, as before the click";
    EXPECT_NE(Pixels(horizontal), horizontalUp);
}

// The first click of a double-click selects; the double-click notification
// itself changes nothing.
TEST_F(Panel, DoubleClickActsOnce) {
    Begin("2 15 50 7");
    Click(w.Item(IDC_VERT), true);
    EXPECT_EQ(w.Block()->direction, IDC_VERT);
    EXPECT_EQ(CheckedButtons(), std::vector<int>{IDC_VERT});
    // The block is changed behind the buttons' backs, so a notification that did act would show up
    // by writing vertical over it.
    w.Block()->direction = IDC_HORZ;
    SendMessageA(w.Panel(), WM_COMMAND, MAKEWPARAM(IDC_VERT, IBN_DBLCLK),
                 reinterpret_cast<LPARAM>(w.Item(IDC_VERT)));
    EXPECT_EQ(w.Block()->direction, IDC_HORZ);
}

TEST_F(Panel, TrackbarKeysWriteTheBlockAndTheReadouts) {
    Begin("0 15 50 7");
    const struct {
        int id;
        WPARAM key;
        int length, brightness;
        const char *lengthText, *brightText;
    } steps[] = {
        {IDC_LENGTH, VK_RIGHT, 16, 50, "16", "50%"}, {IDC_LENGTH, VK_LEFT, 15, 50, "15", "50%"},
        {IDC_LENGTH, VK_END, 20, 50, "20", "50%"},   {IDC_LENGTH, VK_HOME, 1, 50, "1", "50%"},
        {IDC_BRIGHT, VK_RIGHT, 1, 51, "1", "51%"},   {IDC_BRIGHT, VK_END, 1, 100, "1", "100%"},
        {IDC_BRIGHT, VK_HOME, 1, 0, "1", "0%"},
    };
    // Each step starts where the one before it ended: length goes 15, 16, 15, 20, 1 and then stays
    // at 1 while brightness goes 50, 51, 100, 0. Reordering the rows would change the expected
    // values.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.brightText);
        Key(s.id, s.key);
        EXPECT_EQ(w.Block()->strokeLength, s.length);
        EXPECT_EQ(w.Block()->brightness, s.brightness);
        EXPECT_EQ(w.ItemText(IDC_LENGTH_TEXT), s.lengthText);
        EXPECT_EQ(w.ItemText(IDC_BRIGHT_TEXT), s.brightText);
    }
}

// Dragging the thumb writes each position while the button is still down.
TEST_F(Panel, ThumbDragWritesWhileDragging) {
    Begin("0 15 50 7");
    HWND bar = w.Item(IDC_LENGTH);
    RECT thumb, channel;
    Tb(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    Tb(bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    const int y = (thumb.top + thumb.bottom) / 2;
    // Pressing at the thumb's centre means the mouse position and the thumb's centre stay together
    // during the drag.
    const int x = (thumb.left + thumb.right) / 2;
    SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    // The channel runs from position 1 to 20; aim at the middle of 3 and 8.
    auto xOf = [&](int pos) {
        // The thumb's centre stops half a thumb short of each end of the channel, so the usable
        // travel is shorter by that much on both sides.
        const int inner = (thumb.right - thumb.left) / 2;
        const int from = channel.left + inner, to = channel.right - inner;
        // Positions 1 to 20 are 19 steps apart. With a travel from 10 to 200, position 8 lies at
        // 10 + 190 * 7 / 19 = 80. Multiplying before dividing keeps the integer result accurate.
        return from + (to - from) * (pos - 1) / 19;
    };
    for (int target : {8, 3}) {
        SendMessageA(bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(xOf(target), y));
        const int pos = static_cast<int>(Tb(bar, TBM_GETPOS));
        // Pixel rounding may land one position off. The block and the readout are then compared
        // with the position actually reached, not with the target.
        EXPECT_NEAR(pos, target, 1);
        EXPECT_EQ(w.Block()->strokeLength, pos) << "written while dragging";
        EXPECT_EQ(w.ItemText(IDC_LENGTH_TEXT), std::to_string(pos));
    }
    SendMessageA(bar, WM_LBUTTONUP, 0, MAKELPARAM(xOf(3), y));
    Pump();
    EXPECT_EQ(w.Block()->strokeLength, Tb(bar, TBM_GETPOS));
}

TEST_F(Panel, LengthFromTheTextStaysUntilTheSliderMoves) {
    Begin("0 50 50 7");
    EXPECT_EQ(w.ItemText(IDC_LENGTH_TEXT), "50");
    Pump();
    // Filling the controls must not write the thumb's limited position of 20 back into the block.
    EXPECT_EQ(w.Block()->strokeLength, 50);
    EXPECT_EQ(m.Text(&w.record).substr(0, 8), "0 50.000");
    // The key moves the thumb from 20, where the range stopped it, so the result is 19 and not 49.
    Key(IDC_LENGTH, VK_LEFT);
    EXPECT_EQ(w.Block()->strokeLength, 19);
    EXPECT_EQ(w.ItemText(IDC_LENGTH_TEXT), "19");
}

TEST_F(Panel, HelpCursorOverTheTitleButtonOnly) {
    Begin("0 15 50 7");
    HCURSOR help = LoadCursorA(m.dll, MAKEINTRESOURCEA(IDC_HELP_CURSOR));
    const struct {
        int id;
        bool help;
    } spots[] = {{IDC_TITLE, true}, {IDC_LENGTH, false}, {IDC_HORZ, false}, {IDC_BRIGHT_TEXT, false}};
    for (const auto& s : spots) {
        SCOPED_TRACE(s.id);
        // Sets a different cursor first, so a help cursor left from the previous round cannot pass
        // for a new one.
        SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));
        // The message goes to the panel with the control under the mouse as its wParam, as it does
        // when a child passes it up to its parent.
        const LRESULT handled = SendMessageA(w.Panel(), WM_SETCURSOR,
                                             reinterpret_cast<WPARAM>(w.Item(s.id)),
                                             MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        // Comparing handles works because LoadCursor returns the same shared handle each time for
        // the same resource.
        EXPECT_EQ(GetCursor() == help, s.help);
        if (s.help) EXPECT_EQ(handled, TRUE);
    }
}

// The help box seen from a hook: what it shows, whose it is, and closed
// with its OK button.
struct BoxSeen {
    // Also acts as a latch: once one box has been recorded, the hook leaves later ones alone.
    bool seen = false;
    HWND owner = nullptr;
    std::string caption, text;
    bool okOnly = false;
    bool icon = false;
    // Starts as true, the opposite of what the test expects, so a value that was never filled in
    // fails.
    bool frameEnabled = true;
};
// These are globals because a hook procedure receives no pointer of the caller's own.
BoxSeen g_box;
HHOOK g_hook = nullptr;
HWND g_frame = nullptr;

// The box is modal, so the message that opens it does not return until it is closed. The hook is
// the one place where the test can look at the box and dismiss it.
LRESULT CALLBACK WatchBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && !g_box.seen) {
        HWND box = reinterpret_cast<HWND>(wParam);
        char cls[32];
        GetClassNameA(box, cls, sizeof cls);
        // Activations of windows outside the system dialog class are passed over.
        if (std::strcmp(cls, "#32770") == 0) {
            g_box.seen = true;
            g_box.owner = GetWindow(box, GW_OWNER);
            char text[4096];
            GetWindowTextA(box, text, sizeof text);
            g_box.caption = text;
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
            g_box.text = text;
            auto shown = [&](int id) {
                HWND item = GetDlgItem(box, id);
                // Reads the button's own style bit. IsWindowVisible would also depend on the box,
                // which need not be on screen yet during activation.
                return item && (GetWindowLongA(item, GWL_STYLE) & WS_VISIBLE);
            };
            g_box.okOnly = shown(IDOK) && !shown(IDCANCEL) && !shown(IDYES) && !shown(IDNO);
            g_box.icon = SendDlgItemMessageA(box, 0x0440, STM_GETICON, 0, 0) != 0;
            g_box.frameEnabled = IsWindowEnabled(g_frame) != FALSE;
            // Posted, not sent, so the box finishes its activation first and closes later from its
            // own message loop.
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

TEST_F(Panel, HelpBoxShowsTheHelpAndGivesTheFocusBack) {
    Begin("0 15 50 7");
    HWND slider = w.Item(IDC_BRIGHT);
    SetFocus(slider);
    // Clears the latch and the last results before the hook is installed.
    g_box = BoxSeen{};
    g_frame = w.frame;
    // The hook covers this thread only and its procedure lies in this process, so no module handle
    // is needed.
    g_hook = SetWindowsHookExA(WH_CBT, WatchBox, nullptr, GetCurrentThreadId());
    // The button's notification, with the focus still on the slider (a
    // mouse click would move it to the button first).
    SendMessageA(w.Panel(), WM_COMMAND, MAKEWPARAM(IDC_TITLE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(w.Item(IDC_TITLE)));
    // Removed before the assertion below, which could leave the test early with the hook still
    // installed.
    UnhookWindowsHookEx(g_hook);
    ASSERT_TRUE(g_box.seen);
    EXPECT_EQ(g_box.owner, w.frame) << "the parent of the panel's parent";
    EXPECT_EQ(g_box.caption, "Scrivelle");
    char help[4096];
    LoadStringA(m.dll, IDS_TITLE_HELP, help, sizeof help);
    EXPECT_EQ(g_box.text, help);
    EXPECT_TRUE(g_box.okOnly);
    EXPECT_TRUE(g_box.icon);
    EXPECT_FALSE(g_box.frameEnabled) << "modal to the editor";
    // The box took the focus while it was open; it must go back to the control that had it, not to
    // the title button.
    EXPECT_EQ(GetFocus(), slider);
    EXPECT_TRUE(IsWindowEnabled(w.frame));
}

TEST_F(Panel, GetParmsGivesTheEditedTextWithTheSeedUnchanged) {
    Begin("2 15 50 1234");
    Click(w.Item(IDC_VERT));
    Key(IDC_LENGTH, VK_LEFT);
    Key(IDC_BRIGHT, VK_END);
    // Vertical is written as 3, one key press left takes 15 to 14, End takes brightness to 100,
    // and the seed 1234 passes through.
    EXPECT_EQ(m.Text(&w.record), "3 14.000 100 1234");
    // Only the stroke length is divided by the scale: 14 / 2 gives 7.000, while brightness and
    // seed stay as they are.
    w.record.unitsScale = 2;
    EXPECT_EQ(m.Text(&w.record), "3 7.000 100 1234");
}

// --- the phase ---------------------------------------------------------------

bool IconClassRegistered(HMODULE dll) {
    // The lookup uses the DLL's own instance, since the class belongs to the module. The tests
    // expect it to exist only while a phase is open.
    WNDCLASSA wc;
    return GetClassInfoA(dll, "tsvicon", &wc) != FALSE;
}

// "fxdialog": the system dialog class with a light gray background and the
// module's instance, registered from load to unload, phases or not.
TEST_F(Panel, DialogClassIsTheSystemsWithALightGrayBackground) {
    WNDCLASSA system, copy;
    // 0x8002 is 32770, the atom behind the class name "#32770".
    ASSERT_TRUE(GetClassInfoA(nullptr, MAKEINTATOM(0x8002), &system));
    // The first round looks at the class before this test has opened a phase, the second after a
    // complete one, so a class lost at the phase's end would be noticed.
    for (int phase = 0; phase < 2; ++phase) {
        SCOPED_TRACE(phase);
        ASSERT_TRUE(GetClassInfoA(m.dll, "fxdialog", &copy));
        EXPECT_EQ(copy.hbrBackground, GetStockObject(LTGRAY_BRUSH));
        EXPECT_EQ(copy.style, system.style);
        EXPECT_EQ(copy.cbWndExtra, system.cbWndExtra);
        EXPECT_EQ(copy.cbClsExtra, system.cbClsExtra);
        EXPECT_EQ(copy.hCursor, system.hCursor);
        Begin("0 15 50 7");
        m.end(&w.record);
    }
}

TEST_F(Panel, EndParmsTearsDownTwiceOver) {
    Begin("0 15 50 7");
    // The handle is kept because the panel can no longer be looked up after the phase, and
    // IsWindow needs it to show that the window is gone.
    HWND panel = w.Panel();
    EXPECT_TRUE(IconClassRegistered(m.dll));
    EXPECT_EQ(m.end(&w.record), 1);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(w.Panel(), nullptr);
    EXPECT_EQ(w.record.parms, nullptr);
    EXPECT_FALSE(IconClassRegistered(m.dll));
    EXPECT_EQ(m.end(&w.record), 1);
    EXPECT_EQ(w.record.parms, nullptr);
}

TEST_F(Panel, SecondBeginParmsIsRefusedAndTheFirstPanelStays) {
    Begin("2 15 50 7");
    HWND panel = w.Panel();
    PenParms* first = w.record.parms;
    // A separate record with its own empty parms shows whether a refused call writes to it. The
    // second refusal uses the first record and must leave its pointer alone.
    FXParmsRec second = w.record;
    second.parms = nullptr;
    EXPECT_EQ(m.begin(&second, "1 3 10 99"), 0);
    EXPECT_EQ(second.parms, nullptr) << "the refused call touched the record";
    EXPECT_EQ(m.begin(&w.record, "1 3 10 99"), 0);
    EXPECT_EQ(w.record.parms, first);
    EXPECT_EQ(w.Panel(), panel);
    EXPECT_EQ(GetWindow(panel, GW_HWNDNEXT), nullptr) << "no second panel";
    // Ending the refused record leaves the open phase alone.
    EXPECT_EQ(m.end(&second), 1);
    EXPECT_TRUE(IsWindow(panel));
    // The open panel still edits the first block.
    Click(w.Item(IDC_VERT));
    EXPECT_EQ(first->direction, IDC_VERT);
    // Direction 3 comes from the click; 15, 50 and 7 are still the first text's values, so nothing
    // of "1 3 10 99" got in.
    EXPECT_EQ(m.Text(&w.record), "3 15.000 50 7");
}

// After the phase the record is no longer the module's: a late message to
// the panel's procedure reads nothing through it, even when the host has
// reused the record's memory.
TEST_F(Panel, OutsideAPhaseTheProcedureChangesNothing) {
    Begin("2 15 50 7");
    // Made while the phase is open, as a plain window outside the panel, so the procedure can be
    // called with a valid handle after the panel is gone.
    HWND stray = CreateWindowA("Static", "", WS_CHILD, 0, 0, 10, 10, w.host, nullptr, nullptr, nullptr);
    m.end(&w.record);
    // Fills the record's pointers with a pattern that is no usable address, so reading the block
    // through them would very likely crash the test.
    std::memset(&w.record, 0xCD, sizeof w.record);
    EXPECT_EQ(m.dlgProc(stray, WM_INITDIALOG, 0, 0), FALSE);
    EXPECT_EQ(m.dlgProc(stray, WM_COMMAND, MAKEWPARAM(IDC_VERT, 0), 0), TRUE);
    EXPECT_EQ(m.dlgProc(stray, WM_COMMAND, MAKEWPARAM(IDC_LENGTH, 2), 0), TRUE);
    // TearDown passes this record to the module once more, so the filler must be gone by then and
    // parms null again.
    std::memset(&w.record, 0, sizeof w.record);
    DestroyWindow(stray);
}

// Memory committed for this process alone, which leaves out pages shared with other processes.
size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
    return counters.PrivateUsage;
}

TEST_F(Panel, HundredsOfPhasesWithoutGrowth) {
    // An assertion in the lambda leaves only the lambda, so the measurements after it still run;
    // the test is marked as failed all the same.
    auto phases = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(m.begin(&w.record, "2 15 50 7"), 1) << "phase " << i;
            Pump();
            Click(w.Item(IDC_VERT));
            ASSERT_EQ(m.end(&w.record), 1);
            ASSERT_EQ(GetWindow(w.host, GW_CHILD), nullptr);
        }
    };
    phases(30);  // warm-up: caches of the system's own
    const size_t before = PrivateBytes();
    phases(300);
    const size_t after = PrivateBytes();
    RecordProperty("growth_bytes_over_300_phases", std::to_string(after - before));
    // Each phase allocates a block, a template copy and 13 windows; 300
    // phases that kept even one of these would pass this.
    EXPECT_LT(after, before + 256 * 1024) << before << " -> " << after;
}

// --- allocation failures, injected into the DLL's imports -------------------

// Replaces the DLL's import of kernel32's GlobalAlloc with one that fails
// the next call with the given flags.
UINT g_failFlags = 0;
// Counts the failures still to come. It drops as they happen, so a test that finds it at 0 knows
// the allocation it aimed at was reached.
int g_failCount = 0;
decltype(&GlobalAlloc) g_realGlobalAlloc = nullptr;

HGLOBAL WINAPI FailingGlobalAlloc(UINT flags, SIZE_T bytes) {
    // The flags pick out the allocation: the block is requested with GMEM_MOVEABLE and the
    // template's copy with GPTR. Calls with other flags go through to the real function.
    if (g_failCount > 0 && flags == g_failFlags) {
        --g_failCount;
        return nullptr;
    }
    return g_realGlobalAlloc(flags, bytes);
}

// Walks the loaded image's import table, where every stored offset is relative to the module's
// base. Returns the slot that holds the function's address, or null if the module does not import
// that name from kernel32.
void** FindImport(HMODULE module, const char* name) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<char*>(base + d->Name), "KERNEL32.dll") != 0) continue;
        // Two parallel lists: this one keeps the names, the other holds the addresses the loader
        // filled in. Stepping both together ties a name to its slot.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name, so its entry must not be followed as a pointer to
            // one.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), name) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

class InjectedFailure : public Panel {
protected:
    void SetUp() override {
        Panel::SetUp();
        slot = FindImport(m.dll, "GlobalAlloc");
        ASSERT_NE(slot, nullptr);
        // The real address must be saved before the slot is overwritten: the replacement forwards
        // to it and TearDown puts it back.
        g_realGlobalAlloc = reinterpret_cast<decltype(&GlobalAlloc)>(*slot);
        Patch(reinterpret_cast<void*>(&FailingGlobalAlloc));
    }
    void TearDown() override {
        // The phase is closed while the replacement is still in place; the slot is restored after
        // that. It stays null if SetUp stopped early, and then there is nothing to restore.
        Panel::TearDown();
        if (slot) Patch(reinterpret_cast<void*>(g_realGlobalAlloc));
        // A failure that was not used up must not reach the next test.
        g_failCount = 0;
    }
    // The page with the import slots may be read-only, so it is made writable for this one pointer
    // and then given its earlier protection back.
    void Patch(void* to) {
        DWORD was;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
        *slot = to;
        VirtualProtect(slot, sizeof *slot, was, &was);
    }
    void** slot = nullptr;
};

TEST_F(InjectedFailure, NoBlockMeansNoPanelAndNothingReadThroughNull) {
    g_failFlags = GMEM_MOVEABLE;
    g_failCount = 1;
    EXPECT_EQ(m.begin(&w.record, "2 15 50 7"), 0);
    EXPECT_EQ(g_failCount, 0) << "the block's allocation was not reached";
    EXPECT_EQ(w.record.parms, nullptr);
    EXPECT_EQ(w.Panel(), nullptr);
    EXPECT_FALSE(IconClassRegistered(m.dll));
    // With no block in the record, ending still succeeds.
    EXPECT_EQ(m.end(&w.record), 1);
    // The module is not left in a phase: the next one works.
    Begin("2 15 50 7");
    EXPECT_EQ(CheckedButtons(), std::vector<int>{IDC_HORZ});
}

// No memory for the template's copy: no panel; the block stays for
// FXEndParms, which releases it and the class.
TEST_F(InjectedFailure, NoTemplateCopyMeansNoPanel) {
    // These flags differ from the block's, so the block is allocated normally and the failure
    // strikes one step later.
    g_failFlags = GPTR;
    g_failCount = 1;
    EXPECT_EQ(m.begin(&w.record, "2 15 50 7"), 0);
    EXPECT_EQ(g_failCount, 0);
    // This is the difference from the failed block: the record keeps its block after the refusal,
    // and the end call below has to clear it.
    EXPECT_NE(w.record.parms, nullptr);
    EXPECT_EQ(w.Panel(), nullptr);
    EXPECT_EQ(m.end(&w.record), 1);
    EXPECT_EQ(w.record.parms, nullptr);
    EXPECT_FALSE(IconClassRegistered(m.dll));
    Begin("1 15 50 7");
}

}  // namespace
