// The built scrivelle.dll as a host meets it: loaded by name, entry points
// found by their undecorated names, and its own resources in use. This
// program carries no resources of its own, so every string it sees comes
// from the DLL.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "host/frame/kvxframe.h"
#include "interface/fxapi.h"
#include "interface/fxrecords.h"
#include "tests/support/processes.h"

namespace {

class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryA("scrivelle.dll");
        ASSERT_NE(module, nullptr) << "LoadLibrary error " << GetLastError();
        query = Find<decltype(&FXQuery)>("FXQuery");
        begin = Find<decltype(&FXBeginEffect)>("FXBeginEffect");
        apply = Find<decltype(&FXApplyEffect)>("FXApplyEffect");
        end = Find<decltype(&FXEndEffect)>("FXEndEffect");
        getParms = Find<decltype(&FXGetParms)>("FXGetParms");
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
    }
    template <typename Fn>
    Fn Find(const char* name) {
        FARPROC proc = GetProcAddress(module, name);
        EXPECT_NE(proc, nullptr) << name;
        return reinterpret_cast<Fn>(proc);
    }
    // The module's text for the parameters `record` holds, freed as a host
    // frees it.
    std::string ParmsText(PenParms* parms, int32_t scale) {
        FXParmsRec parmsRecord;
        std::memset(&parmsRecord, 0, sizeof parmsRecord);
        parmsRecord.parms = parms;
        parmsRecord.unitsScale = scale;
        return TakeParmsText(getParms(&parmsRecord));
    }

    HMODULE module = nullptr;
    decltype(&FXQuery) query = nullptr;
    decltype(&FXBeginEffect) begin = nullptr;
    decltype(&FXApplyEffect) apply = nullptr;
    decltype(&FXEndEffect) end = nullptr;
    decltype(&FXGetParms) getParms = nullptr;
};

TEST_F(LoadedModule, AnswersPresentAndJudgesTheStrokeLength) {
    int32_t answer = -1;
    EXPECT_EQ(query(kQueryPresent, nullptr, &answer), 1);
    FXParmsQuery good{1, "2 12.000 60 7"};
    answer = -1;
    query(kQueryParmsText, &good, &answer);
    EXPECT_EQ(answer, 1);
    FXParmsQuery tooLong{1, "2 100.5 60 7"};
    answer = -1;
    query(kQueryParmsText, &tooLong, &answer);
    EXPECT_EQ(answer, 0);
}

// A whole run through the exports; the parameter text comes back from the
// DLL's own string table at the run's scale.
TEST_F(LoadedModule, RunsAnEffectAndWritesItsParameterText) {
    CFrame* source = FrameCreate(8, 6, 3);
    CFrame* destination = FrameCreate(8, 6, 3);
    ASSERT_TRUE(source && destination);
    FXEffectRec record;
    std::memset(&record, 0, sizeof record);
    record.source = source;
    record.destination = destination;
    record.unitsScale = 2;
    record.frameKind = kFrameRgb;
    record.right = 7;
    record.bottom = 5;
    ASSERT_EQ(begin(&record, "3 6.000 40 99"), 1);
    ASSERT_NE(record.parms, nullptr);
    EXPECT_EQ(apply(&record), 1);
    EXPECT_EQ(ParmsText(record.parms, 2), "3 6.000 40 99");
    EXPECT_EQ(ParmsText(record.parms, 1), "3 12.000 40 99");
    EXPECT_EQ(end(&record), 1);
    EXPECT_EQ(record.parms, nullptr);
    FrameDestroy(source);
    FrameDestroy(destination);
}

}  // namespace
