// Dialog templates in the standard (not extended) layout: the font part that
// the panel's template gets before the panel is made. Platform-independent,
// so that it runs on byte-level templates on both builds.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// The style bit that says a template has a font part.
constexpr DWORD kTemplateSetFont = 0x40;  // DS_SETFONT
// Room for a face name in a font part: 32 UTF-16 units, NUL included.
constexpr int kTemplateFaceUnits = 32;
// The longest font part: point size and a face of 32 units.
constexpr DWORD kLongestFontPart = 2 + 2 * kTemplateFaceUnits;
// The bytes a font part can add to a template: a template without one gets
// the longest, and its items move to the next 4-byte boundary after it.
constexpr DWORD kTemplateFontGrowth = kLongestFontPart + 3;

// The panel's face on double-byte systems: MS Gothic in Shift-JIS, always at
// 9 points whatever the host gives.
extern const char kDoubleByteFace[];
constexpr uint16_t kDoubleBytePointSize = 9;

// The face and point size the panel is made with: the fixed double-byte font
// when the system is double-byte (GetSystemMetrics(SM_DBCSENABLED), which the
// native layer answers from its ANSI code page), else the host's. `hostFace`
// is read up to its NUL or 32 bytes, whichever comes first, and copied
// without splitting a two-byte character; `face` gets 32 bytes.
void ChooseTemplateFont(const char* hostFace, uint16_t hostPointSize, char face[32],
                        uint16_t* pointSize);

// Gives the template of `resourceSize` bytes, at the start of a block of
// `blockSize` bytes, a font part with `face` (ANSI) and `pointSize`, and sets
// DS_SETFONT: the item list moves to the first 4-byte boundary after the new
// font part (overlapping moves are fine); freed bytes at the end are left as
// they were. Returns TRUE when patched. Returns FALSE and leaves every byte as
// it was when the face does not convert into 32 UTF-16 units, the header
// does not lie within the resource, or the moved template would not fit the
// block.
BOOL SetTemplateFont(void* dialogTemplate, DWORD resourceSize, DWORD blockSize, const char* face,
                     uint16_t pointSize);
