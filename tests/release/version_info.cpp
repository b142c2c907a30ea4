// Prints a file's version resource as Windows reads it for the file's
// properties: the fixed file and product versions, then each string of the
// US English, Unicode block, one "Name=value" a line. Exit 1 when the file
// has no version resource.
//
//   version_info.exe FILE
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

// Converts in two passes: the first call only asks for the size. The length -1 makes both calls
// count the terminating NUL, so fputs knows where to stop. If sizing fails, the one zero byte in
// the vector prints as nothing.
void PrintUtf8(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> utf8(static_cast<size_t>(bytes > 0 ? bytes : 1));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
    std::fputs(utf8.data(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: version_info FILE\n", stderr);
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    std::vector<unsigned char> data(size ? size : 1);
    if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, data.data())) {
        std::fprintf(stderr, "no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW hands back pointers into `data`, so the buffer must outlive `fixed`,
    // `translation` and each `value`.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
        std::fputs("no fixed version part\n", stderr);
        return 1;
    }
    // Each DWORD packs two 16-bit parts, the high one first: an MS half of 0x000A0003 prints as
    // 10.3.
    std::printf("FILEVERSION=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    std::printf("PRODUCTVERSION=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
                LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                LOWORD(fixed->dwProductVersionLS));
    std::printf("FILETYPE=%s\n", fixed->dwFileType == VFT_DLL   ? "dll"
                                 : fixed->dwFileType == VFT_APP ? "app"
                                                                : "other");
    // The language and code page the strings are kept under.
    WORD* translation = nullptr;
    // The entry is an array of WORD pairs, language then code page. Four bytes make one pair, and
    // only the first pair is used.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &length) ||
        length < 4) {
        std::fputs("no translation\n", stderr);
        return 1;
    }
    std::printf("TRANSLATION=%04x %u\n", translation[0], translation[1]);
    const wchar_t* names[] = {L"CompanyName",      L"FileDescription",  L"FileVersion", L"InternalName",
                              L"LegalCopyright",   L"OriginalFilename", L"ProductName", L"ProductVersion"};
    for (const wchar_t* name : names) {
        wchar_t query[96];
        // The block name needs both numbers as four hex digits, though the TRANSLATION line shows
        // the code page in decimal: 0x0409 and 1200 give 040904b0. The longest query here takes 41
        // characters and a NUL.
        swprintf(query, 96, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
        wchar_t* value = nullptr;
        PrintUtf8(name);
        std::fputs("=", stdout);
        // A string the block lacks still gets its "Name=" line, with nothing after the sign, and
        // the exit code stays 0.
        if (VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &length) && value) PrintUtf8(value);
        std::fputs("\n", stdout);
    }
    return 0;
}
