// FXQuery with arbitrary codes, scales and texts. Input: a byte of flags
// (code page, null text), the code and the scale as 32-bit values, then the
// text.
#include <cstring>
#include <vector>

#include "interface/fxapi.h"
#include "interface/parms.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t flags = in.Byte();
    const UINT page = flags & 1 ? 932 : 1252;
    static UINT current = 0;
    if (page != current) {
        platform::SetAnsiCodePage(page);
        CodePageInfoInit(&g_codePage);
        current = page;
    }
    const int32_t code = in.Int32();
    const int32_t scale = in.Int32();
    std::vector<char> buffer(in.Rest(), in.Rest() + in.RestSize());
    buffer.push_back('\0');
    const char* text = flags & 2 ? nullptr : buffer.data();

    FXParmsQuery query{scale, text};
    constexpr int32_t kUntouched = 0x5A5A5A5A;
    int32_t answer = kUntouched;
    const int32_t result = FXQuery(code, &query, &answer);
    switch (code) {
    case kQueryPresent:
        FUZZ_CHECK(result == 1 && answer == 1);
        break;
    case kQueryParmsText: {
        FUZZ_CHECK(result == 1);
        // Only the stroke length is judged: 1 to 100 pixels.
        const double length = text ? ScanLengthWord(text, scale, 1) : 15.0;
        FUZZ_CHECK(answer == (length >= 1 && length <= 100 ? 1 : 0));
        break;
    }
    default:
        FUZZ_CHECK(result == 0 && answer == kUntouched);
        break;
    }
    return 0;
}
