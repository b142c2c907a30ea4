#include "panel/dlgtemplate.h"

#include <cstring>

#include "interface/parms.h"

const char kDoubleByteFace[] = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

namespace {

constexpr DWORD kHeaderBytes = 18;  // style, ex-style, count, x, y, cx, cy

uint16_t ReadUnit(const BYTE* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

DWORD AlignUp4(DWORD offset) { return (offset + 3) & ~DWORD{3}; }

// Steps over a NUL-terminated UTF-16 string at `offset`; false when it runs
// past `size`.
bool SkipString(const BYTE* bytes, DWORD size, DWORD* offset) {
    for (;;) {
        if (*offset + 2 > size) return false;
        const uint16_t unit = ReadUnit(bytes + *offset);
        *offset += 2;
        if (unit == 0) return true;
    }
}

// The menu and class fields: 0xFFFF and an ordinal, or a string (a lone
// 0x0000 being the empty one).
bool SkipNameOrOrdinal(const BYTE* bytes, DWORD size, DWORD* offset) {
    if (*offset + 2 > size) return false;
    if (ReadUnit(bytes + *offset) == 0xFFFF) {
        *offset += 4;
        return *offset <= size;
    }
    return SkipString(bytes, size, offset);
}

}  // namespace

void ChooseTemplateFont(const char* hostFace, uint16_t hostPointSize, char face[32],
                        uint16_t* pointSize) {
    const bool doubleByte = GetSystemMetrics(SM_DBCSENABLED) != 0;
    const char* from = doubleByte ? kDoubleByteFace : hostFace;
    *pointSize = doubleByte ? kDoubleBytePointSize : hostPointSize;
    // A copy that ends at the NUL or before the 32nd byte, and never keeps
    // the first byte of a two-byte character without its second.
    int used = 0;
    while (from && used < 31 && from[used]) {
        const BYTE c = static_cast<BYTE>(from[used]);
        const int width = (g_codePage.isMultiByte && IsDBCSLeadByte(c)) ? 2 : 1;
        if (width == 2 && (used + 2 > 31 || from[used + 1] == '\0')) break;
        used += width;
    }
    std::memcpy(face, from, static_cast<size_t>(used));
    std::memset(face + used, 0, static_cast<size_t>(32 - used));
}

BOOL SetTemplateFont(void* dialogTemplate, DWORD resourceSize, DWORD blockSize, const char* face,
                     uint16_t pointSize) {
    auto* bytes = static_cast<BYTE*>(dialogTemplate);
    if (!bytes || !face || resourceSize < kHeaderBytes || blockSize < resourceSize) return FALSE;

    WCHAR units[kTemplateFaceUnits];
    const int written = MultiByteToWideChar(CP_ACP, 0, face, -1, units, kTemplateFaceUnits);
    if (written <= 0) return FALSE;  // keeps the template's own face
    const DWORD newFontBytes = 2 + 2 * static_cast<DWORD>(written);

    DWORD style;
    std::memcpy(&style, bytes, sizeof style);
    const bool hadFont = (style & kTemplateSetFont) != 0;
    const uint16_t itemCount = ReadUnit(bytes + 8);

    DWORD fontStart = kHeaderBytes;
    if (!SkipNameOrOrdinal(bytes, resourceSize, &fontStart) ||   // menu
        !SkipNameOrOrdinal(bytes, resourceSize, &fontStart) ||   // class
        !SkipString(bytes, resourceSize, &fontStart))            // title
        return FALSE;
    DWORD oldFontEnd = fontStart;
    if (hadFont) {
        oldFontEnd += 2;  // point size
        if (oldFontEnd > resourceSize || !SkipString(bytes, resourceSize, &oldFontEnd))
            return FALSE;
    }
    const DWORD oldItems = AlignUp4(oldFontEnd);
    const DWORD newItems = AlignUp4(fontStart + newFontBytes);
    const bool move = newItems != oldItems && itemCount != 0 && oldItems < resourceSize;
    const DWORD itemBytes = move ? resourceSize - oldItems : 0;
    // Everything written must lie within the block.
    if (fontStart + newFontBytes > blockSize || (move && newItems + itemBytes > blockSize))
        return FALSE;

    if (move) std::memmove(bytes + newItems, bytes + oldItems, itemBytes);
    style |= kTemplateSetFont;
    std::memcpy(bytes, &style, sizeof style);
    bytes[fontStart] = static_cast<BYTE>(pointSize & 0xFF);
    bytes[fontStart + 1] = static_cast<BYTE>(pointSize >> 8);
    for (int i = 0; i < written; ++i) {
        bytes[fontStart + 2 + 2 * i] = static_cast<BYTE>(units[i] & 0xFF);
        bytes[fontStart + 3 + 2 * i] = static_cast<BYTE>(units[i] >> 8);
    }
    return TRUE;
}
