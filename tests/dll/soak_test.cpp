// A long session in one process, through the loaded DLL's exports as a host
// calls them: ten thousand effect runs, and a thousand parameter phases once
// the DLL has a panel. The process's committed memory and its GDI and USER
// object counts must stay flat after a warm-up.
//
// Tolerance: after the warm-up every block the module takes is given back,
// so the heaps it uses reach their size and stay there; what may still move
// is the heaps' own growth by whole pages for bookkeeping, well under 64 KB.
// The smallest leak that matters, one 16-byte block a run, would add 160 KB
// over the soak; a leaked parameter block (1312 bytes) 13 MB.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/frame/kvxframe.h"
#include "interface/fxapi.h"
#include "interface/fxrecords.h"

namespace {

constexpr int kWarmUpRuns = 1000;
constexpr int kSoakRuns = 10000;
constexpr SIZE_T kMemoryTolerance = 64 * 1024;

struct Usage {
    SIZE_T committed;  // private bytes
    DWORD gdiObjects;
    DWORD userObjects;
};

Usage Measure() {
    PROCESS_MEMORY_COUNTERS counters;
    std::memset(&counters, 0, sizeof counters);
    counters.cb = sizeof counters;
    EXPECT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
    return {counters.PagefileUsage, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS),
            GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)};
}

// Whether the system counts this process's GDI and USER objects at all (Wine
// 8 answers 0 for both): the counts are then compared but prove nothing.
void SayWhetherObjectsAreCounted() {
    const DWORD gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    const bool counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS) > gdi;
    DeleteObject(brush);
    std::printf("GDI and USER objects %s counted by this system\n", counted ? "are" : "are not");
}

void ExpectFlat(const Usage& before, const Usage& after, const char* what) {
    SCOPED_TRACE(what);
    std::printf("%s: committed %lu -> %lu bytes, GDI %lu -> %lu, USER %lu -> %lu\n", what,
                static_cast<unsigned long>(before.committed),
                static_cast<unsigned long>(after.committed),
                static_cast<unsigned long>(before.gdiObjects),
                static_cast<unsigned long>(after.gdiObjects),
                static_cast<unsigned long>(before.userObjects),
                static_cast<unsigned long>(after.userObjects));
    EXPECT_LE(after.committed, before.committed + kMemoryTolerance)
        << "committed memory grew from " << before.committed << " to " << after.committed
        << " bytes";
    EXPECT_EQ(after.gdiObjects, before.gdiObjects);
    EXPECT_EQ(after.userObjects, before.userObjects);
}

void FreeHostText(char* text) {
    if (!text) return;
    HGLOBAL handle = GlobalHandle(text);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

int32_t g_reports = 0;
int32_t g_stopAt = 0;
int32_t __cdecl Progress(int32_t, int32_t, int32_t) { return ++g_reports == g_stopAt ? 1 : 0; }

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA("scrivelle.dll");
        ASSERT_NE(module_, nullptr) << "LoadLibrary error " << GetLastError();
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
    }
    template <typename Fn>
    Fn Find(const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    HMODULE module_ = nullptr;
};

TEST_F(Soak, TenThousandEffectRunsKeepMemoryAndObjectsFlat) {
    const auto query = Find<decltype(&FXQuery)>("FXQuery");
    const auto begin = Find<decltype(&FXBeginEffect)>("FXBeginEffect");
    const auto apply = Find<decltype(&FXApplyEffect)>("FXApplyEffect");
    const auto end = Find<decltype(&FXEndEffect)>("FXEndEffect");
    const auto getParms = Find<decltype(&FXGetParms)>("FXGetParms");
    ASSERT_TRUE(query && begin && apply && end && getParms);

    const struct {
        int32_t kind;
        int32_t bytesPerPixel;
    } layouts[] = {{kFrameGray0, 1}, {kFrameRgb, 3}, {kFrameInk, 4}, {kFrameGray1, 1}};
    CFrame* sources[4];
    CFrame* destinations[4];
    for (int i = 0; i < 4; ++i) {
        sources[i] = FrameCreate(16, 12, layouts[i].bytesPerPixel);
        destinations[i] = FrameCreate(16, 12, layouts[i].bytesPerPixel);
        ASSERT_TRUE(sources[i] && destinations[i]);
        uint8_t* pixels = FramePixels(sources[i]);
        for (int32_t b = 0; b < FrameStride(sources[i]) * 12; ++b)
            pixels[b] = static_cast<uint8_t>(b * 29 + b / 7);
    }

    // One run of many kinds: every layout and direction, lengths 1 to 100,
    // a host that stops some runs, a second FXBeginEffect on a record now
    // and then, and the parameter text taken and freed as a host does.
    auto run = [&](int i) {
        const int layout = i % 4;
        char text[64];
        std::snprintf(text, sizeof text, "%d %d %d %d", i % 4, 1 + i % 100, i % 101, i);
        FXParmsQuery check{1 + i % 3, text};
        int32_t answer = 0;
        query(kQueryParmsText, &check, &answer);
        FXEffectRec record;
        std::memset(&record, 0, sizeof record);
        record.progress = Progress;
        record.source = sources[layout];
        record.destination = destinations[layout];
        record.unitsScale = check.unitsScale;
        record.frameKind = layouts[layout].kind;
        record.left = i % 5;
        record.top = i % 3;
        record.right = 15 - i % 4;
        record.bottom = 11 - i % 2;
        if (begin(&record, text) != 1) return false;
        if (i % 17 == 0 && begin(&record, nullptr) != 1) return false;
        g_reports = 0;
        g_stopAt = i % 11 == 0 ? 1 + i % 20 : 0;
        apply(&record);
        FXParmsRec parmsRecord;
        std::memset(&parmsRecord, 0, sizeof parmsRecord);
        parmsRecord.unitsScale = record.unitsScale;
        parmsRecord.parms = record.parms;
        char* written = getParms(&parmsRecord);
        const bool ok = written != nullptr;
        FreeHostText(written);
        end(&record);
        return ok && record.parms == nullptr;
    };

    for (int i = 0; i < kWarmUpRuns; ++i) ASSERT_TRUE(run(i)) << "run " << i;
    const Usage before = Measure();
    for (int i = 0; i < kSoakRuns; ++i) ASSERT_TRUE(run(kWarmUpRuns + i)) << "run " << i;
    const Usage after = Measure();
    ExpectFlat(before, after, "effect runs");
    SayWhetherObjectsAreCounted();

    for (int i = 0; i < 4; ++i) {
        FrameDestroy(sources[i]);
        FrameDestroy(destinations[i]);
    }
}

// Parameter phases: the panel built in a host window, its messages pumped,
// the text taken, the panel taken down. Runs once the DLL exports the
// phase's entry points.
typedef int32_t(__cdecl* BeginParmsProc)(FXParmsRec* record, const char* text);
typedef int32_t(__cdecl* EndParmsProc)(FXParmsRec* record);

void PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

TEST_F(Soak, AThousandParameterPhasesKeepMemoryAndObjectsFlat) {
    const auto beginParms = Find<BeginParmsProc>("FXBeginParms");
    const auto endParms = Find<EndParmsProc>("FXEndParms");
    const auto getParms = Find<decltype(&FXGetParms)>("FXGetParms");
    if (!beginParms || !endParms) GTEST_SKIP() << "scrivelle.dll has no parameter phase yet";
    ASSERT_NE(getParms, nullptr);

    HWND host = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 480,
                                360, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

    auto phase = [&](int i) {
        FXParmsRec record;
        std::memset(&record, 0, sizeof record);
        record.hostWindow = host;
        record.unitsScale = 1;
        record.hostFont = font;
        std::strcpy(record.fontFace, "MS Shell Dlg");
        record.fontPointSize = 8;
        char text[64];
        std::snprintf(text, sizeof text, "%d %d %d %d", i % 4, 1 + i % 20, i % 101, i);
        const int32_t made = beginParms(&record, text);
        PumpMessages();
        char* written = getParms(&record);
        const bool ok = made == 1 && written != nullptr;
        FreeHostText(written);
        endParms(&record);
        PumpMessages();
        // The panel and its controls are gone with it: windows are the USER
        // objects that Wine lets a program see.
        return ok && record.parms == nullptr && GetWindow(host, GW_CHILD) == nullptr;
    };

    constexpr int kWarmUpPhases = 100;
    constexpr int kSoakPhases = 1000;
    for (int i = 0; i < kWarmUpPhases; ++i) ASSERT_TRUE(phase(i)) << "phase " << i;
    const Usage before = Measure();
    for (int i = 0; i < kSoakPhases; ++i) ASSERT_TRUE(phase(i)) << "phase " << i;
    const Usage after = Measure();
    ExpectFlat(before, after, "parameter phases");
    SayWhetherObjectsAreCounted();
    DestroyWindow(host);
}

}  // namespace
