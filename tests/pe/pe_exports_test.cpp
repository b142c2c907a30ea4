// The PE export reader on a small library made in memory, whole and broken
// in each way a damaged or foreign file is; the names behind decorated
// export names; and the binding check on export lists.
#include <gtest/gtest.h>

#include <functional>

#include "host/pe/frame_binding.h"
#include "host/pe/pe_exports.h"
#include "tests/pe/pe_fixture.h"

namespace {

// Checks the export reader, the name decoder and the binding check without a library on disk:
// MakePe builds an image in memory from these names, a test may damage its bytes, and ErrorOf
// turns the reader's result into one string. Tests of the reader start from a fresh image and
// change it through the offsets the fixture carries. The names stand in ascending byte order, as a
// PE name table needs ('?' sorts before 'F'), and cover a free function, a member and an
// undecorated name.
const std::vector<std::string> kNames = {"?AsciiFixed@@YANPBD@Z", "?BuildLine@CFrame@@QAEPAEHHIPAH@Z",
                                         "FrameCreate"};

// Returns "" when the bytes are accepted and the reader's message otherwise, so callers test for
// refusal by comparing with "". A refusal without a message fails the test here, since it would
// look like acceptance.
std::string ErrorOf(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> names;
    std::string error;
    // A copy of exactly the file's size, so that a read past it is caught.
    const std::vector<uint8_t> exact(bytes);
    if (ReadPeExports(exact.data(), exact.size(), &names, &error)) return "";
    EXPECT_FALSE(error.empty());
    return error;
}

TEST(PeExports, ReadsTheNamesOfAWholeLibrary) {
    const PeFixture pe = MakePe(kNames);
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(ReadPeExports(pe.bytes.data(), pe.bytes.size(), &names, &error)) << error;
    // Vector equality also checks the order, so the names must come back as the table holds them.
    EXPECT_EQ(names, kNames);
}

TEST(PeExports, ALibraryWithoutExportTableExportsNothing) {
    PeFixture pe = MakePe(kNames);
    // Offsets 96 and 100 of a PE32 optional header are the export table's address and size; both
    // zero means there is none.
    pe.Put32(pe.optionalHeader + 96, 0);
    pe.Put32(pe.optionalHeader + 100, 0);
    // Starts non-empty to show that the reader clears the caller's vector even when it finds no
    // exports.
    std::vector<std::string> names{"left over"};
    std::string error;
    EXPECT_TRUE(ReadPeExports(pe.bytes.data(), pe.bytes.size(), &names, &error));
    EXPECT_TRUE(names.empty());
}

// Every file cut short fails with a reason, none is read past its end.
TEST(PeExports, EveryTruncationIsRefused) {
    const PeFixture pe = MakePe(kNames);
    // Starts at 0, where the vector's data pointer may be null, and stops one byte short of the
    // whole file. Even that last cut must fail, because it takes the last name's NUL.
    for (size_t size = 0; size < pe.bytes.size(); ++size) {
        const std::vector<uint8_t> cut(pe.bytes.begin(), pe.bytes.begin() + static_cast<ptrdiff_t>(size));
        EXPECT_NE(ErrorOf(cut), "") << "cut to " << size << " bytes";
    }
}

struct Damage {
    const char* what;
    std::function<void(PeFixture&)> apply;
    const char* expected;  // part of the message
};

TEST(PeExports, DamagedAndForeignFilesAreRefusedWithTheirReason) {
    // Several values are picked to wrap in 32-bit arithmetic: 0x40000000 names of 4 bytes each
    // come to 0x100000000, which is 0 in 32 bits, and a PE header at 0xfffffff0 plus its 24 bytes
    // would end at 8. The checks must refuse these rather than compare the wrapped sums.
    const Damage cases[] = {
        {"no MZ", [](PeFixture& p) { p.bytes[0] = 'X'; }, "MZ header"},
        {"PE header past the end", [](PeFixture& p) { p.Put32(0x3c, 0xfffffff0u); }, "before its PE header"},
        {"no PE signature", [](PeFixture& p) { p.bytes[p.peHeader + 1] = 'X'; }, "no PE signature"},
        {"x64 machine", [](PeFixture& p) { p.Put16(p.peHeader + 4, 0x8664); }, "64-bit"},
        {"PE32+ header", [](PeFixture& p) { p.Put16(p.optionalHeader, 0x20b); }, "64-bit"},
        {"ARM machine", [](PeFixture& p) { p.Put16(p.peHeader + 4, 0x1c4); }, "x86"},
        {"optional header past the end", [](PeFixture& p) { p.Put16(p.peHeader + 20, 0xffff); }, "optional header"},
        {"no data directories", [](PeFixture& p) { p.Put32(p.optionalHeader + 92, 0); }, "export table entry"},
        {"section table past the end", [](PeFixture& p) { p.Put16(p.peHeader + 6, 0xffff); }, "section table"},
        {"export table outside every section", [](PeFixture& p) { p.Put32(p.optionalHeader + 96, 0x9000); },
         "export table lies outside"},
        {"section's bytes past the end of the file",
         [](PeFixture& p) { p.Put32(p.optionalHeader + 224 + 20, 0x7ffffff0u); }, "truncated"},
        {"name table outside", [](PeFixture& p) { p.Put32(p.exportDirectory + 32, 0xfffffff0u); },
         "table of export names"},
        {"more names than the file holds", [](PeFixture& p) { p.Put32(p.exportDirectory + 24, 0x40000000u); },
         "more names"},
        {"a name outside", [](PeFixture& p) { p.Put32(p.exportDirectory + 40, 0x12345678u); },
         "export name lies outside"},
        {"the last name without its NUL",
         [](PeFixture& p) {
             p.bytes.pop_back();
             // Shrinks the section's raw size to match the shorter file; otherwise the section
             // would reach past the end and be refused as truncated before the name is looked at.
             p.Put32(p.optionalHeader + 224 + 16, static_cast<uint32_t>(p.bytes.size() - PeFixture::kSectionFile));
         },
         "without its NUL"},
    };
    for (const Damage& d : cases) {
        PeFixture pe = MakePe(kNames);
        d.apply(pe);
        // An accepted file gives "", in which no expected text is found, so wrong acceptance fails
        // here as well.
        EXPECT_NE(ErrorOf(pe.bytes).find(d.expected), std::string::npos)
            << d.what << ": " << ErrorOf(pe.bytes);
    }
}

TEST(PeExports, ANameRunningToItsSectionsEndIsRefusedEvenWhenTheFileGoesOn) {
    PeFixture pe = MakePe(kNames);
    pe.bytes[pe.lastNameEnd] = 'x';  // the NUL gone; more zeros follow in the file
    // The section's size stays as it was, so these zeros lie beyond it and must not serve as the
    // name's end.
    pe.bytes.insert(pe.bytes.end(), 16, 0);
    EXPECT_NE(ErrorOf(pe.bytes).find("without its NUL"), std::string::npos);
}

TEST(FunctionNames, ReadsTheQualifiedNameOfEitherCompilersDecoration) {
    // Microsoft names list scopes from the inside out, so Line@Frame@Kvx turns into
    // Kvx::Frame::Line. The _ZN form runs from the outside in with a length before each part:
    // 6CFrame, 9BuildLine. A length larger than what is left, as in _Z99x, returns the input
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"?BuildLine@CFrame@@QAEPAEHHIPAH@Z", "CFrame::BuildLine"},
        {"?BuildLine@CFrame@@QAEPAXJJIPAJ@Z", "CFrame::BuildLine"},
        {"?FixedAscii@@YAPADNPADH@Z", "FixedAscii"},
        {"?Line@Frame@Kvx@@QBEHXZ", "Kvx::Frame::Line"},
        {"_ZN6CFrame9BuildLineEiijPi", "CFrame::BuildLine"},
        {"_ZNK6CFrame5WidthEv", "CFrame::Width"},
        {"_Z10AsciiFixedPKc", "AsciiFixed"},
        {"FrameCreate", "FrameCreate"},
        // What is no plain name stays as it is.
        {"??0CFrame@@QAE@XZ", "??0CFrame@@QAE@XZ"},   // a constructor
        {"?Get@?$Box@H@@QAEHXZ", "?Get@?$Box@H@@QAEHXZ"},  // a template's member
        {"?f@0@YAXXZ", "?f@0@YAXXZ"},                // a back-reference
        {"?Unended@CFrame", "?Unended@CFrame"},
        {"_ZN1AIiE1fEv", "_ZN1AIiE1fEv"},            // a template
        {"_ZN6CFrame9Build", "_ZN6CFrame9Build"},    // cut short
        {"_Z99x", "_Z99x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FunctionNameOf(c.first), c.second) << c.first;
}

TEST(FrameBindingCheck, FindsEachImportOrTheExportsOfTheSameFunction) {
#ifdef SCRIVELLE_OTHER_FRAMELIB
    GTEST_SKIP() << "this build imports another library's names";
#endif
    const std::vector<FrameImportCheck> binds = CheckFrameBinding(
        {"FrameCreate", "?AsciiFixed@@YANPBD@Z", "?BuildLine@CFrame@@QAEPAEHHIPAH@Z", "?FixedAscii@@YAPADNPADH@Z"});
    // Four exports give three checks: there is one per import, and an export that nothing imports
    // adds none.
    ASSERT_EQ(binds.size(), 3u);
    EXPECT_TRUE(Binds(binds));

    // Both BuildLine exports decode to the imported function's name but differ in decoration; the
    // first takes long (J) where the import has int (H). Only an exact match of the decorated name
    // counts as found.
    const std::vector<FrameImportCheck> other = CheckFrameBinding(
        {"?AsciiFixed@@YANPBD@Z", "?BuildLine@CFrame@@QAEPAXJJIPAJ@Z", "_ZN6CFrame9BuildLineEiijPi"});
    EXPECT_FALSE(Binds(other));
    for (const FrameImportCheck& check : other) {
        if (check.function == "CFrame::BuildLine") {
            EXPECT_FALSE(check.found);
            // The near matches are expected in the order of the export list, whichever compiler's
            // decoration they carry.
            EXPECT_EQ(check.sameFunction,
                      (std::vector<std::string>{"?BuildLine@CFrame@@QAEPAXJJIPAJ@Z", "_ZN6CFrame9BuildLineEiijPi"}));
        } else if (check.function == "FixedAscii") {
            EXPECT_FALSE(check.found);
            EXPECT_TRUE(check.sameFunction.empty());
        } else {
            EXPECT_TRUE(check.found) << check.function;
        }
    }
}

}  // namespace
