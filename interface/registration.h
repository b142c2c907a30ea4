// The registry entries through which the host finds the effect: written by
// the module's DllRegisterServer, read back and removed by the command
// line's register and unregister. All keys lie under HKEY_LOCAL_MACHINE.
//
//   <kCategoryKeyPrefix><category>   value <entry> = the module path
//   <kEffectKeyPrefix><kEffectId>    "Catagory" = <category>
//                                    "Name"     = the display name
//                                    "Path"     = the module path
//
// <category> is string IDS_REGISTRY_CATEGORY and <entry> string
// IDS_REGISTRY_NAME, "<category>>Name". Every value is REG_SZ, its length
// counting the NUL.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char kCategoryKeyPrefix[] = "Software\\Tessravine\\Orlavend\\10.0\\fx\\3.0\\Effects\\";
constexpr char kEffectKeyPrefix[] = "Software\\Tessravine\\Orlavend\\10.0\\fx\\3.0\\Effect\\";

// The effect's number among the host's effects; it serves only the registry.
constexpr int32_t kEffectId = 21;

// The effect key's value names; "Catagory" is the host's own spelling.
constexpr char kCategoryValue[] = "Catagory";
constexpr char kNameValue[] = "Name";
constexpr char kPathValue[] = "Path";

// Bytes, with the NUL, of the buffers for the strings and the module path. A
// module path that does not fit is refused, never written cut short.
constexpr size_t kRegistryTextMax = 260;

#ifdef _WIN32
#include <windows.h>

// Writes the entries for the module's own file. S_OK when every key and
// value was written; otherwise the first failure as an HRESULT, after
// writing all that could be written.
extern "C" HRESULT WINAPI DllRegisterServer();
#endif
