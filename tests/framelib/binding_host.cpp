// A host that binds to whatever frame library lies beside the module, as the
// editor does: it imports nothing of a frame library itself, loads a module
// by its path (its KVXFRM40.dll then comes from the same folder) and makes
// its frames through that library's C functions.
//
//   binding_host load DLL          exit 0 when DLL loads with every import
//                                  from KVXFRM40.dll found, else 1 saying why
//   binding_host render DIR OUT    runs DIR\scrivelle.dll in every direction
//                                  and frame kind; writes every destination's
//                                  bytes and every parameter text to OUT, and
//                                  the library's text call counts, where it
//                                  keeps them, to OUT.calls
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interface/fxapi.h"
#include "interface/fxrecords.h"
#include "tests/support/processes.h"

namespace {

typedef CFrame*(__cdecl* CreateFn)(int32_t, int32_t, int32_t);
typedef void(__cdecl* DestroyFn)(CFrame*);
typedef int32_t(__cdecl* StrideFn)(const CFrame*);
typedef uint8_t*(__cdecl* PixelsFn)(CFrame*);
typedef unsigned(__cdecl* TextCallsFn)(int);

std::wstring Wide(const char* text) {
    std::wstring wide;
    for (; *text; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

// Loads the module at `path`, its imports looked for in its own folder
// first: the altered search order wants a full path ("/a/b" under Wine is
// none).
HMODULE Load(const std::wstring& path) {
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    return LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// An export of `module` as the function type it has.
template <typename Fn>
Fn Proc(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The names `module` imports from KVXFRM40.dll that the library loaded
// beside it does not export. Windows refuses to load such a module ("entry
// point not found"); Wine loads it with stubs in their place, which crash
// when called, so the names are looked up here.
std::vector<std::string> UnresolvedFrameImports(HMODULE module) {
    std::vector<std::string> missing;
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory.VirtualAddress) return missing;
    HMODULE library = GetModuleHandleW(L"KVXFRM40.dll");
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "KVXFRM40.dll") != 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(
            base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        const auto* bound = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++bound) {
            if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            const FARPROC found = library ? GetProcAddress(library, name) : nullptr;
            if (!found || reinterpret_cast<uintptr_t>(found) != bound->u1.Function) missing.push_back(name);
        }
    }
    return missing;
}

int LoadOnly(const char* path) {
    HMODULE module = Load(Wide(path));
    if (!module) {
        std::fprintf(stderr, "error %lu\n", GetLastError());
        return 1;
    }
    const std::vector<std::string> missing = UnresolvedFrameImports(module);
    for (const std::string& name : missing) std::fprintf(stderr, "entry point not found: %s\n", name.c_str());
    return missing.empty() ? 0 : 1;
}

int32_t __cdecl NoStop(int32_t, int32_t, int32_t) { return 0; }

void SetColor(FXColor* color, uint8_t level) {
    color->gray = level;
    color->rgb[0] = level;
    color->rgb[1] = static_cast<uint8_t>(255 - level);
    color->rgb[2] = static_cast<uint8_t>(level / 2);
    for (int i = 0; i < 4; ++i) color->ink[i] = static_cast<uint8_t>(level + 40 * i);
}

int Render(const char* folder, const char* outPath) {
    const std::wstring dir = Wide(folder);
    HMODULE module = Load(dir + L"\\scrivelle.dll");
    if (!module || !UnresolvedFrameImports(module).empty()) {
        std::fprintf(stderr, "scrivelle.dll does not bind to the library beside it\n");
        return 1;
    }
    HMODULE library = GetModuleHandleW(L"KVXFRM40.dll");
    const auto create = Proc<CreateFn>(library, "FrameCreate");
    const auto destroy = Proc<DestroyFn>(library, "FrameDestroy");
    const auto stride = Proc<StrideFn>(library, "FrameStride");
    const auto pixels = Proc<PixelsFn>(library, "FramePixels");
    const auto textCalls = Proc<TextCallsFn>(library, "FrameTextCalls");
    const auto begin = Proc<decltype(&FXBeginEffect)>(module, "FXBeginEffect");
    const auto apply = Proc<decltype(&FXApplyEffect)>(module, "FXApplyEffect");
    const auto end = Proc<decltype(&FXEndEffect)>(module, "FXEndEffect");
    const auto getParms = Proc<decltype(&FXGetParms)>(module, "FXGetParms");
    if (!create || !destroy || !stride || !pixels || !begin || !apply || !end || !getParms) {
        std::fprintf(stderr, "an entry point is missing\n");
        return 1;
    }

    std::string out;
    constexpr int32_t kWidth = 37, kHeight = 29;
    const int32_t kinds[] = {kFrameGray0, kFrameGray1, kFrameRgb, kFrameInk};
    // The whole frame, and a rectangle inside it.
    const int32_t rects[][4] = {{0, 0, kWidth - 1, kHeight - 1}, {5, 3, 30, 21}};
    for (const int32_t kind : kinds) {
        const int32_t bytes = kind == kFrameRgb ? 3 : kind == kFrameInk ? 4 : 1;
        for (int direction = 0; direction < 4; ++direction) {
            for (const auto& rect : rects) {
                CFrame* source = create(kWidth, kHeight, bytes);
                CFrame* destination = create(kWidth, kHeight, bytes);
                if (!source || !destination) return 1;
                uint8_t* in = pixels(source);
                for (int32_t y = 0; y < kHeight; ++y)
                    for (int32_t x = 0; x < kWidth * bytes; ++x)
                        in[y * stride(source) + x] =
                            static_cast<uint8_t>(x * 37 + y * 91 + (x * y) % 23 + (x / 6 + y / 5) * 40);
                FXEffectRec record;
                std::memset(&record, 0, sizeof record);
                record.progress = NoStop;
                SetColor(&record.activeColor, 30);
                SetColor(&record.alternateColor, 220);
                record.source = source;
                record.destination = destination;
                record.unitsScale = 2;
                record.frameKind = kind;
                record.left = rect[0];
                record.top = rect[1];
                record.right = rect[2];
                record.bottom = rect[3];
                const std::string text = std::to_string(direction) + " 3.250 " + std::to_string(35 + 10 * direction) + " 4321";
                if (begin(&record, text.c_str()) != 1 || apply(&record) != 1) return 1;
                const uint8_t* result = pixels(destination);
                out.append(reinterpret_cast<const char*>(result),
                           static_cast<size_t>(stride(destination)) * kHeight);
                for (const int32_t scale : {1, 2, 3}) {
                    FXParmsRec parms;
                    std::memset(&parms, 0, sizeof parms);
                    parms.parms = record.parms;
                    parms.unitsScale = scale;
                    out += TakeParmsText(getParms(&parms)) + "\n";
                }
                end(&record);
                destroy(source);
                destroy(destination);
            }
        }
    }
    FILE* file = std::fopen(outPath, "wb");
    if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size()) return 1;
    std::fclose(file);
    if (textCalls) {
        FILE* calls = std::fopen((std::string(outPath) + ".calls").c_str(), "w");
        if (!calls) return 1;
        std::fprintf(calls, "%u %u\n", textCalls(0), textCalls(1));
        std::fclose(calls);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "load") == 0) return LoadOnly(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "render") == 0) return Render(argv[2], argv[3]);
    std::fprintf(stderr, "usage: binding_host load DLL | render DIR OUT\n");
    return 2;
}
