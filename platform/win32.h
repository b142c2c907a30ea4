// The Win32 surface the platform-independent core is written against.
// On Windows this is <windows.h> itself. Natively it is our own small layer
// (win32_native.cpp) that gives exactly the calls the core makes, with the
// semantics the core relies on.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* HANDLE;
typedef void* HGLOBAL;
typedef struct NativeModule* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct NativeWindow* HWND;
typedef struct NativeFont* HFONT;
typedef char16_t WCHAR;

#define WINAPI
#define CALLBACK
#define __cdecl
#define TRUE 1
#define FALSE 0

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define CP_ACP 0u
#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

typedef struct _cpinfo {
    UINT MaxCharSize;
    BYTE DefaultChar[MAX_DEFAULTCHAR];
    BYTE LeadByte[MAX_LEADBYTES];
} CPINFO, *LPCPINFO;

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);
HGLOBAL GlobalHandle(const void* pointer);
size_t GlobalSize(HGLOBAL memory);

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
int wvsprintfA(LPSTR out, LPCSTR format, va_list args);

BOOL GetCPInfo(UINT codePage, LPCPINFO info);
BOOL IsDBCSLeadByte(BYTE byte);
// CP_ACP to UTF-16 with flags 0; a length of -1 converts up to and including
// the NUL. Returns the units written, or 0 when the text is not valid in the
// code page or the units do not fit.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, WCHAR* out,
                        int outUnits);

#define SM_DBCSENABLED 42
// SM_DBCSENABLED only: nonzero while the ANSI code page is a double-byte one.
int GetSystemMetrics(int index);

// Controls for tests of the native build only; Windows has no equivalent.
namespace platform {
// The ANSI code page that GetCPInfo and IsDBCSLeadByte describe: 1252
// (single-byte, the default) or 932 (Shift-JIS, double-byte). Returns false
// for any other page. A page of 0 makes GetCPInfo fail.
bool SetAnsiCodePage(UINT codePage);
// GlobalAlloc fails for the next `count` calls (0 restores normal service).
void FailGlobalAllocs(int count);
// Handles that GlobalAlloc gave and GlobalFree has not yet taken back.
int LiveGlobalBlocks();
}  // namespace platform
#endif
