// A small 32-bit PE library made in memory, with one section holding its
// export table and names, that tests and the fuzz corpus break in chosen
// places.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct PeFixture {
    std::vector<uint8_t> bytes;
    size_t peHeader = 0x40;
    size_t optionalHeader = 0x58;
    size_t exportDirectory = 0;  // file offset of the export table
    size_t lastNameEnd = 0;      // file offset of the last name's NUL
    static constexpr uint32_t kSectionRva = 0x1000;
    static constexpr uint32_t kSectionFile = 0x200;

    void Put16(size_t at, uint32_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// A library exporting `names`, its section ending right after the last
// name's NUL: the export directory, the tables of names, ordinals and
// functions, the texts of forwarded functions, then the names. Name i is
// forwarded to `forwards[i]` ("OTHER.Function") where that is given and not
// empty.
inline PeFixture MakePe(const std::vector<std::string>& names, const std::vector<std::string>& forwards = {}) {
    PeFixture pe;
    const size_t n = names.size();
    const size_t tables = 40 + 4 * n + 2 * n + 4 * n;
    size_t text = tables;
    for (const std::string& forward : forwards) text += forward.empty() ? 0 : forward.size() + 1;
    for (const std::string& name : names) text += name.size() + 1;
    pe.bytes.assign(PeFixture::kSectionFile + text, 0);
    pe.bytes[0] = 'M';
    pe.bytes[1] = 'Z';
    pe.Put32(0x3c, 0x40);
    std::memcpy(&pe.bytes[0x40], "PE\0\0", 4);
    pe.Put16(0x44, 0x14c);  // i386
    pe.Put16(0x46, 1);      // one section
    pe.Put16(0x54, 224);    // optional header size
    pe.Put16(0x56, 0x2102); // characteristics: a DLL, executable, 32-bit
    const size_t opt = pe.optionalHeader;
    pe.Put16(opt, 0x10b);
    pe.Put32(opt + 92, 16);
    pe.Put32(opt + 96, PeFixture::kSectionRva);
    pe.Put32(opt + 100, static_cast<uint32_t>(text));
    const size_t section = opt + 224;
    std::memcpy(&pe.bytes[section], ".edata", 6);
    pe.Put32(section + 8, static_cast<uint32_t>(text));
    pe.Put32(section + 12, PeFixture::kSectionRva);
    pe.Put32(section + 16, static_cast<uint32_t>(text));
    pe.Put32(section + 20, PeFixture::kSectionFile);

    const uint32_t nameTable = PeFixture::kSectionRva + 40;
    const uint32_t ordinalTable = nameTable + 4 * static_cast<uint32_t>(n);
    const uint32_t functionTable = ordinalTable + 2 * static_cast<uint32_t>(n);
    const auto fileOf = [](uint32_t rva) { return PeFixture::kSectionFile + (rva - PeFixture::kSectionRva); };
    pe.exportDirectory = PeFixture::kSectionFile;
    pe.Put32(pe.exportDirectory + 20, static_cast<uint32_t>(n));
    pe.Put32(pe.exportDirectory + 24, static_cast<uint32_t>(n));
    pe.Put32(pe.exportDirectory + 28, functionTable);
    pe.Put32(pe.exportDirectory + 32, nameTable);
    pe.Put32(pe.exportDirectory + 36, ordinalTable);
    uint32_t textRva = PeFixture::kSectionRva + static_cast<uint32_t>(tables);
    for (size_t i = 0; i < n; ++i) {
        pe.Put16(fileOf(ordinalTable) + 2 * i, static_cast<uint32_t>(i));
        // A function of its own lies outside the export table.
        uint32_t function = 0x2000 + 16 * static_cast<uint32_t>(i);
        if (i < forwards.size() && !forwards[i].empty()) {
            function = textRva;
            std::memcpy(&pe.bytes[fileOf(textRva)], forwards[i].data(), forwards[i].size());
            textRva += static_cast<uint32_t>(forwards[i].size() + 1);
        }
        pe.Put32(fileOf(functionTable) + 4 * i, function);
    }
    for (size_t i = 0; i < n; ++i) {
        pe.Put32(fileOf(nameTable) + 4 * i, textRva);
        const size_t at = fileOf(textRva);
        std::memcpy(&pe.bytes[at], names[i].data(), names[i].size());
        pe.lastNameEnd = at + names[i].size();
        textRva += static_cast<uint32_t>(names[i].size() + 1);
    }
    return pe;
}
