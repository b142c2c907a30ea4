/*
 * Reads the exported names out of a 32-bit x86 PE image held in memory, and turns decorated C++
 * names into plain Scope::Name form. ReadPeExports goes through the headers, collects the
 * sections, then uses FileOffset to turn relative addresses of the export data into file offsets.
 * U16 and U32 do no checking themselves, so a Has or FileOffset call must cover the bytes before
 * they are read. FunctionNameOf works on strings alone and shares no state with the reader.
 */
#include "host/pe/pe_exports.h"

namespace {

constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xaa64;
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kMagicPe32Plus = 0x20b;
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
    uint32_t rawSize;   // its bytes in the file
    uint32_t rawStart;  // where they lie in the file
};

// The file offset of `count` bytes at `rva`, all inside one section's bytes
// of the file; false when they are not there.
bool FileOffset(const Bytes& file, const std::vector<Section>& sections, uint32_t rva, uint32_t count,
                size_t* offset, size_t* sectionEnd) {
    for (const Section& s : sections) {
        if (rva < s.address) continue;
        const uint64_t into = uint64_t{rva} - s.address;
        // Measured against the bytes in the file, so an address in the part of a section that
        // exists only in memory is not found. With address 0x1000 and rawStart 0x400, rva 0x1010
        // gives into 0x10 and offset 0x410.
        if (into + count > s.rawSize) continue;
        const uint64_t start = uint64_t{s.rawStart} + into;
        const uint64_t end = uint64_t{s.rawStart} + s.rawSize;
        if (!file.Has(start, count)) return false;
        *offset = static_cast<size_t>(start);
        *sectionEnd = static_cast<size_t>(end < file.size ? end : file.size);
        return true;
    }
    return false;
}

bool Fail(std::string* error, const char* why) {
    *error = why;
    return false;
}

}  // namespace

bool ReadPeExports(const uint8_t* data, size_t size, std::vector<std::string>* names, std::string* error) {
    // Cleared before any test, so a failure in the headers leaves the list empty; one in the name
    // loop leaves the names read before it. The error text is written only on failure.
    names->clear();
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
    const size_t optional = pe + 24;
    if (!file.Has(optional, 2)) return Fail(error, "truncated: it ends before its optional header");
    const uint16_t magic = file.U16(optional);
    // Tested before the i386 check, so that these files get the more exact message; a PE32+ magic
    // counts whatever the machine field says.
    if (machine == kMachineAmd64 || machine == kMachineArm64 || magic == kMagicPe32Plus)
        return Fail(error, "a 64-bit library: the editor and the module are 32-bit programs");
    if (machine != kMachineI386) return Fail(error, "not a library for x86 processors");
    if (magic != kMagicPe32) return Fail(error, "not a PE library: its optional header is of no known kind");
    if (!file.Has(optional, optionalSize)) return Fail(error, "truncated: it ends inside its optional header");
    // The data directories: the export table is the first.
    if (optionalSize < 96 + 8 || file.U32(optional + 92) < 1) return Fail(error, "no export table entry in its header");
    // PE32 puts the directories at byte 96 of the optional header, 8 bytes each, with their count
    // at byte 92; the length test above covers both reads.
    const uint32_t exportRva = file.U32(optional + 96);
    const uint32_t exportSize = file.U32(optional + 100);

    std::vector<Section> sections;
    const uint64_t table = uint64_t{optional} + optionalSize;
    // Covers the whole table at once, 40 bytes a header, so the header reads in the loop need no
    // test of their own.
    if (!file.Has(table, uint64_t{sectionCount} * 40)) return Fail(error, "truncated: it ends inside its section table");
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const size_t at = static_cast<size_t>(table) + size_t{i} * 40;
        const Section section{file.U32(at + 12), file.U32(at + 16), file.U32(at + 20)};
        if (!file.Has(section.rawStart, section.rawSize))
            return Fail(error, "truncated: a section's bytes run past the end of the file");
        sections.push_back(section);
    }
    if (exportRva == 0 && exportSize == 0) return true;  // exports nothing

    size_t directory = 0, directoryEnd = 0;
    if (!FileOffset(file, sections, exportRva, 40, &directory, &directoryEnd))
        return Fail(error, "its export table lies outside the file");
    const uint32_t nameCount = file.U32(directory + 24);
    const uint32_t nameTable = file.U32(directory + 32);
    // Each name takes 4 bytes of the table and at least 1 of text.
    if (nameCount > size / 5) return Fail(error, "its export table holds more names than the file has room for");
    for (uint32_t i = 0; i < nameCount; ++i) {
        size_t entry = 0, entryEnd = 0;
        // The division keeps nameTable + 4 * i from wrapping past 32 bits to a low address that
        // might lie in some section.
        if (nameCount > (UINT32_MAX - nameTable) / 4 ||
            !FileOffset(file, sections, nameTable + 4 * i, 4, &entry, &entryEnd))
            return Fail(error, "its table of export names lies outside the file");
        size_t text = 0, textEnd = 0;
        if (!FileOffset(file, sections, file.U32(entry), 1, &text, &textEnd))
            return Fail(error, "an export name lies outside the file");
        size_t end = text;
        while (end < textEnd && data[end] != 0 && end - text < kMaxNameBytes) ++end;
        // Has to come before the read of data[end]: textEnd can equal size, and data[end] would
        // then lie past the buffer.
        if (end == textEnd) return Fail(error, "an export name runs to the end of its section without its NUL");
        if (data[end] != 0) return Fail(error, "an export name is longer than any function name");
        names->emplace_back(reinterpret_cast<const char*>(data + text), end - text);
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
