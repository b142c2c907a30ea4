// A frame library built as the editor's is: compiled by clang for the
// Microsoft ABI (i686-pc-windows-msvc), so that its C++ functions carry
// Microsoft's decoration and calling conventions, and linked by lld-link
// against msvcrt.dll alone. It exports the three functions the module
// imports and, by their C names, the few functions a test host needs to make
// and read frames (the names of the stand-in's).
//
// Built without any C or C++ headers: the C functions it uses are declared
// here. With OTHER_SPELLING its three functions are declared as another
// host's library might declare them (long coordinates, an untyped result),
// which gives them other decorated names with the same calling convention.

typedef decltype(sizeof 0) size_t;
typedef unsigned char uint8_t;

extern "C" {
void* __cdecl calloc(size_t count, size_t size);
void __cdecl free(void* block);
int __cdecl sprintf(char* buffer, const char* format, ...);
double __cdecl strtod(const char* text, char** end);
// Code that uses floating point refers to this symbol; the C runtime that
// would define it is not linked.
int _fltused = 0;
}

#define EXPORT __declspec(dllexport)

#ifdef OTHER_SPELLING
typedef long Coordinate;
typedef void* LineAddress;
typedef long Places;
#else
typedef int Coordinate;
typedef unsigned char* LineAddress;
typedef int Places;
#endif

class CFrame {
public:
    EXPORT LineAddress BuildLine(Coordinate x, Coordinate y, unsigned int mode, Coordinate* count);
};

EXPORT char* FixedAscii(double value, char* buffer, Places places);
EXPORT double AsciiFixed(const char* text);

namespace {

// The library's frame record; the module reads the bytes per pixel at +20.
struct Frame {
    int width;          // +0
    int height;         // +4
    int stride;         // +8
    int reserved[2];    // +12
    int bytesPerPixel;  // +20
    uint8_t* pixels;
};
static_assert(__builtin_offsetof(Frame, bytesPerPixel) == 20, "bytes per pixel at +20");

unsigned textCalls[2];  // FixedAscii, AsciiFixed

}  // namespace

LineAddress CFrame::BuildLine(Coordinate x, Coordinate y, unsigned int, Coordinate*) {
    Frame* frame = reinterpret_cast<Frame*>(this);
    if (x < 0 || y < 0 || x >= frame->width || y >= frame->height) return nullptr;
    return frame->pixels + y * frame->stride + x * frame->bytesPerPixel;
}

// The C library's rounding of the value to `places` decimals; values whose
// text would not fit the caller's 20 bytes are written as 0.
char* FixedAscii(double value, char* buffer, Places places) {
    ++textCalls[0];
    if (places < 0) places = 0;
    if (places > 9) places = 9;
    const double magnitude = value < 0 ? -value : value;
    if (!(magnitude < 1e8)) value = 0;
    sprintf(buffer, "%.*f", static_cast<int>(places), value);
    return buffer;
}

double AsciiFixed(const char* text) {
    ++textCalls[1];
    return text ? strtod(text, nullptr) : 0.0;
}

extern "C" {

EXPORT CFrame* FrameCreate(int width, int height, int bytesPerPixel) {
    if (width <= 0 || height <= 0 || width > 1 << 14 || height > 1 << 14) return nullptr;
    if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) return nullptr;
    Frame* frame = static_cast<Frame*>(calloc(1, sizeof(Frame)));
    if (!frame) return nullptr;
    frame->width = width;
    frame->height = height;
    frame->bytesPerPixel = bytesPerPixel;
    frame->stride = width * bytesPerPixel;
    frame->pixels = static_cast<uint8_t*>(calloc(static_cast<size_t>(frame->stride), static_cast<size_t>(height)));
    if (!frame->pixels) {
        free(frame);
        return nullptr;
    }
    return reinterpret_cast<CFrame*>(frame);
}

EXPORT void FrameDestroy(CFrame* frame) {
    if (!frame) return;
    free(reinterpret_cast<Frame*>(frame)->pixels);
    free(frame);
}

EXPORT int FrameStride(const CFrame* frame) { return reinterpret_cast<const Frame*>(frame)->stride; }

EXPORT uint8_t* FramePixels(CFrame* frame) { return reinterpret_cast<Frame*>(frame)->pixels; }

// Calls so far of FixedAscii (0) or AsciiFixed (1): shows a host that the
// module's parameter text went through this library.
EXPORT unsigned FrameTextCalls(int which) { return which == 0 || which == 1 ? textCalls[which] : 0; }

// The library's entry point: nothing to set up.
int __stdcall DllEntry(void*, unsigned long, void*) { return 1; }

}  // extern "C"
