// The module against frame libraries built by other compilers, each in a
// folder of its own beside this program, holding copies of scrivelle.dll
// and of a probe module that imports GCC's names:
//   .          our stand-in, exporting Microsoft's names
//   msvc       a library built by clang for the Microsoft ABI
//   otherlib   the same, its functions declared with other types
//   gccnames   the stand-in exporting GCC's names
// Every load and run goes through binding_host in a process of its own: a
// process holds one KVXFRM40.dll, which every module loaded later binds to.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/processes.h"

namespace {

std::wstring Here() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

int64_t Host(const std::wstring& arguments) {
    return RunChild(L"\"" + Here() + L"\\binding_host.exe\" " + arguments);
}

std::string Contents(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct LoadCase {
    const wchar_t* folder;
    const wchar_t* module;
    bool loads;
};

// Windows binds imports by name: a module loads only beside a library that
// exports every name it imports, whoever built either. (Wine loads it with
// stubs for the missing names; binding_host looks them up as Windows would.)
TEST(FrameBinding, AModuleLoadsOnlyBesideALibraryExportingTheNamesItImports) {
    const LoadCase cases[] = {
        {L".", L"scrivelle.dll", true},
        {L"msvc", L"scrivelle.dll", true},
        {L"msvc", L"gcc_names_probe.dll", false},
        {L"gccnames", L"gcc_names_probe.dll", true},
        {L"gccnames", L"scrivelle.dll", false},
        {L"otherlib", L"scrivelle.dll", false},
    };
    for (const LoadCase& c : cases) {
        const std::wstring path = Here() + L"\\" + c.folder + L"\\" + c.module;
        EXPECT_EQ(Host(L"load \"" + path + L"\""), c.loads ? 0 : 1)
            << std::string(path.begin(), path.end());
    }
}

// The module renders the same bytes and writes the same parameter texts
// with the Microsoft-ABI library as with our stand-in, its BuildLine,
// FixedAscii and AsciiFixed called across the other compiler's conventions.
TEST(FrameBinding, TheMicrosoftAbiLibraryRendersWhatTheStandInRenders) {
    const std::wstring standIn = Here() + L"\\binding-standin.out";
    const std::wstring msvc = Here() + L"\\binding-msvc.out";
    DeleteFileW(standIn.c_str());
    DeleteFileW(msvc.c_str());
    DeleteFileW((msvc + L".calls").c_str());
    ASSERT_EQ(Host(L"render \"" + Here() + L"\" \"" + standIn + L"\""), 0);
    ASSERT_EQ(Host(L"render \"" + Here() + L"\\msvc\" \"" + msvc + L"\""), 0);
    const std::string expected = Contents(standIn);
    const std::string got = Contents(msvc);
    ASSERT_GT(expected.size(), 10000u);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the pictures or parameter texts differ";
    EXPECT_NE(expected.find("2 3.500 55 4321\n"), std::string::npos) << "parameter texts are in the output";

    // 32 runs, each with one text read and three written.
    unsigned fixedAscii = 0, asciiFixed = 0;
    std::ifstream calls((msvc + L".calls").c_str());
    ASSERT_TRUE(calls >> fixedAscii >> asciiFixed);
    EXPECT_EQ(fixedAscii, 32u * 3);
    EXPECT_EQ(asciiFixed, 32u);
}

}  // namespace
