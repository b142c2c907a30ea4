#include "host/pe/pe_exports.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xaa64;
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kMagicPe32Plus = 0x20b;
constexpr uint16_t kCharacteristicDll = 0x2000;
// Longer names are taken for damage rather than C++.
constexpr size_t kMaxNameBytes = 4096;

// The file's bytes, read little-endian, every read checked.
struct Bytes {
    const uint8_t* data;
    size_t size;

    // Subtracts rather than adds, so that a huge offset or count cannot wrap: with 100 bytes,
    // offset 90 and count 20 fail because 20 > 10. A count of 0 at the very end passes.
    bool Has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(data[at] | data[at + 1] << 8); }
    uint32_t U32(size_t at) const {
        return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
               static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    }
};

struct Section {
    uint32_t address;   // its first byte in memory, relative to the image
    uint32_t rawSize;   // its bytes in the file, cut where the next section begins in memory
    uint32_t rawStart;  // where they lie in the file
};

// The sections in the order of their addresses, so that an address is
// looked up in time that grows with the log of their number.
struct SectionMap {
    std::vector<Section> sections;

    // The file offset of `count` bytes at `rva`, all inside one section's
    // bytes of the file, and where that section's bytes end; false when
    // they are not there.
    bool FileOffset(const Bytes& file, uint32_t rva, uint64_t count, size_t* offset, size_t* sectionEnd) const {
        auto after = std::upper_bound(sections.begin(), sections.end(), rva,
                                      [](uint32_t a, const Section& s) { return a < s.address; });
        if (after == sections.begin()) return false;
        const Section& s = *(after - 1);
        const uint64_t into = uint64_t{rva} - s.address;
        if (into + count > s.rawSize) return false;
        const uint64_t start = uint64_t{s.rawStart} + into;
        const uint64_t end = uint64_t{s.rawStart} + s.rawSize;
        if (!file.Has(start, count)) return false;
        *offset = static_cast<size_t>(start);
        *sectionEnd = static_cast<size_t>(end < file.size ? end : file.size);
        return true;
    }
};

bool Fail(std::string* error, const char* why) {
    *error = why;
    return false;
}

// The NUL-terminated texts of the export table, each read once by its file
// offset, with the bytes read in all kept within a bound that grows with
// the file.
struct Texts {
    const Bytes& file;
    const SectionMap& map;
    std::unordered_map<size_t, size_t> byOffset;  // file offset -> index in the caller's list
    uint64_t budget;                              // bytes that may still be read

    // The text at `rva`: false with the reason when it is not in the file,
    // has no NUL in its section, is longer than any function name, or the
    // bytes read would pass the bound.
    bool Read(uint32_t rva, size_t* offset, size_t* length, std::string* error) {
        size_t text = 0, textEnd = 0;
        if (!map.FileOffset(file, rva, 1, &text, &textEnd)) return Fail(error, "an export name lies outside the file");
        const size_t most = std::min<size_t>(textEnd - text, kMaxNameBytes + 1);
        if (most > budget)
            return Fail(error, "its export names overlap one another far more than any linker lays them out");
        const void* nul = std::memchr(file.data + text, 0, most);
        const size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - file.data) : text + most;
        budget -= end - text + 1;
        if (end == textEnd) return Fail(error, "an export name runs to the end of its section without its NUL");
        if (!nul) return Fail(error, "an export name is longer than any function name");
        *offset = text;
        *length = end - text;
        return true;
    }
};

}  // namespace

bool ReadPeExports(const uint8_t* data, size_t size, PeExports* exports, std::string* error) {
    *exports = PeExports();
    const Bytes file{data, size};
    if (!file.Has(0, 2) || data[0] != 'M' || data[1] != 'Z')
        return Fail(error, "not a PE library: it does not begin with an MZ header");
    if (!file.Has(0, 64)) return Fail(error, "truncated: it ends inside its MZ header");
    const uint32_t pe = file.U32(0x3c);
    if (!file.Has(pe, 24)) return Fail(error, "truncated: it ends before its PE header");
    if (data[pe] != 'P' || data[pe + 1] != 'E' || data[pe + 2] != 0 || data[pe + 3] != 0)
        return Fail(error, "not a PE library: no PE signature where its MZ header points");
    const uint16_t machine = file.U16(pe + 4);
    const uint16_t sectionCount = file.U16(pe + 6);
    const uint16_t optionalSize = file.U16(pe + 20);
    exports->dll = (file.U16(pe + 22) & kCharacteristicDll) != 0;
    const size_t optional = pe + 24;
    if (!file.Has(optional, 2)) return Fail(error, "truncated: it ends before its optional header");
    const uint16_t magic = file.U16(optional);
    if (machine == kMachineAmd64 || machine == kMachineArm64 || magic == kMagicPe32Plus)
        return Fail(error, "a 64-bit library: the editor and the module are 32-bit programs");
    if (machine != kMachineI386) return Fail(error, "not a library for x86 processors");
    if (magic != kMagicPe32) return Fail(error, "not a PE library: its optional header is of no known kind");
    if (!file.Has(optional, optionalSize)) return Fail(error, "truncated: it ends inside its optional header");
    // The data directories: the export table is the first.
    if (optionalSize < 96 + 8 || file.U32(optional + 92) < 1) return Fail(error, "no export table entry in its header");
    const uint32_t exportRva = file.U32(optional + 96);
    const uint32_t exportSize = file.U32(optional + 100);

    SectionMap map;
    const uint64_t table = uint64_t{optional} + optionalSize;
    if (!file.Has(table, uint64_t{sectionCount} * 40)) return Fail(error, "truncated: it ends inside its section table");
    map.sections.reserve(sectionCount);
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const size_t at = static_cast<size_t>(table) + size_t{i} * 40;
        const Section section{file.U32(at + 12), file.U32(at + 16), file.U32(at + 20)};
        if (!file.Has(section.rawStart, section.rawSize))
            return Fail(error, "truncated: a section's bytes run past the end of the file");
        map.sections.push_back(section);
    }
    // A section's bytes past the address where the next one begins are not
    // where the loader puts them.
    std::stable_sort(map.sections.begin(), map.sections.end(),
                     [](const Section& a, const Section& b) { return a.address < b.address; });
    for (size_t i = 0; i + 1 < map.sections.size(); ++i) {
        Section& s = map.sections[i];
        s.rawSize = static_cast<uint32_t>(std::min<uint64_t>(s.rawSize, map.sections[i + 1].address - s.address));
    }
    if (exportRva == 0 && exportSize == 0) return true;  // exports nothing

    size_t directory = 0, directoryEnd = 0;
    if (!map.FileOffset(file, exportRva, 40, &directory, &directoryEnd))
        return Fail(error, "its export table lies outside the file");
    const uint32_t functionCount = file.U32(directory + 20);
    const uint32_t nameCount = file.U32(directory + 24);
    const uint32_t functionTable = file.U32(directory + 28);
    const uint32_t nameTable = file.U32(directory + 32);
    const uint32_t ordinalTable = file.U32(directory + 36);
    // Each name takes 4 bytes of the table and at least 1 of text.
    if (nameCount > size / 5) return Fail(error, "its export table holds more names than the file has room for");
    if (nameCount == 0) return true;
    size_t names = 0, ordinals = 0, functions = 0, end = 0;
    if (!map.FileOffset(file, nameTable, uint64_t{nameCount} * 4, &names, &end))
        return Fail(error, "its table of export names lies outside the file");
    if (!map.FileOffset(file, ordinalTable, uint64_t{nameCount} * 2, &ordinals, &end))
        return Fail(error, "its table of export ordinals lies outside the file");
    if (functionCount > 0 && !map.FileOffset(file, functionTable, uint64_t{functionCount} * 4, &functions, &end))
        return Fail(error, "its table of exported functions lies outside the file");

    exports->nameCount = nameCount;
    // Real names each take bytes of their own: every text read in all may
    // take a few times the file, not the product of its tables.
    Texts texts{file, map, {}, 4 * uint64_t{size} + 65536};
    std::unordered_map<size_t, int32_t> forwardAt;  // file offset -> index in exports->forwards
    for (uint32_t i = 0; i < nameCount; ++i) {
        const uint32_t nameRva = file.U32(names + 4 * size_t{i});
        const uint16_t ordinal = file.U16(ordinals + 2 * size_t{i});
        if (ordinal >= functionCount) return Fail(error, "an export name stands for no function of the library");
        const uint32_t functionRva = file.U32(functions + 4 * size_t{ordinal});
        size_t offset = 0, length = 0;
        size_t nameAt = 0, nameEnd = 0;
        if (!map.FileOffset(file, nameRva, 1, &nameAt, &nameEnd)) return Fail(error, "an export name lies outside the file");
        if (texts.byOffset.count(nameAt)) continue;  // a name already read
        if (!texts.Read(nameRva, &offset, &length, error)) return false;
        texts.byOffset.emplace(offset, exports->names.size());
        PeExport entry;
        entry.name.assign(reinterpret_cast<const char*>(data + offset), length);
        // A function inside the export table is the text naming where it
        // is forwarded to.
        if (functionRva >= exportRva && functionRva - exportRva < exportSize) {
            size_t forwardOffset = 0, forwardEnd = 0;
            if (!map.FileOffset(file, functionRva, 1, &forwardOffset, &forwardEnd))
                return Fail(error, "an export name lies outside the file");
            const auto known = forwardAt.find(forwardOffset);
            if (known != forwardAt.end()) {
                entry.forward = known->second;
            } else {
                if (!texts.Read(functionRva, &offset, &length, error)) return false;
                entry.forward = static_cast<int32_t>(exports->forwards.size());
                forwardAt.emplace(offset, entry.forward);
                exports->forwards.emplace_back(reinterpret_cast<const char*>(data + offset), length);
            }
        }
        exports->names.push_back(std::move(entry));
    }
    return true;
}

namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// ?Name@Scope@Outer@@... : the fragments up to the empty one, innermost first.
bool MicrosoftName(const std::string& s, std::string* out) {
    // A second question mark introduces special names such as constructors and operators, which
    // are not decoded here.
    if (s.size() < 2 || s[0] != '?' || s[1] == '?') return false;
    std::vector<std::string> parts;
    size_t at = 1;
    for (;;) {
        const size_t end = s.find('@', at);
        if (end == std::string::npos) return false;
        if (end == at) break;  // "@@": the scopes end
        const std::string part = s.substr(at, end - at);
        for (const char c : part)
            if (!IsNameChar(c)) return false;
        if (part[0] >= '0' && part[0] <= '9') return false;  // a back-reference
        parts.push_back(part);
        at = end + 1;
    }
    if (parts.empty()) return false;
    out->clear();
    // The parts were gathered innermost first, so they are joined backwards: ?BuildLine@CFrame@@
    // gives BuildLine, CFrame and then CFrame::BuildLine. What follows the scopes, such as
    // parameter types, is ignored, so overloads yield the same name.
    for (size_t i = parts.size(); i-- > 0;) {
        *out += parts[i];
        if (i > 0) *out += "::";
    }
    return true;
}

// One <length><identifier> of an Itanium name at `at`.
bool SourceName(const std::string& s, size_t* at, std::string* part) {
    size_t length = 0, i = *at;
    if (i >= s.size() || s[i] < '1' || s[i] > '9') return false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        length = length * 10 + static_cast<size_t>(s[i] - '0');
        // Stops a long run of digits before length can overflow; the test after the loop then
        // compares it with the characters really left.
        if (length > s.size()) return false;
    }
    if (length > s.size() - i) return false;
    *part = s.substr(i, length);
    for (const char c : *part)
        if (!IsNameChar(c)) return false;
    *at = i + length;
    return true;
}

// _Z<length>name... or _ZN[qualifiers]<length>scope...<length>nameE...
bool ItaniumName(const std::string& s, std::string* out) {
    if (s.compare(0, 2, "_Z") != 0) return false;
    size_t at = 2;
    std::string part;
    out->clear();
    if (at < s.size() && s[at] == 'N') {
        ++at;
        while (at < s.size() && (s[at] == 'K' || s[at] == 'V' || s[at] == 'r' || s[at] == 'R' || s[at] == 'O')) ++at;
        // _ZN6CFrame9BuildLineE reads 6 and CFrame, then 9 and BuildLine, and stops at E.
        // Substitutions, template arguments and constructor codes do not start with a digit, so
        // SourceName refuses them and the whole name fails.
        while (at < s.size() && s[at] != 'E') {
            if (!SourceName(s, &at, &part)) return false;
            if (!out->empty()) *out += "::";
            *out += part;
        }
        return at < s.size() && !out->empty();
    }
    if (!SourceName(s, &at, &part)) return false;
    *out = part;
    return true;
}

}  // namespace

// Falls back to the input when neither scheme fits, so an undecorated export such as BuildLine is
// its own name.
std::string FunctionNameOf(const std::string& decorated) {
    std::string name;
    if (MicrosoftName(decorated, &name) || ItaniumName(decorated, &name)) return name;
    return decorated;
}
