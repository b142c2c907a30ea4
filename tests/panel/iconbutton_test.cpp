// The "tsvicon" icon button as its parent meets it: real windows, messages,
// capture, timers and paints under the system's window manager.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "panel/iconbutton.h"
#include "panel/paintkit.h"
#include "resources/resource.h"
#include "tests/panel/canvas.h"
#include "tests/panel/gui_count.h"
#include "tests/panel/parent_window.h"

namespace {

using paneltest::Canvas;
using paneltest::ParentWindow;

// Drives the icon button control through real windows and checks what its parent is told, what its
// window words hold and which pixels it paints. The fixture registers the class and makes controls
// under one parent, replacing their window procedure with one that counts paints and passes
// everything on. Most tests send messages synchronously and then compare the parent's recorded
// commands, the state word and the paint count; the painting tests call PaintIconButton on a
// memory canvas and probe its pixels. A control can exist only while the class is registered, so
// setup registers first and teardown destroys the controls before unregistering.
const int kNoBitmapId = 999;  // a control id with no bitmap resource
const int kSize = 20;

// Paints seen per control: every control is subclassed to count WM_PAINT.
std::map<HWND, int> g_paints;

// Counts first and then forwards straight to IconButtonProc, so the control behaves as it would
// without the counter. The count is per window handle, and Make sets it back to zero for a new
// control.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) ++g_paints[window];
    return IconButtonProc(window, message, wParam, lParam);
}

// State and Check read the window words directly, because the control answers BM_GETSTATE and
// BM_GETCHECK with 0 whatever the words hold.
WORD State(HWND control) { return GetWindowWord(control, IBW_STATE); }
WORD Check(HWND control) { return GetWindowWord(control, IBW_CHECK); }

class IconButton : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration fails while the class is still registered, so a class left over from an
        // earlier test stops this one here.
        ASSERT_NE(RegisterIconButtonClass(instance, 0), 0);
        g_paints.clear();
    }
    void TearDown() override {
        // A class cannot be unregistered while a window of it exists, so the controls go first. A
        // test that destroys a control itself must also take it out of this list.
        for (HWND control : controls) DestroyWindow(control);
        ParentWindow::Pump();
        EXPECT_TRUE(UnregisterIconButtonClass(instance));
        // The icon instance and text font are shared by all controls of the module; clearing them
        // keeps one test's settings out of the next.
        SetIconButtonSettings(nullptr, nullptr);
    }

    // Creates a visible child at (10, 10) in the parent, always kSize high, and leaves it with
    // nothing waiting to be painted and a paint count of zero.
    HWND Make(DWORD style, int id = IDC_HORZ, const char* text = "", int width = kSize) {
        HWND control = CreateWindowExA(0, kIconButtonClass, text, WS_CHILD | WS_VISIBLE | style, 10,
                                       10, width, kSize, parent.window(),
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                                       nullptr);
        EXPECT_NE(control, nullptr);
        // The counter goes in after creation, so messages sent while the window is being created
        // reach the control's own procedure uncounted.
        SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc));
        controls.push_back(control);
        ParentWindow::Pump();
        // The pump has just delivered the first WM_PAINT; resetting here means that tests count
        // only the paints they cause.
        g_paints[control] = 0;
        return control;
    }

    HINSTANCE instance = GetModuleHandleA(nullptr);
    ParentWindow parent;
    std::vector<HWND> controls;
};

// --- the class ------------------------------------------------------------------

TEST_F(IconButton, ClassAsRegistered) {
    WNDCLASSA wc = {};
    ASSERT_TRUE(GetClassInfoA(instance, kIconButtonClass, &wc));
    EXPECT_EQ(wc.style, UINT(CS_DBLCLKS));
    EXPECT_EQ(wc.lpfnWndProc, IconButtonProc);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 14);
    EXPECT_EQ(wc.hIcon, nullptr);
    EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(wc.hbrBackground, nullptr);
    EXPECT_EQ(wc.lpszMenuName, nullptr);

    // Registered already: fails until unregistered.
    EXPECT_EQ(RegisterIconButtonClass(instance, 0), 0);
    EXPECT_TRUE(UnregisterIconButtonClass(instance));
    EXPECT_FALSE(UnregisterIconButtonClass(instance));
    // Extra style bits are added to CS_DBLCLKS rather than replacing it. This registration is also
    // the one that TearDown removes.
    ASSERT_NE(RegisterIconButtonClass(instance, CS_HREDRAW), 0);
    ASSERT_TRUE(GetClassInfoA(instance, kIconButtonClass, &wc));
    EXPECT_EQ(wc.style, UINT(CS_DBLCLKS | CS_HREDRAW));
}

TEST_F(IconButton, WindowWordsStartAtZero) {
    // No check, font or icon has been given to this control, so its words must read as the zeros a
    // new window starts with.
    HWND control = Make(0);
    EXPECT_EQ(Check(control), 0);
    EXPECT_EQ(GetWindowLongA(control, IBW_FONT), 0);
    EXPECT_EQ(State(control), 0);
    EXPECT_EQ(GetWindowWord(control, IBW_ICON), 0);
}

// --- press, track, release ---------------------------------------------------------

enum Act { Down, Up, Move, SpaceDown, SpaceUp, EnterDown, EnterUp, DblClk, Tick, MakeInactive,
           StealCapture };

struct Step {
    Act act;
    // The default point lies inside a 20 by 20 control, so a plain {Down} or {Up} in the tables
    // means a press or release inside it.
    int x = 5, y = 5;
};

// One row of the table: a style, the steps to play on a fresh control, and the outcome expected at
// the end.
struct Sequence {
    const char* name;
    DWORD style;
    std::vector<Step> steps;
    const char* commands;  // C: IBN_CLICKED, D: IBN_DBLCLK, in order
    WORD state;            // IBW_STATE afterwards
};

// Plays one step by sending the message directly, so the control has dealt with it fully before
// the next step begins.
void RunStep(HWND control, HWND parent, const Step& s) {
    // Negative coordinates are packed into 16 bits: x = -1 becomes 0xFFFF in the low word. The
    // control must read it back as a signed value, or the point would seem to lie far to the
    // right.
    const LPARAM at = MAKELPARAM(s.x, s.y);
    switch (s.act) {
    case Down: SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, at); break;
    case Up: SendMessageA(control, WM_LBUTTONUP, 0, at); break;
    case Move: SendMessageA(control, WM_MOUSEMOVE, MK_LBUTTON, at); break;
    case SpaceDown: SendMessageA(control, WM_KEYDOWN, VK_SPACE, 0x00390001); break;
    case SpaceUp: SendMessageA(control, WM_KEYUP, VK_SPACE, 0xC0390001); break;
    case EnterDown: SendMessageA(control, WM_KEYDOWN, VK_RETURN, 0x001C0001); break;
    case EnterUp: SendMessageA(control, WM_KEYUP, VK_RETURN, 0xC01C0001); break;
    case DblClk: SendMessageA(control, WM_LBUTTONDBLCLK, MK_LBUTTON, at); break;
    // Sends the tick by hand with timer id 1, so the sequences do not depend on real time or on a
    // timer running.
    case Tick: SendMessageA(control, WM_TIMER, 1, 0); break;
    case MakeInactive:
        // Only the style bit changes. Unlike EnableWindow this sends no WM_ENABLE, so a press in
        // progress is not ended by it.
        SetWindowLongA(control, GWL_STYLE, GetWindowLongA(control, GWL_STYLE) | IBS_INACTIVE);
        break;
    // Giving the capture to the parent makes the system send WM_CAPTURECHANGED to the control that
    // loses it.
    case StealCapture: SetCapture(parent); break;
    }
}

const WORD kIdle = 0;
const WORD kReleasedInside = IBST_INSIDE;  // the inside bit outlives the press
const WORD kPressedInside = IBST_PRESSED | IBST_INSIDE;
const WORD kRepeating = IBST_PRESSED | IBST_INSIDE | IBST_TIMER;

TEST_F(IconButton, NotificationsOfMessageSequences) {
    // Both points lie outside, as the control's pixels run from 0 to 19 in each direction.
    const Step out{Move, 50, 50}, upOut{Up, 50, 50};
    // In a plain click the press reports nothing and the release inside gives C. With IBS_REPEAT
    // the press itself gives C and each tick another, while the release adds none: press, two
    // ticks and release make CCC. A double-click reports D at once, so click, double-click and
    // release make CD. Ticks go on reporting when the pointer is outside, but a release outside
    // leaves the state at zero instead of IBST_INSIDE.
    const Sequence sequences[] = {
        {"click", 0, {{Down}, {Up}}, "C", kReleasedInside},
        {"drag out, release outside", 0, {{Down}, out, upOut}, "", kIdle},
        {"drag out and back in, release", 0, {{Down}, out, {Move, 5, 5}, {Up}}, "C", kReleasedInside},
        {"the right edge lies outside", 0, {{Down}, {Move, kSize, 5}, {Up, kSize, 5}}, "", kIdle},
        {"the last pixel lies inside", 0, {{Down}, {Move, kSize - 1, kSize - 1}, {Up}}, "C",
         kReleasedInside},
        {"left of the control", 0, {{Down}, {Move, -1, 5}, {Up, -1, 5}}, "", kIdle},
        {"moves without a press", 0, {out, {Move, 5, 5}, {Up}}, "", kIdle},
        {"space held down", 0, {{SpaceDown}, {SpaceDown}, {SpaceDown}, {SpaceUp}}, "C",
         kReleasedInside},
        {"space up ends a mouse press", 0, {{Down}, {SpaceUp}}, "C", kReleasedInside},
        {"other keys", 0, {{EnterDown}, {EnterUp}}, "", kIdle},
        {"button down twice presses once", 0, {{Down}, {Down}, {Up}, {Up}}, "C", kReleasedInside},
        {"repeat: click on press and each tick", IBS_REPEAT, {{Down}, {Tick}, {Tick}, {Up}}, "CCC",
         kReleasedInside},
        {"repeat while held", IBS_REPEAT, {{Down}, {Tick}}, "CC", kRepeating},
        {"repeat ticks outside too", IBS_REPEAT, {{Down}, out, {Tick}, upOut}, "CC", kIdle},
        {"click on press", IBS_CLICKONPRESS, {{Down}}, "C", kReleasedInside},
        {"click on press, then up", IBS_CLICKONPRESS, {{Down}, {Up}}, "C", kReleasedInside},
        {"click on press by space", IBS_CLICKONPRESS, {{SpaceDown}, {SpaceUp}}, "C",
         kReleasedInside},
        {"double-click", 0, {{Down}, {Up}, {DblClk}, {Up}}, "CD", kReleasedInside},
        {"double-click, repeat", IBS_REPEAT, {{Down}, {Up}, {DblClk}, {Up}}, "CD", kReleasedInside},
        {"disabled ignores everything", WS_DISABLED,
         {{Down}, {Up}, {DblClk}, {Up}, {SpaceDown}, {SpaceUp}, {Tick}}, "", kIdle},
        {"inactive ignores everything", IBS_INACTIVE,
         {{Down}, {Up}, {DblClk}, {Up}, {SpaceDown}, {SpaceUp}, {Tick}}, "", kIdle},
        {"inactive repeat ignores everything", IBS_REPEAT | IBS_INACTIVE, {{Down}, {Tick}, {Up}}, "",
         kIdle},
        {"a tracked press made inactive still clicks", 0, {{Down}, {MakeInactive}, {Tick}, {Up}},
         "C", kReleasedInside},
        {"made inactive while repeating: no ticks", IBS_REPEAT,
         {{Down}, {MakeInactive}, {Tick}, {Up}}, "C", kReleasedInside},
        {"capture taken away: released outside", 0, {{Down}, {StealCapture}, {Up}}, "", kIdle},
        {"capture taken while repeating", IBS_REPEAT, {{Down}, {StealCapture}, {Up}}, "C", kIdle},
    };
    for (const Sequence& seq : sequences) {
        SCOPED_TRACE(seq.name);
        // Each sequence gets a new control, so no state carries over from the row before.
        HWND control = Make(WS_TABSTOP | IBS_BITMAP | seq.style);
        parent.commands.clear();
        for (const Step& step : seq.steps) RunStep(control, parent.window(), step);
        EXPECT_EQ(parent.CommandLetters(), seq.commands);
        EXPECT_EQ(State(control), seq.state);
        for (const paneltest::Command& c : parent.commands) {
            EXPECT_EQ(c.id, IDC_HORZ);
            EXPECT_EQ(c.control, control);
        }
        // A press that has ended must also have given up the capture. The row that stops while
        // still held is left out of this check, and the call below releases its capture.
        if (!(seq.state & IBST_PRESSED)) EXPECT_NE(GetCapture(), control);
        ReleaseCapture();
        DestroyWindow(control);
        // The control was the last one added and is now destroyed; dropping its handle keeps
        // TearDown from destroying it again.
        controls.pop_back();
    }
}

TEST_F(IconButton, PressCapturesAndFocusesReleaseLetsGo) {
    HWND control = Make(WS_TABSTOP | IBS_BITMAP);
    // Puts the focus on the parent first, so that finding it on the control later shows that the
    // press moved it.
    SetFocus(parent.window());
    SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50));  // where is not looked at
    EXPECT_EQ(GetCapture(), control);
    EXPECT_EQ(GetFocus(), control);
    EXPECT_EQ(State(control), kPressedInside);
    SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(parent.CommandLetters(), "C");
}

// The order on release is to report first and repaint afterwards. The parent's callback records
// the paint count at the moment of the click, which must still be the count reached after the
// press.
TEST_F(IconButton, TheNotificationIsPaintedBeforeTheReleasedLook) {
    HWND control = Make(IBS_BITMAP);
    std::vector<int> paintsAtClick;
    parent.onCommand = [&](const paneltest::Command&) { paintsAtClick.push_back(g_paints[control]); };
    SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    const int pressed = g_paints[control];
    EXPECT_GE(pressed, 1) << "the press repaints";
    SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    ASSERT_EQ(paintsAtClick.size(), 1u);
    EXPECT_EQ(paintsAtClick[0], pressed) << "no repaint before the click is reported";
    // Exactly one more paint, and without pumping messages: the control must repaint before the
    // button-up message returns.
    EXPECT_EQ(g_paints[control], pressed + 1);
}

TEST_F(IconButton, TheRepeatTimerTicksWhileHeld) {
    HWND control = Make(IBS_REPEAT);
    SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ASSERT_EQ(State(control), kRepeating);
    // Real ticks arrive through the queue; wait for two (a generous bound).
    const DWORD start = GetTickCount();
    // Three commands are the click of the press and two ticks. The unsigned subtraction keeps the
    // five-second limit right even if the tick count wraps round to zero.
    while (parent.commands.size() < 3 && GetTickCount() - start < 5000) {
        // Sleeps until something arrives or 50 ms pass, so the loop neither spins nor misses the
        // time limit.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        ParentWindow::Pump();
    }
    EXPECT_GE(parent.commands.size(), 3u);
    SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(State(control), kReleasedInside);
    // KillTimer returns FALSE when the window has no timer of that id, which makes it a test for
    // whether the timer was still running.
    EXPECT_FALSE(KillTimer(control, 1)) << "the release stops the timer";
}

// Ends of a press that are not a release: the timer stops, the capture is
// let go, and the button-up that follows reports nothing.
TEST_F(IconButton, PressEndsWithoutAClick) {
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        void (*end)(HWND control, HWND parent);
        // False only for WM_DESTROY, where no repaint is asked for.
        bool repaints;
    };
    const Case cases[] = {
        {"EnableWindow FALSE", [](HWND c, HWND) { EnableWindow(c, FALSE); }, true},
        {"WM_ENABLE 0", [](HWND c, HWND) { SendMessageA(c, WM_ENABLE, 0, 0); }, true},
        {"WM_DESTROY", [](HWND c, HWND) { SendMessageA(c, WM_DESTROY, 0, 0); }, false},
        {"another window captures", [](HWND, HWND p) { SetCapture(p); }, true},
        {"the capture is released", [](HWND, HWND) { ReleaseCapture(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND control = Make(IBS_REPEAT | IBS_BITMAP);
        parent.commands.clear();
        SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        // The press has already reported one click and started the timer, so each way of ending it
        // has a timer and a capture to undo.
        ASSERT_EQ(State(control), kRepeating);
        const int paints = g_paints[control];
        // The WM_DESTROY row only sends the message; the window itself lives on, so its state can
        // still be read and TearDown destroys it.
        c.end(control, parent.window());
        // Looks only at the pressed and timer bits. The inside bit may stay set after a press and
        // is left open here.
        EXPECT_EQ(State(control) & (IBST_PRESSED | IBST_TIMER), 0);
        EXPECT_NE(GetCapture(), control);
        EXPECT_FALSE(KillTimer(control, 1)) << "timer still running";
        // Asks for at least one more paint, not an exact number.
        if (c.repaints) EXPECT_GT(g_paints[control], paints);
        SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        EXPECT_EQ(parent.CommandLetters(), "C") << "only the press's own click";
        ReleaseCapture();
    }
}

// The parent's handler runs inside the button-down message, while the control is reporting the
// first click. The control therefore has to look at its activity again after reporting, before it
// starts the repeat timer; otherwise a button just disabled would go on clicking.
TEST_F(IconButton, AParentThatDisablesOnTheFirstClickGetsNoRepeat) {
    struct Case {
        const char* name;
        void (*disable)(HWND control);
        WORD state;
    };
    // EnableWindow sends WM_ENABLE, which ends the press and leaves state 0. Setting the style bit
    // sends no such message, so the button stays pressed and inside, but the timer bit must be
    // missing.
    const Case cases[] = {
        {"EnableWindow", [](HWND c) { EnableWindow(c, FALSE); }, kIdle},
        {"IBS_INACTIVE",
         [](HWND c) { SetWindowLongA(c, GWL_STYLE, GetWindowLongA(c, GWL_STYLE) | IBS_INACTIVE); },
         kPressedInside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND control = Make(IBS_REPEAT);
        parent.commands.clear();
        parent.onCommand = [&](const paneltest::Command&) { c.disable(control); };
        SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        // The callback refers to this round's control and would disable it again on a later click,
        // so it is removed before the release is sent.
        parent.onCommand = nullptr;
        EXPECT_EQ(parent.CommandLetters(), "C");
        EXPECT_EQ(State(control), c.state);
        EXPECT_FALSE(KillTimer(control, 1));
        SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        // Still the single C: the release of a repeating button reports nothing of its own.
        EXPECT_EQ(parent.CommandLetters(), "C");
        ReleaseCapture();
    }
}

// --- other messages ---------------------------------------------------------------

struct Repaint {
    const char* name;
    DWORD style;
    WORD checkBefore;
    UINT message;
    WPARAM wParam;
    int paints;      // painted at once
    WORD checkAfter;
};

TEST_F(IconButton, RepaintsOnlyOnChange) {
    // Several messages set the same check word, and a value equal to the stored one causes no
    // paint. The comparison uses the full wParam while the store keeps 16 bits: 0x10001 differs
    // from a stored 1 and so repaints, yet the word afterwards is again 1. Focus changes repaint
    // only an active control with a tab stop, and WM_ENABLE repaints whatever its wParam.
    const Repaint cases[] = {
        {"BM_SETCHECK 1 on 0", 0, 0, BM_SETCHECK, 1, 1, 1},
        {"BM_SETCHECK 1 on 1", 0, 1, BM_SETCHECK, 1, 0, 1},
        {"BM_SETCHECK 0 on 0", 0, 0, BM_SETCHECK, 0, 0, 0},
        {"BM_SETSTATE 1 on 0", 0, 0, BM_SETSTATE, 1, 1, 1},
        {"BM_SETSTATE 0 on 1", 0, 1, BM_SETSTATE, 0, 1, 0},
        {"WM_USER + 1, 2 on 0", 0, 0, WM_USER + 1, 2, 1, 2},
        {"WM_USER + 1, 2 on 2", 0, 2, WM_USER + 1, 2, 0, 2},
        {"WM_USER + 3, 1 on 0", 0, 0, WM_USER + 3, 1, 1, 1},
        {"WM_USER + 3, 0 on 0", 0, 0, WM_USER + 3, 0, 0, 0},
        {"the whole wParam is compared", 0, 1, BM_SETCHECK, 0x10001, 1, 1},
        {"not a check message", 0, 0, WM_USER + 2, 1, 0, 0},
        {"focus gained, tab stop", WS_TABSTOP, 0, WM_SETFOCUS, 0, 1, 0},
        {"focus lost, tab stop", WS_TABSTOP, 0, WM_KILLFOCUS, 0, 1, 0},
        {"focus gained, no tab stop", 0, 0, WM_SETFOCUS, 0, 0, 0},
        {"focus gained, inactive", WS_TABSTOP | IBS_INACTIVE, 0, WM_SETFOCUS, 0, 0, 0},
        {"focus lost, disabled", WS_TABSTOP | WS_DISABLED, 0, WM_KILLFOCUS, 0, 0, 0},
        {"WM_ENABLE 1", 0, 0, WM_ENABLE, 1, 1, 0},
        {"WM_ENABLE 0", 0, 0, WM_ENABLE, 0, 1, 0},
    };
    for (const Repaint& c : cases) {
        SCOPED_TRACE(c.name);
        HWND control = Make(IBS_BITMAP | c.style);
        // Writes the word directly, so that preparing the case causes no paint.
        SetWindowWord(control, IBW_CHECK, c.checkBefore);
        EXPECT_EQ(SendMessageA(control, c.message, c.wParam, 0), 0);
        // No messages are pumped before this, so a paint that was only queued would not be
        // counted.
        EXPECT_EQ(g_paints[control], c.paints);
        EXPECT_EQ(Check(control), c.checkAfter);
    }
}

TEST_F(IconButton, SetFontStoresTheFontAndRedrawsOnlyWhenAsked) {
    HFONT font = static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT));
    HWND control = Make(IBS_TEXT);
    // The font is stored in either case; lParam alone decides whether the control is marked for
    // repainting.
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    EXPECT_EQ(GetWindowLongA(control, IBW_FONT), reinterpret_cast<LONG>(font));
    EXPECT_FALSE(GetUpdateRect(control, nullptr, FALSE)) << "lParam 0: nothing to repaint";
    EXPECT_EQ(g_paints[control], 0);
    // A null font is stored as 0, which takes the earlier font away again.
    SendMessageA(control, WM_SETFONT, 0, 1);
    EXPECT_EQ(GetWindowLongA(control, IBW_FONT), 0);
    EXPECT_TRUE(GetUpdateRect(control, nullptr, FALSE)) << "lParam 1: invalidated";
    // Unlike a check change, a new font only invalidates the control, and the paint comes when the
    // queue is pumped.
    ParentWindow::Pump();
    EXPECT_EQ(g_paints[control], 1);
}

TEST_F(IconButton, AnswersOfTheOtherMessages) {
    HWND control = Make(IBS_BITMAP | IBS_TEXT, IDC_HORZ, "old");
    SendMessageA(control, BM_SETCHECK, 1, 0);
    // Setting the check has just repainted the control; the count starts afresh for the text
    // change below.
    g_paints[control] = 0;
    EXPECT_EQ(SendMessageA(control, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
    // The check word holds 1 here, so the answer 0 shows that the control does not report its word
    // through this message.
    EXPECT_EQ(SendMessageA(control, BM_GETCHECK, 0, 0), 0) << "left to the default handling";
    EXPECT_EQ(SendMessageA(control, BM_GETSTATE, 0, 0), 0);
    EXPECT_EQ(SendMessageA(control, WM_KEYDOWN, VK_LEFT, 0), 0);

    // SetWindowText reports the success of storing the text, and repaints.
    EXPECT_TRUE(SetWindowTextA(control, "new text"));
    char text[32] = {};
    GetWindowTextA(control, text, sizeof text);
    EXPECT_STREQ(text, "new text");
    EXPECT_EQ(g_paints[control], 1);
    EXPECT_EQ(SendMessageA(control, WM_GETTEXTLENGTH, 0, 0), 8) << "default handling";

    // The background comes from the parent, as a button's.
    HBRUSH brush = CreateSolidBrush(RGB(0x21, 0x43, 0x65));
    // The parent answers the colour request with this brush, and the control must erase its
    // background with it.
    parent.ctlColorAnswer = reinterpret_cast<LRESULT>(brush);
    parent.ctlColorMessages.clear();
    Canvas canvas(kSize, kSize);
    EXPECT_EQ(SendMessageA(control, WM_ERASEBKGND, reinterpret_cast<WPARAM>(canvas.dc()), 0), 1);
    // Exactly one request, and of the button kind.
    EXPECT_EQ(parent.ctlColorMessages, std::vector<UINT>{WM_CTLCOLORBTN});
    // Two opposite corners are read to show that the fill covers the whole client area.
    EXPECT_EQ(canvas.At(0, 0), RGB(0x21, 0x43, 0x65));
    EXPECT_EQ(canvas.At(kSize - 1, kSize - 1), RGB(0x21, 0x43, 0x65));
    DeleteObject(brush);
}

// --- painting -----------------------------------------------------------------------

// Colours by letter: F frame pen, H highlight, S shadow, K black, G the
// bitmaps' light gray, W white, f face, X the parent's colour, . untouched.
COLORREF Colour(char letter) {
    switch (letter) {
    case 'F': return GetSysColor(COLOR_WINDOWFRAME);
    case 'H': return GetSysColor(COLOR_BTNHIGHLIGHT);
    case 'S': return GetSysColor(COLOR_BTNSHADOW);
    case 'K': return RGB(0, 0, 0);
    case 'G': return RGB(0xC0, 0xC0, 0xC0);
    case 'W': return RGB(0xFF, 0xFF, 0xFF);
    case 'f': return GetSysColor(COLOR_BTNFACE);
    case 'X': return RGB(0x21, 0x43, 0x65);
    // Graying combines the picture with the frame colour by OR, channel by channel. If the frame
    // colour is black, light gray stays 0xC0C0C0 and black stays black.
    case 'g': return RGB(0xC0, 0xC0, 0xC0) | GetSysColor(COLOR_WINDOWFRAME);  // G grayed
    case 'k': return GetSysColor(COLOR_WINDOWFRAME);                         // K grayed
    case 'i': return RGB(0x3F, 0x3F, 0x3F);                                   // G inverted
    // Inverting also sets the unused top byte, and the mask clears it again. A face of 0xF0F0F0
    // becomes 0x0F0F0F.
    case 'v': return ~GetSysColor(COLOR_BTNFACE) & 0xFFFFFF;                  // f inverted
    case '.': return Canvas::kUntouched;
    }
    // CLR_INVALID has its top byte set, which no colour read from a canvas has, so an unknown
    // letter in a table fails instead of matching by accident.
    return CLR_INVALID;
}

struct Probe {
    int x, y;
    char colour;
};

// One direct call of PaintIconButton. The check and pressed values are passed as arguments and do
// not come from the control's window words, while style, id and focus belong to the real control.
struct PaintCase {
    const char* name;
    DWORD style;
    int id;
    UINT check;
    BOOL pressedInside;
    bool focused;
    std::vector<Probe> probes;
};

// The horizontal arrow of bitmap 212 has its shaft on row 15, columns 11 to
// 20. Centred in a 20 x 20 control the bitmap starts at (-6, -6), so the
// shaft shows on row 9 from column 5 to 14; pushed in, 2 pixels right and down.
const std::vector<Probe> kArrowUp = {{5, 9, 'K'}, {14, 9, 'K'}, {4, 9, 'G'}, {15, 9, 'G'},
                                     {10, 8, 'G'}, {5, 7, 'G'}, {7, 7, 'K'}};
// Each black pixel of the raised arrow appears here 2 further right and down: the shaft's start
// (5, 9) moves to (7, 11) and the head's (7, 7) to (9, 9). The gray at (5, 9) shows that nothing
// is left at the old place.
const std::vector<Probe> kArrowDown = {{7, 11, 'K'}, {16, 11, 'K'}, {6, 11, 'G'}, {17, 11, 'G'},
                                       {5, 9, 'G'}, {9, 9, 'K'}};
// The frame leaves out the corner pixels, where the bitmap shows through. Inside it come two
// pixels of highlight at the top left and two of shadow at the bottom right, and the picture
// begins at (3, 3).
const std::vector<Probe> kRaised = {{0, 0, 'G'}, {1, 0, 'F'}, {0, 1, 'F'}, {19, 19, 'G'},
                                    {1, 1, 'H'}, {2, 2, 'H'}, {18, 18, 'S'}, {17, 17, 'S'},
                                    {3, 3, 'G'}};
// The pushed-in look has the frame colour at (1, 1) and one shadow pixel at (2, 2). There is no
// bevel at the bottom right, so (18, 18) already belongs to the picture.
const std::vector<Probe> kSunken = {{1, 0, 'F'}, {1, 1, 'F'}, {2, 2, 'S'}, {3, 3, 'G'},
                                    {18, 18, 'G'}, {19, 18, 'F'}, {18, 19, 'F'}};

// Takes the first list by value, so the shared constants are not changed by appending to it.
std::vector<Probe> Join(std::vector<Probe> a, const std::vector<Probe>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(IconButton, PaintsEachStepWhereItShows) {
    const DWORD tab = WS_TABSTOP;
    // The focus ring moves the bevel in by one pixel: highlight at (2, 2) and (3, 3) instead of
    // (1, 1) and (2, 2). A press looks pushed in only when the control also has the focus. Graying
    // lays a checkerboard over the picture: where x + y is even the pixel is white, as at (5, 9)
    // with sum 14, and where it is odd the grayed picture shows, as at (6, 9) with sum 15.
    const PaintCase cases[] = {
        {"bitmap up", tab | IBS_BITMAP, IDC_HORZ, 0, FALSE, false, Join(kRaised, kArrowUp)},
        {"bitmap checked", tab | IBS_BITMAP, IDC_HORZ, 1, FALSE, false, Join(kSunken, kArrowDown)},
        {"bitmap pressed, focused", tab | IBS_BITMAP, IDC_HORZ, 0, TRUE, true,
         Join({{1, 1, 'F'}, {2, 2, 'F'}, {3, 3, 'S'}, {19, 18, 'F'}}, kArrowDown)},
        {"bitmap pressed, not focused: up", tab | IBS_BITMAP, IDC_HORZ, 0, TRUE, false,
         Join(kRaised, kArrowUp)},
        {"bitmap focused", tab | IBS_BITMAP, IDC_HORZ, 0, FALSE, true,
         Join({{1, 1, 'F'}, {18, 18, 'F'}, {2, 2, 'H'}, {3, 3, 'H'}, {16, 16, 'S'}, {4, 4, 'G'}},
              kArrowUp)},
        {"focused without tab stop: no ring", IBS_BITMAP, IDC_HORZ, 0, FALSE, true,
         Join(kRaised, kArrowUp)},
        {"bitmap inactive and checked: raised and grayed", tab | IBS_BITMAP | IBS_INACTIVE,
         IDC_HORZ, 1, FALSE, false,
         {{1, 1, 'H'}, {2, 2, 'H'}, {18, 18, 'S'}, {5, 9, 'W'}, {6, 9, 'k'}, {4, 9, 'g'},
          {3, 3, 'W'}, {4, 3, 'g'}, {16, 16, 'W'}, {17, 17, 'S'}}},
        {"bitmap disabled", tab | IBS_BITMAP | WS_DISABLED, IDC_HORZ, 0, FALSE, false,
         {{1, 1, 'H'}, {5, 9, 'W'}, {6, 9, 'k'}}},
        {"flat up", IBS_FLAT | IBS_BITMAP, IDC_HORZ, 0, FALSE, false,
         Join({{0, 0, 'K'}, {19, 19, 'K'}, {19, 0, 'K'}, {1, 1, 'G'}, {18, 18, 'G'}}, kArrowUp)},
        {"flat down: inverted, not moved", IBS_FLAT | IBS_BITMAP, IDC_HORZ, 1, FALSE, false,
         {{0, 0, 'K'}, {19, 19, 'K'}, {1, 1, 'i'}, {18, 18, 'i'}, {5, 9, 'W'}, {14, 9, 'W'},
          {4, 9, 'i'}}},
        {"flat down, inactive: inverted all the same", IBS_FLAT | IBS_BITMAP | IBS_INACTIVE,
         IDC_HORZ, 1, FALSE, false, {{0, 0, 'K'}, {1, 1, 'i'}, {2, 2, 'i'}}},
        {"no picture: face", tab | IBS_BITMAP, kNoBitmapId, 0, FALSE, false,
         {{10, 10, 'f'}, {3, 3, 'f'}, {1, 1, 'H'}, {1, 0, 'F'}, {0, 0, 'f'}}},
        {"no picture, checked: highlight", tab | IBS_BITMAP, kNoBitmapId, 1, FALSE, false,
         {{10, 10, 'H'}, {18, 18, 'H'}, {2, 2, 'S'}}},
        {"no picture, inactive: face, no overlay", tab | IBS_BITMAP | WS_DISABLED, kNoBitmapId, 1,
         FALSE, false, {{10, 10, 'f'}, {11, 10, 'f'}, {1, 1, 'H'}}},
        {"no picture, flat down: face inverted", IBS_FLAT, kNoBitmapId, 1, FALSE, false,
         {{10, 10, 'v'}, {0, 0, 'K'}}},
        {"no face: the parent's colour, no frame", IBS_NOFACE | IBS_BITMAP, kNoBitmapId, 1, FALSE,
         true, {{0, 0, 'X'}, {1, 0, 'X'}, {1, 1, 'X'}, {2, 2, 'X'}, {10, 10, 'X'}, {19, 19, 'X'}}},
        {"no face, inactive: nothing painted", IBS_NOFACE | IBS_BITMAP | IBS_INACTIVE,
         kNoBitmapId, 1, FALSE, false, {{0, 0, '.'}, {1, 1, '.'}, {10, 10, '.'}, {19, 19, '.'}}},
        {"no face with a bitmap, inactive: no overlay", IBS_NOFACE | IBS_BITMAP | IBS_INACTIVE,
         IDC_HORZ, 0, FALSE, false, {{0, 0, 'G'}, {1, 1, 'G'}, {5, 9, 'K'}, {6, 9, 'K'}}},
        {"no bitmap style, no icon instance: face only", tab, IDC_HORZ, 0, FALSE, false,
         {{5, 9, 'f'}, {10, 10, 'f'}, {1, 1, 'H'}}},
    };
    HBRUSH parentColour = CreateSolidBrush(Colour('X'));
    parent.ctlColorAnswer = reinterpret_cast<LRESULT>(parentColour);
    for (const PaintCase& c : cases) {
        SCOPED_TRACE(c.name);
        HWND control = Make(c.style, c.id);
        // The focus is set for each case, because a control made earlier may still have it.
        SetFocus(c.focused ? control : parent.window());
        // A new canvas is filled with the untouched colour, so a probe for '.' shows that nothing
        // was painted at that pixel.
        Canvas canvas(kSize, kSize);
        RECT rect = {0, 0, kSize, kSize};
        PaintIconButton(canvas.dc(), control, &rect, c.check, c.pressedInside);
        for (const Probe& p : c.probes) {
            EXPECT_EQ(canvas.At(p.x, p.y), Colour(p.colour))
                << "pixel " << p.x << "," << p.y << " should be " << p.colour;
        }
    }
    SetFocus(parent.window());
    DeleteObject(parentColour);
}

// Controls without IBS_BITMAP show an icon of the icon instance: the one
// whose id is the control id, else the one whose id is in IBW_ICON. The
// system's own icons (in user32) stand in for a host's.
TEST_F(IconButton, IconsComeFromTheIconInstance) {
    HINSTANCE user32 = GetModuleHandleA("user32.dll");
    const int question = 32514, warning = 32515;  // OIC_QUES, OIC_BANG
    ASSERT_NE(LoadIconA(user32, MAKEINTRESOURCEA(question)), nullptr);
    ASSERT_NE(LoadIconA(user32, MAKEINTRESOURCEA(warning)), nullptr);
    const int size = 40;
    // Makes a fresh control with the given icon source and returns its painted pixels row by row,
    // so pixel (x, y) is at y * size + x. Whole pictures can then be compared with ==.
    auto paint = [&](HINSTANCE iconInstance, DWORD style, int id, WORD iconWord) {
        SetIconButtonSettings(iconInstance, nullptr);
        HWND control = Make(style, id, "", size);
        // Make always uses kSize for the height; this makes the control square, with room for the
        // whole comparison area.
        SetWindowPos(control, nullptr, 0, 0, size, size, SWP_NOMOVE | SWP_NOZORDER);
        SetWindowWord(control, IBW_ICON, iconWord);
        Canvas canvas(size, size);
        RECT rect = {0, 0, size, size};
        PaintIconButton(canvas.dc(), control, &rect, 0, FALSE);
        std::vector<COLORREF> pixels;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) pixels.push_back(canvas.At(x, y));
        return pixels;
    };
    // Skips the outer four pixels, where frame and bevel are drawn, and reports whether everything
    // within is plain face colour, meaning that no icon was drawn.
    auto faceInside = [&](const std::vector<COLORREF>& pixels) {
        for (int y = 4; y < size - 4; ++y)
            for (int x = 4; x < size - 4; ++x)
                if (pixels[y * size + x] != GetSysColor(COLOR_BTNFACE)) return false;
        return true;
    };
    const auto byId = paint(user32, 0, question, 0);
    const auto byWord = paint(user32, 0, kNoBitmapId, question);
    // Both ids name an existing icon here, so the result shows which of them is preferred.
    const auto idFirst = paint(user32, 0, question, warning);
    const auto other = paint(user32, 0, kNoBitmapId, warning);
    EXPECT_FALSE(faceInside(byId)) << "an icon is drawn";
    EXPECT_EQ(byWord, byId) << "the same icon, centred alike";
    EXPECT_EQ(idFirst, byId) << "the control id comes first";
    EXPECT_NE(other, byId);
    // The remaining three cases must each show a bare face: no instance to load from, no icon
    // under either id, and a style that asks for a bitmap and therefore does not fall back to
    // icons.
    EXPECT_TRUE(faceInside(paint(nullptr, 0, question, question))) << "no icon instance";
    EXPECT_TRUE(faceInside(paint(user32, 0, kNoBitmapId, 0))) << "no icon of either id";
    EXPECT_TRUE(faceInside(paint(user32, IBS_BITMAP, question, question))) << "bitmaps only";

    // An inactive icon button is grayed: white checker pixels over the icon.
    const auto grayed = paint(user32, IBS_INACTIVE, question, 0);
    int whiteOnEven = 0, evenInside = 0;
    // The margin of 3 leaves out frame and bevel. That leaves 34 by 34 pixels, of which 578 have
    // an even x + y, and every one of them must be white.
    for (int y = 3; y < size - 3; ++y)
        for (int x = 3; x < size - 3; ++x)
            if ((x + y) % 2 == 0) {
                ++evenInside;
                whiteOnEven += grayed[y * size + x] == RGB(255, 255, 255);
            }
    EXPECT_EQ(whiteOnEven, evenInside);
}

// The leftmost column and top row of the text's ink: pixels darker than
// the face in the band left of the picture.
POINT InkCorner(const Canvas& canvas, int right) {
    // -1 means not found. Both searches stop at the first hit, because setting the coordinate ends
    // the outer loop too.
    POINT corner = {-1, -1};
    for (int x = 3; x < right && corner.x < 0; ++x)
        for (int y = 3; y < canvas.height() - 3; ++y)
            if (GetGValue(canvas.At(x, y)) < GetGValue(GetSysColor(COLOR_BTNFACE)) - 0x40) {
                // Columns are searched from the left, so the first dark pixel gives the leftmost
                // ink whatever its row. With a face green of 0xF0, dark means below 0xB0.
                corner.x = x;
                break;
            }
    // A second search goes row by row, since the topmost ink need not be in the leftmost column.
    for (int y = 3; y < canvas.height() - 3 && corner.y < 0; ++y)
        for (int x = 3; x < right; ++x)
            if (GetGValue(canvas.At(x, y)) < GetGValue(GetSysColor(COLOR_BTNFACE)) - 0x40) {
                corner.y = y;
                break;
            }
    return corner;
}

// Counts exact matches only, so pixels blended by font smoothing are not included.
int CountColour(const Canvas& canvas, COLORREF colour) {
    int n = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) n += canvas.At(x, y) == colour;
    return n;
}

TEST_F(IconButton, TextAtTheLeftPictureAtTheRight) {
    const int width = 64;
    HWND control = Make(WS_TABSTOP | IBS_TEXT | IBS_BITMAP, IDC_HORZ, "W", width);
    // Keeps the focus off the control, so that no focus ring shifts the bevel.
    SetFocus(parent.window());
    Canvas up(width, kSize), down(width, kSize);
    RECT rect = {0, 0, width, kSize};
    PaintIconButton(up.dc(), control, &rect, 0, FALSE);
    // The rectangle is passed by pointer, so it is set again in case the first call changed it.
    rect = {0, 0, width, kSize};
    PaintIconButton(down.dc(), control, &rect, 1, FALSE);

    // The picture's centre is 16 pixels left of the right edge: the bitmap
    // starts at x = 32, so its shaft runs from 43 to 52 on row 9.
    EXPECT_EQ(up.At(43, 9), Colour('K'));
    EXPECT_EQ(up.At(52, 9), Colour('K'));
    EXPECT_EQ(up.At(42, 9), Colour('G'));
    EXPECT_EQ(down.At(45, 11), Colour('K'));

    // The text starts 6 pixels in, and moves with the pushed-in look.
    const POINT a = InkCorner(up, 32), b = InkCorner(down, 32);
    // Also catches the case of no ink at all, for which the corner would be -1.
    ASSERT_GE(a.x, 6);
    // Allows the glyph up to two pixels of blank space on its left side.
    EXPECT_LE(a.x, 8);
    EXPECT_EQ(b.x, a.x + 2);
    EXPECT_EQ(b.y, a.y + 2);
    EXPECT_GT(CountColour(up, GetSysColor(COLOR_WINDOWTEXT)), 3);
}

TEST_F(IconButton, TextColourFollowsActivityAndPicture) {
    struct Case {
        const char* name;
        DWORD style;
        int id;
        int colour;
    };
    // Text turns to the shadow colour only if the control is inactive and has no picture. When its
    // bitmap is found, the text keeps the normal colour even though the control is inactive.
    const Case cases[] = {
        {"active", 0, kNoBitmapId, COLOR_WINDOWTEXT},
        {"inactive, no picture", IBS_INACTIVE, kNoBitmapId, COLOR_BTNSHADOW},
        {"disabled, no picture", WS_DISABLED, kNoBitmapId, COLOR_BTNSHADOW},
        {"inactive with its bitmap", IBS_INACTIVE, IDC_HORZ, COLOR_WINDOWTEXT},
    };
    // If the system used one colour for both, the counts below could not tell the cases apart.
    ASSERT_NE(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_BTNSHADOW));
    const int width = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND control = Make(IBS_TEXT | IBS_BITMAP | IBS_NOFACE | c.style, c.id, "WWW", width);
        Canvas canvas(width, kSize);
        canvas.Fill(RGB(0x80, 0xFF, 0x80));  // light, so that gray and black ink both show
        RECT rect = {0, 0, width, kSize};
        PaintIconButton(canvas.dc(), control, &rect, 0, FALSE);
        // At this width the picture's centre is at 80 - 16 = 64 and the bitmap starts at 48, so
        // the first 32 columns hold no pixel of it.
        Canvas band(32, kSize);  // the text's part, left of any picture
        BitBlt(band.dc(), 0, 0, 32, kSize, canvas.dc(), 0, 0, SRCCOPY);
        EXPECT_GT(CountColour(band, GetSysColor(c.colour)), 3);
        const int other = c.colour == COLOR_WINDOWTEXT ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT;
        // The colour not expected must be missing altogether; a mixture of both would fail here.
        EXPECT_EQ(CountColour(band, GetSysColor(other)), 0);
    }
}

TEST_F(IconButton, TheModuleTextFontComesBeforeTheControlsOwn) {
    // Smoothing is turned off for both fonts, so that ink has exactly the text colour which
    // inkWidth looks for.
    HFONT tall = CreateFontA(-18, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, NONANTIALIASED_QUALITY,
                             0, "Arial");
    HFONT small = CreateFontA(-7, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0,
                              NONANTIALIASED_QUALITY, 0, "Arial");
    const int width = 80, height = 28;
    HWND control = Make(IBS_TEXT | IBS_NOFACE, kNoBitmapId, "WWW", width);
    SetWindowPos(control, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(small), 0);
    // Paints the text and returns the rightmost column that has ink, or 0 if there is none. The
    // same text in a larger font reaches further right.
    auto inkWidth = [&] {
        Canvas canvas(width, height);
        canvas.Fill(RGB(255, 255, 255));
        RECT rect = {0, 0, width, height};
        PaintIconButton(canvas.dc(), control, &rect, 0, FALSE);
        int right = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (canvas.At(x, y) == GetSysColor(COLOR_WINDOWTEXT) && x > right) right = x;
        return right;
    };
    const int ownFont = inkWidth();
    // Only the module's setting changes; the control still has its small font, so a wider result
    // means that the module's font won.
    SetIconButtonSettings(instance, tall);
    const int moduleFont = inkWidth();
    EXPECT_GT(ownFont, 6);
    EXPECT_GT(moduleFont, ownFont + 10) << "the module's font is the larger";
    // Clearing the setting must bring the control's own font back. It also has to happen before
    // the tall font is deleted, so that the module does not keep a dead handle.
    SetIconButtonSettings(nullptr, nullptr);
    EXPECT_EQ(inkWidth(), ownFont);
    DeleteObject(tall);
    DeleteObject(small);
}

// WM_PAINT on a visible control: the pixels on the screen follow the check
// state and the press.
TEST_F(IconButton, PaintsOnTheScreen) {
    HWND control = Make(WS_TABSTOP | IBS_BITMAP);
    // Reads from the control's own window dc, so this sees what WM_PAINT has really put there.
    auto pixel = [&](int x, int y) {
        HDC dc = GetDC(control);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(control, dc);
        return c;
    };
    ParentWindow::Pump();
    EXPECT_EQ(pixel(5, 9), Colour('K'));
    EXPECT_EQ(pixel(1, 0), Colour('F'));
    SendMessageA(control, BM_SETCHECK, 1, 0);
    // The arrow has moved to its pushed-in place, which leaves background where the shaft used to
    // begin. No pump comes in between, so the control must repaint within the message.
    EXPECT_EQ(pixel(5, 9), Colour('G'));
    EXPECT_EQ(pixel(7, 11), Colour('K'));
    SendMessageA(control, BM_SETCHECK, 0, 0);
    EXPECT_EQ(pixel(5, 9), Colour('K'));
    // The press also gives this tab stop the focus, which the pushed-in look needs.
    SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(pixel(7, 11), Colour('K')) << "pressed inside paints down";
    // Leaving the control with the button held raises it again, and coming back pushes it in,
    // though the press lasts throughout.
    SendMessageA(control, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, 5));
    EXPECT_EQ(pixel(5, 9), Colour('K')) << "outside paints up";
    SendMessageA(control, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(pixel(7, 11), Colour('K'));
    SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(pixel(5, 9), Colour('K'));
}

// --- leaks --------------------------------------------------------------------------

BOOL CALLBACK CountWindow(HWND, LPARAM count) {
    // The address of the counter travels through the LPARAM; returning TRUE keeps the enumeration
    // going.
    ++*reinterpret_cast<size_t*>(count);
    return TRUE;
}

// The windows of this thread, child windows included.
size_t ThreadWindows(HWND parent) {
    // EnumThreadWindows lists only windows without a parent, so the children of the given window
    // are added by a second enumeration into the same counter.
    size_t n = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountWindow, reinterpret_cast<LPARAM>(&n));
    EnumChildWindows(parent, CountWindow, reinterpret_cast<LPARAM>(&n));
    return n;
}

// Takes controls through their whole life many times and compares the object counts before and
// after. With exact equality, even one object lost in 300 rounds is noticed.
TEST_F(IconButton, HundredsOfControlsLeaveNoObjectBehind) {
    const DWORD styles[] = {IBS_BITMAP | WS_TABSTOP, IBS_BITMAP | IBS_FLAT, IBS_TEXT | IBS_BITMAP,
                            IBS_NOFACE | IBS_BITMAP, IBS_BITMAP | IBS_INACTIVE, IBS_REPEAT,
                            WS_TABSTOP};
    Canvas canvas(64, kSize);
    // Style, bitmap id and check value change with different periods, 7, 4 and 2, so the
    // combinations repeat after 28 rounds and 300 rounds run through each of them at least ten
    // times.
    auto cycle = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            const DWORD style = styles[i % (sizeof styles / sizeof styles[0])];
            HWND control = Make(style, IDC_DIAG_UP + i % 4, "Text", 64);
            SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(ANSI_VAR_FONT)), 1);
            SendMessageA(control, BM_SETCHECK, i % 2, 0);
            SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
            // Sends a tick while the button is held, so that the repeating style goes through its
            // timer path without waiting.
            SendMessageA(control, WM_TIMER, 1, 0);
            SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
            SendMessageA(control, WM_ERASEBKGND, reinterpret_cast<WPARAM>(canvas.dc()), 0);
            RECT rect = {0, 0, 64, kSize};
            PaintIconButton(canvas.dc(), control, &rect, 1, TRUE);
            ParentWindow::Pump();
            DestroyWindow(control);
            // Keeps the list in step with the destroyed window, so the fixture holds no handles
            // from earlier rounds.
            controls.pop_back();
        }
        ParentWindow::Pump();
    };
    parent.ctlColorAnswer = COLOR_BTNFACE + 1;  // a brush made and deleted at each fill
    // Twenty rounds use all seven styles and all four ids at least once before the baseline is
    // taken.
    cycle(20);  // the system's own first-use allocations
    const long gdi = paneltest::GdiObjectCount();
    const long user = paneltest::UserObjectCount();
    // Windows are counted separately, because the USER count can be 0 on a system that does not
    // provide it.
    const size_t windows = ThreadWindows(parent.window());
    ASSERT_GT(gdi, 0) << "no way to count GDI objects";
    cycle(300);
    EXPECT_EQ(paneltest::GdiObjectCount(), gdi);
    EXPECT_EQ(ThreadWindows(parent.window()), windows);
    // A baseline of 0 means there is no count to compare; the test then records that fact instead
    // of passing a meaningless check.
    if (user > 0) {
        EXPECT_EQ(paneltest::UserObjectCount(), user);
    } else {
        RecordProperty("user_objects", "not counted by this system; windows counted instead");
    }
}

TEST_F(IconButton, RegisteringAgainAndAgainLeavesNoObjectBehind) {
    // SetUp has registered the class already, so it is removed first; the baseline is then taken
    // with no class registered, the same condition as after the loop.
    ASSERT_TRUE(UnregisterIconButtonClass(instance));
    const long gdi = paneltest::GdiObjectCount();
    const long user = paneltest::UserObjectCount();
    for (int i = 0; i < 200; ++i) {
        // Each round must succeed in full, since a registration that stayed behind would make the
        // next one fail.
        ASSERT_NE(RegisterIconButtonClass(instance, 0), 0) << i;
        ASSERT_TRUE(UnregisterIconButtonClass(instance)) << i;
    }
    EXPECT_EQ(paneltest::GdiObjectCount(), gdi);
    if (user > 0) EXPECT_EQ(paneltest::UserObjectCount(), user);
    ASSERT_NE(RegisterIconButtonClass(instance, 0), 0);  // for TearDown
}

}  // namespace
