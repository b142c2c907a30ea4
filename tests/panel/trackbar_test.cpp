// The panel's trackbar set-up on trackbars of its own: line size and tick
// spacing from the caption words, range and position from the arguments.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "panel/dialog.h"

namespace {

constexpr int kId = 77;

class Trackbar : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        parent = CreateWindowA("Static", "", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override { DestroyWindow(parent); }
    HWND Make(const char* caption) {
        return CreateWindowA(TRACKBAR_CLASSA, caption, WS_CHILD | TBS_AUTOTICKS, 0, 0, 200, 30, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kId)), nullptr, nullptr);
    }
    HWND parent = nullptr;
};

TEST_F(Trackbar, CaptionWordsGiveLineSizeAndTickSpacing) {
    const struct {
        const char* caption;
        int lineSize;
        int firstTick;  // 0: no tick between the ends
    } cases[] = {
        {"0 0 100 1 10 0", 1, 10},
        {"0 0 100 4 2 0", 4, 2},
        {"0 0 100 3 0 5", 3, 5},
        {"0 0 100 2 3 7", 2, 3},
        {"0 0 100 2 7 3", 2, 3},
        {"0 0 100 6 0 0", 6, 0},
        {"0 0 100 5", 5, 0},
        {"0 0 100", 1, 0},
        {"  \"a b\" 0 100 9 25 0", 9, 25},  // a quoted word counts as one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        HWND bar = Make(c.caption);
        // A spacing of 0 makes no ticks; start from one that would show.
        SendMessageA(bar, TBM_SETTICFREQ, 50, 0);
        ASSERT_EQ(SetupTrackbar(parent, kId, 40, 0, 100), 1);
        EXPECT_EQ(SendMessageA(bar, TBM_GETLINESIZE, 0, 0), c.lineSize);
        EXPECT_EQ(SendMessageA(bar, TBM_GETTIC, 0, 0), c.firstTick ? c.firstTick : -1);
        EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 40);
        DestroyWindow(bar);
    }
}

// An empty caption sets neither: the control keeps what it had. The range
// always comes from the arguments.
TEST_F(Trackbar, EmptyCaptionKeepsTheControlsSteps) {
    HWND bar = Make("");
    SendMessageA(bar, TBM_SETLINESIZE, 0, 7);
    SendMessageA(bar, TBM_SETTICFREQ, 50, 0);
    ASSERT_EQ(SetupTrackbar(parent, kId, 30, 5, 45), 1);
    EXPECT_EQ(SendMessageA(bar, TBM_GETLINESIZE, 0, 0), 7);
    EXPECT_EQ(SendMessageA(bar, TBM_GETRANGEMIN, 0, 0), 5);
    EXPECT_EQ(SendMessageA(bar, TBM_GETRANGEMAX, 0, 0), 45);
    EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 30);
}

TEST_F(Trackbar, NoSuchControlSetsNothing) {
    EXPECT_EQ(SetupTrackbar(parent, kId + 1, 3, 1, 20), 0);
    EXPECT_EQ(GetTrackbarPos(parent, kId + 1), 0);
}

}  // namespace
