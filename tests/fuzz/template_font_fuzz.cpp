// The panel's SetTemplateFont on arbitrary dialog templates, faces, point
// sizes and blocks, under single-byte and double-byte code pages. The
// template lies at the start of a block of exactly the size given, so any
// write past it is caught. A refused template keeps every byte; a patched one
// has DS_SETFONT, the font part where the header's fields end, the face as
// the code page converts it, and its items moved whole to the next 4-byte
// boundary after the new font part.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "interface/parms.h"
#include "panel/dlgtemplate.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

uint16_t Unit(const uint8_t* bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Steps over a NUL-ended UTF-16 string; false when it runs past `size`.
bool SkipText(const uint8_t* bytes, size_t size, size_t* at) {
    for (;;) {
        if (*at + 2 > size) return false;
        const uint16_t unit = Unit(bytes, *at);
        *at += 2;
        if (unit == 0) return true;
    }
}

bool SkipField(const uint8_t* bytes, size_t size, size_t* at) {
    if (*at + 2 > size) return false;
    if (Unit(bytes, *at) == 0xFFFF) {
        *at += 4;
        return *at <= size;
    }
    return SkipText(bytes, size, at);
}

size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }

// Where the font part starts and where the items start, as the template's
// own fields say; false when they do not lie within it.
bool Layout(const uint8_t* bytes, size_t size, size_t* fontStart, size_t* items) {
    if (size < 18) return false;
    size_t at = 18;
    if (!SkipField(bytes, size, &at) || !SkipField(bytes, size, &at) || !SkipText(bytes, size, &at))
        return false;
    *fontStart = at;
    if (bytes[0] & kTemplateSetFont) {
        at += 2;
        if (at > size || !SkipText(bytes, size, &at)) return false;
    }
    *items = Align4(at);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    platform::SetAnsiCodePage(in.Byte() & 1 ? 932 : 1252);
    CodePageInfoInit(&g_codePage);
    const uint16_t pointSize = static_cast<uint16_t>(in.Byte() | (in.Byte() << 8));
    const size_t slack = in.Below(80);
    const std::string face = in.Text(40);
    const std::vector<uint8_t> original(in.Rest(), in.Rest() + std::min<size_t>(in.RestSize(), 2048));

    const size_t blockSize = original.size() + slack;
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize ? blockSize : 1]);
    std::memset(block.get(), 0xA5, blockSize);
    if (!original.empty()) std::memcpy(block.get(), original.data(), original.size());

    const BOOL patched = SetTemplateFont(block.get(), static_cast<DWORD>(original.size()),
                                         static_cast<DWORD>(blockSize), face.c_str(), pointSize);
    if (!patched) {
        FUZZ_CHECK(original.empty() || std::memcmp(block.get(), original.data(), original.size()) == 0);
        return 0;
    }

    size_t fontStart = 0, oldItems = 0;
    FUZZ_CHECK(Layout(original.data(), original.size(), &fontStart, &oldItems));
    FUZZ_CHECK(block[0] == (original[0] | kTemplateSetFont));
    FUZZ_CHECK(std::memcmp(block.get() + 1, original.data() + 1, fontStart - 1) == 0);

    WCHAR units[kTemplateFaceUnits];
    const int written = MultiByteToWideChar(CP_ACP, 0, face.c_str(), -1, units, kTemplateFaceUnits);
    FUZZ_CHECK(written > 0);
    FUZZ_CHECK(Unit(block.get(), fontStart) == pointSize);
    for (int i = 0; i < written; ++i)
        FUZZ_CHECK(Unit(block.get(), fontStart + 2 + 2 * static_cast<size_t>(i)) == units[i]);

    const uint16_t itemCount = Unit(original.data(), 8);
    if (itemCount != 0 && oldItems < original.size()) {
        const size_t newItems = Align4(fontStart + 2 + 2 * static_cast<size_t>(written));
        const size_t itemBytes = original.size() - oldItems;
        FUZZ_CHECK(newItems + itemBytes <= blockSize);
        FUZZ_CHECK(std::memcmp(block.get() + newItems, original.data() + oldItems, itemBytes) == 0);
    }
    return 0;
}
