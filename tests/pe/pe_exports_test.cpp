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

std::string ErrorOf(const std::vector<uint8_t>& bytes) {
    PeExports exports;
    std::string error;
    // A copy of exactly the file's size, so that a read past it is caught.
    const std::vector<uint8_t> exact(bytes);
    if (ReadPeExports(exact.data(), exact.size(), &exports, &error)) return "";
    EXPECT_FALSE(error.empty());
    return error;
}

std::vector<std::string> NamesOf(const PeExports& exports) {
    std::vector<std::string> names;
    for (const PeExport& e : exports.names) names.push_back(e.name);
    return names;
}

PeExports Exports(const std::vector<std::string>& names) {
    PeExports exports;
    for (const std::string& name : names) exports.names.push_back({name, -1});
    exports.nameCount = names.size();
    exports.dll = true;
    return exports;
}

TEST(PeExports, ReadsTheNamesOfAWholeLibrary) {
    const PeFixture pe = MakePe(kNames);
    PeExports exports;
    std::string error;
    ASSERT_TRUE(ReadPeExports(pe.bytes.data(), pe.bytes.size(), &exports, &error)) << error;
    EXPECT_EQ(NamesOf(exports), kNames);
    EXPECT_EQ(exports.nameCount, kNames.size());
    EXPECT_TRUE(exports.dll);
    for (const PeExport& e : exports.names) EXPECT_EQ(e.forward, -1) << e.name;
}

TEST(PeExports, ALibraryWithoutExportTableExportsNothing) {
    PeFixture pe = MakePe(kNames);
    pe.Put32(pe.optionalHeader + 96, 0);
    pe.Put32(pe.optionalHeader + 100, 0);
    PeExports exports;
    exports.names.push_back({"left over", -1});
    std::string error;
    EXPECT_TRUE(ReadPeExports(pe.bytes.data(), pe.bytes.size(), &exports, &error));
    EXPECT_TRUE(exports.names.empty());
}

// What the header and the table say beyond the names: a program without
// the DLL flag, and names forwarded to another library's functions.
TEST(PeExports, TellsAProgramFromALibraryAndFindsForwardedNames) {
    PeFixture program = MakePe(kNames);
    program.Put16(program.peHeader + 22, 0x0102);  // executable, 32-bit; no DLL flag
    PeExports exports;
    std::string error;
    ASSERT_TRUE(ReadPeExports(program.bytes.data(), program.bytes.size(), &exports, &error)) << error;
    EXPECT_FALSE(exports.dll);

    const PeFixture forwarding = MakePe(kNames, {"", "FRAMES.?BuildLine@CFrame@@QAEPAEHHIPAH@Z", "FRAMES.Create"});
    ASSERT_TRUE(ReadPeExports(forwarding.bytes.data(), forwarding.bytes.size(), &exports, &error)) << error;
    ASSERT_EQ(NamesOf(exports), kNames);
    EXPECT_EQ(exports.names[0].forward, -1);
    ASSERT_EQ(exports.forwards.size(), 2u);
    EXPECT_EQ(exports.forwards[static_cast<size_t>(exports.names[1].forward)],
              "FRAMES.?BuildLine@CFrame@@QAEPAEHHIPAH@Z");
    EXPECT_EQ(exports.forwards[static_cast<size_t>(exports.names[2].forward)], "FRAMES.Create");
}

// Gives `pe` a name table of `count` entries appended to its one section,
// entry i naming the text at `nameRva(i)`, every entry for function 0.
template <typename NameRva>
void ReplaceNameTable(PeFixture* pe, uint32_t count, NameRva nameRva) {
    const size_t tableAt = pe->bytes.size();
    pe->bytes.resize(tableAt + 6 * size_t{count});
    const uint32_t tableRva = PeFixture::kSectionRva + static_cast<uint32_t>(tableAt - PeFixture::kSectionFile);
    for (uint32_t i = 0; i < count; ++i) {
        pe->Put32(tableAt + 4 * size_t{i}, nameRva(i));
        pe->Put16(tableAt + 4 * size_t{count} + 2 * size_t{i}, 0);
    }
    const uint32_t sectionSize = static_cast<uint32_t>(pe->bytes.size() - PeFixture::kSectionFile);
    pe->Put32(pe->optionalHeader + 224 + 8, sectionSize);
    pe->Put32(pe->optionalHeader + 224 + 16, sectionSize);
    pe->Put32(pe->exportDirectory + 24, count);
    pe->Put32(pe->exportDirectory + 32, tableRva);
    pe->Put32(pe->exportDirectory + 36, tableRva + 4 * count);
}

// Tables made to multiply one another: the time and memory of a read grow
// with the file. Each of these took minutes or ran out of memory when every
// name was copied and looked up through every section; the test's time
// bound fails them rather than waiting.
TEST(PeExports, LargeTablesCostWhatTheFileHolds) {
    // 200,000 entries that all point at one 4 KiB name: one name kept.
    {
        const std::string longName(4000, 'x');
        PeFixture pe = MakePe({longName});
        const uint32_t count = 200000;
        const uint32_t nameRva = PeFixture::kSectionRva + 50;  // where MakePe put the one name
        ReplaceNameTable(&pe, count, [&](uint32_t) { return nameRva; });
        PeExports exports;
        std::string error;
        ASSERT_TRUE(ReadPeExports(pe.bytes.data(), pe.bytes.size(), &exports, &error)) << error;
        EXPECT_EQ(exports.nameCount, count);
        ASSERT_EQ(exports.names.size(), 1u);
        EXPECT_EQ(exports.names[0].name, longName);
    }
    // 65,535 sections and 400,000 names, the export section last in the
    // table: each name is looked up by its address.
    {
        std::vector<std::string> names;
        for (int i = 0; i < 400000; ++i) names.push_back("Name" + std::to_string(i));
        const PeFixture pe = MakePe(names);
        const uint32_t sections = 65535;
        const size_t tableAt = pe.optionalHeader + 224;
        const size_t dataAt = (tableAt + 40 * size_t{sections} + 0x1ff) & ~size_t{0x1ff};
        PeFixture many = pe;
        many.bytes.assign(pe.bytes.begin(), pe.bytes.begin() + static_cast<ptrdiff_t>(tableAt));
        many.bytes.resize(dataAt);
        many.bytes.insert(many.bytes.end(), pe.bytes.begin() + PeFixture::kSectionFile, pe.bytes.end());
        for (uint32_t i = 0; i + 1 < sections; ++i) many.Put32(tableAt + 40 * size_t{i} + 12, 0x10000000u + 0x1000 * i);
        const size_t last = tableAt + 40 * size_t{sections - 1};
        std::copy(pe.bytes.begin() + static_cast<ptrdiff_t>(tableAt), pe.bytes.begin() + static_cast<ptrdiff_t>(tableAt + 40),
                  many.bytes.begin() + static_cast<ptrdiff_t>(last));
        many.Put32(last + 20, static_cast<uint32_t>(dataAt));
        many.Put16(many.peHeader + 6, sections);
        PeExports exports;
        std::string error;
        ASSERT_TRUE(ReadPeExports(many.bytes.data(), many.bytes.size(), &exports, &error)) << error;
        EXPECT_EQ(exports.names.size(), names.size());
        EXPECT_EQ(exports.names.back().name, names.back());
    }
    // Names that start a byte apart inside one long run of text: each would
    // be a 4 KiB name of its own, far more text than the file holds.
    {
        PeFixture pe = MakePe({std::string(4000, 'y')});
        const uint32_t count = 3000;
        ReplaceNameTable(&pe, count, [](uint32_t i) { return PeFixture::kSectionRva + 50 + i % 3000; });
        EXPECT_NE(ErrorOf(pe.bytes).find("overlap"), std::string::npos) << ErrorOf(pe.bytes);
    }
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
        {"ordinal table outside", [](PeFixture& p) { p.Put32(p.exportDirectory + 36, 0xfffffff0u); },
         "table of export ordinals"},
        {"function table outside", [](PeFixture& p) { p.Put32(p.exportDirectory + 28, 0x00900000u); },
         "table of exported functions"},
        {"an ordinal past the functions", [](PeFixture& p) { p.Put32(p.exportDirectory + 20, 1); },
         "stands for no function"},
        {"the last name without its NUL",
         [](PeFixture& p) {
             p.bytes.pop_back();
             p.Put32(p.optionalHeader + 224 + 16, static_cast<uint32_t>(p.bytes.size() - PeFixture::kSectionFile));
         },
         "without its NUL"},
    };
    for (const Damage& d : cases) {
        PeFixture pe = MakePe(kNames);
        d.apply(pe);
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
    PeExports exports = Exports(
        {"FrameCreate", "?AsciiFixed@@YANPBD@Z", "?BuildLine@CFrame@@QAEPAEHHIPAH@Z", "?FixedAscii@@YAPADNPADH@Z"});
    const std::vector<FrameImportCheck> binds = CheckFrameBinding(exports);
    ASSERT_EQ(binds.size(), 3u);
    EXPECT_TRUE(Binds(binds));

    // A name forwarded to another library is there, but binds only through
    // that library.
    exports.forwards.push_back("FRAMES.?BuildLine@CFrame@@QAEPAEHHIPAH@Z");
    exports.names[2].forward = 0;
    const std::vector<FrameImportCheck> forwarded = CheckFrameBinding(exports);
    EXPECT_FALSE(Binds(forwarded));
    for (const FrameImportCheck& check : forwarded) {
        EXPECT_TRUE(check.found) << check.function;
        EXPECT_EQ(check.forward, check.function == "CFrame::BuildLine" ? exports.forwards[0] : "") << check.function;
    }

    const std::vector<FrameImportCheck> other = CheckFrameBinding(
        Exports({"?AsciiFixed@@YANPBD@Z", "?BuildLine@CFrame@@QAEPAXJJIPAJ@Z", "_ZN6CFrame9BuildLineEiijPi"}));
    EXPECT_FALSE(Binds(other));
    for (const FrameImportCheck& check : other) {
        if (check.function == "CFrame::BuildLine") {
            EXPECT_FALSE(check.found);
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
