// The native Win32 layer: the few calls the core makes, with the semantics
// the core relies on.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win32.h"
#include "resources/resource.h"

// --- global memory -----------------------------------------------------------
// A movable block's handle is not its pointer: the handle is a record of its
// own that owns the data. A fixed block's handle is its pointer, as on Windows.
// Live handles and data pointers are looked up in tables, so that a stale or
// foreign pointer is refused rather than read. The tables are shared by
// every thread, as the system's heap is, under one lock.

namespace {

struct GlobalRecord {
    uint32_t flags;
    int lockCount;
    size_t size;
    unsigned char* data;
};

std::unordered_map<const void*, GlobalRecord*>& Handles() {
    static std::unordered_map<const void*, GlobalRecord*> table;
    return table;
}
std::unordered_map<const void*, GlobalRecord*>& DataPointers() {
    static std::unordered_map<const void*, GlobalRecord*> table;
    return table;
}

int g_failAllocs = 0;
std::mutex g_globalLock;

GlobalRecord* Lookup(std::unordered_map<const void*, GlobalRecord*>& table, const void* key) {
    auto found = table.find(key);
    return found == table.end() ? nullptr : found->second;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    std::lock_guard<std::mutex> lock(g_globalLock);
    if (g_failAllocs > 0) {
        --g_failAllocs;
        return nullptr;
    }
    auto* data = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (!data) return nullptr;
    // Blocks are not cleared unless asked, like the system's: fill them with a
    // pattern so that code relying on zeroed memory shows up in tests.
    std::memset(data, (flags & GMEM_ZEROINIT) ? 0 : 0xCD, bytes);
    auto* record = new GlobalRecord{flags, 0, bytes, data};
    HGLOBAL handle = (flags & GMEM_MOVEABLE) ? static_cast<HGLOBAL>(record) : data;
    Handles()[handle] = record;
    DataPointers()[data] = record;
    return handle;
}

void* GlobalLock(HGLOBAL memory) {
    std::lock_guard<std::mutex> lock(g_globalLock);
    GlobalRecord* record = Lookup(Handles(), memory);
    if (!record) return nullptr;
    if (record->flags & GMEM_MOVEABLE) ++record->lockCount;
    return record->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
    std::lock_guard<std::mutex> lock(g_globalLock);
    GlobalRecord* record = Lookup(Handles(), memory);
    if (!record || !(record->flags & GMEM_MOVEABLE) || record->lockCount == 0) return FALSE;
    return --record->lockCount > 0;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    std::lock_guard<std::mutex> lock(g_globalLock);
    GlobalRecord* record = Lookup(Handles(), memory);
    if (!record) return memory;
    Handles().erase(memory);
    DataPointers().erase(record->data);
    std::free(record->data);
    delete record;
    return nullptr;
}

HGLOBAL GlobalHandle(const void* pointer) {
    std::lock_guard<std::mutex> lock(g_globalLock);
    GlobalRecord* record = Lookup(DataPointers(), pointer);
    if (!record) return nullptr;
    return (record->flags & GMEM_MOVEABLE) ? static_cast<HGLOBAL>(record) : record->data;
}

size_t GlobalSize(HGLOBAL memory) {
    std::lock_guard<std::mutex> lock(g_globalLock);
    GlobalRecord* record = Lookup(Handles(), memory);
    return record ? record->size : 0;
}

// --- strings -------------------------------------------------------------------

int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int bufferMax) {
    if (!buffer || bufferMax <= 0) return 0;
    const char* text = nullptr;
    switch (id) {
#define SCRIVELLE_STRING(sid, stext) \
    case sid:                        \
        text = stext;                \
        break;
#include "resources/strings.inc"
#undef SCRIVELLE_STRING
    default:
        break;
    }
    if (!text) {
        buffer[0] = '\0';
        return 0;
    }
    const size_t length = std::min(std::strlen(text), static_cast<size_t>(bufferMax - 1));
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

// The conversions the module formats with: %d %i %u %x %X %c %s %ls and %%, with
// an optional '-', '0' and width. Like the system's, the output stops at 1024
// characters, NUL included.
int wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
    constexpr size_t kLimit = 1024;
    size_t used = 0;
    auto put = [&](char c) {
        if (used + 1 < kLimit) out[used++] = c;
    };
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            put(*f);
            continue;
        }
        ++f;
        bool left = false, zero = false;
        for (; *f == '-' || *f == '0'; ++f) (*f == '-' ? left : zero) = true;
        int width = 0;
        for (; *f >= '0' && *f <= '9'; ++f) width = width * 10 + (*f - '0');
        bool wide = false;
        if (*f == 'l') {
            wide = true;
            ++f;
        }
        char piece[64];
        const char* text = piece;
        std::string wideText;
        switch (*f) {
        case 'd':
        case 'i':
            std::snprintf(piece, sizeof piece, "%d", va_arg(args, int));
            break;
        case 'u':
            std::snprintf(piece, sizeof piece, "%u", va_arg(args, unsigned));
            break;
        case 'x':
            std::snprintf(piece, sizeof piece, "%x", va_arg(args, unsigned));
            break;
        case 'X':
            std::snprintf(piece, sizeof piece, "%X", va_arg(args, unsigned));
            break;
        case 'c':
            piece[0] = static_cast<char>(va_arg(args, int));
            piece[1] = '\0';
            break;
        case 's':
            if (wide) {
                // UTF-16 text, passed as 16-bit units.
                const auto* units = va_arg(args, const char16_t*);
                for (; units && *units; ++units)
                    wideText += *units < 0x80 ? static_cast<char>(*units) : '?';
                text = wideText.c_str();
            } else {
                text = va_arg(args, const char*);
                if (!text) text = "(null)";
            }
            break;
        case '%':
            piece[0] = '%';
            piece[1] = '\0';
            break;
        case '\0':
            --f;
            piece[0] = '\0';
            break;
        default:
            piece[0] = *f;
            piece[1] = '\0';
            break;
        }
        const int length = static_cast<int>(std::strlen(text));
        if (!left)
            for (int i = length; i < width; ++i) put(zero ? '0' : ' ');
        for (const char* t = text; *t; ++t) put(*t);
        if (left)
            for (int i = length; i < width; ++i) put(' ');
    }
    out[used] = '\0';
    return static_cast<int>(used);
}

// --- code pages ------------------------------------------------------------------

namespace {
UINT g_ansiCodePage = 1252;
}

BOOL GetCPInfo(UINT codePage, LPCPINFO info) {
    if (codePage != CP_ACP || !info || g_ansiCodePage == 0) return FALSE;
    std::memset(info, 0, sizeof *info);
    info->DefaultChar[0] = '?';
    if (g_ansiCodePage == 932) {
        info->MaxCharSize = 2;
        const BYTE ranges[] = {0x81, 0x9F, 0xE0, 0xFC};
        std::memcpy(info->LeadByte, ranges, sizeof ranges);
    } else {
        info->MaxCharSize = 1;
    }
    return TRUE;
}

BOOL IsDBCSLeadByte(BYTE byte) {
    if (g_ansiCodePage != 932) return FALSE;
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The conversion is glibc's iconv from the current ANSI code page.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, WCHAR* out,
                        int outUnits) {
    if (codePage != CP_ACP || flags != 0 || !text || !out || outUnits <= 0 ||
        g_ansiCodePage == 0)
        return 0;
    size_t inBytes = length < 0 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    iconv_t cd = iconv_open("UTF-16LE", g_ansiCodePage == 932 ? "CP932" : "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    char* in = const_cast<char*>(text);
    char* to = reinterpret_cast<char*>(out);
    size_t outBytes = static_cast<size_t>(outUnits) * 2;
    const size_t converted = iconv(cd, &in, &inBytes, &to, &outBytes);
    iconv_close(cd);
    if (converted == static_cast<size_t>(-1) || inBytes != 0) return 0;
    return outUnits - static_cast<int>(outBytes / 2);
}

int GetSystemMetrics(int index) {
    return index == SM_DBCSENABLED && g_ansiCodePage == 932 ? 1 : 0;
}

namespace platform {

bool SetAnsiCodePage(UINT codePage) {
    if (codePage != 0 && codePage != 932 && codePage != 1252) return false;
    g_ansiCodePage = codePage;
    return true;
}

void FailGlobalAllocs(int count) { g_failAllocs = count; }

int LiveGlobalBlocks() { return static_cast<int>(Handles().size()); }

}  // namespace platform
