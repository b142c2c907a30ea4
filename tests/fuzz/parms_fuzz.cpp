// The parameter reader, the word scanner and FXGetParms on arbitrary texts,
// at arbitrary units scales, under a single-byte and a double-byte ANSI code
// page. Input: one byte choosing the code page and the scale, then the text.
#include <cmath>
#include <cstring>
#include <vector>

#include "interface/blocks.h"
#include "interface/fxapi.h"
#include "interface/parms.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const int32_t kScales[] = {1, 2, 3, 7, 1000, 2000, 100000, INT32_MAX, 0, -1, -3, INT32_MIN};

void UseCodePage(UINT page) {
    static UINT current = 0;
    if (page == current) return;
    platform::SetAnsiCodePage(page);
    CodePageInfoInit(&g_codePage);
    current = page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t choice = in.Byte();
    UseCodePage(choice & 1 ? 932 : 1252);
    const int32_t scale = kScales[(choice >> 1) % (sizeof kScales / sizeof kScales[0])];
    // The text in a buffer of exactly its size, NUL included, so that any
    // read past the end is caught.
    std::vector<char> buffer(in.Rest(), in.Rest() + in.RestSize());
    buffer.push_back('\0');
    const char* text = buffer.data();
    const char* end = text + std::strlen(text);

    // Words begin inside the text, in order; once one is missing, so are
    // all after it.
    const char* previous = nullptr;
    bool missing = false;
    for (int n = 0; n < 8; ++n) {
        const char* word = ScanWord(text, n);
        if (missing) FUZZ_CHECK(word == nullptr);
        int found = -1;
        if (!word) {
            missing = true;
            FUZZ_CHECK(ScanIntegerWord(text, n, &found) == 0 && found == 0);
            found = -1;
            FUZZ_CHECK(ScanDecimalWord(text, n, &found) == 0.0 && found == 0);
            continue;
        }
        FUZZ_CHECK(word >= text && word <= end);
        if (previous) FUZZ_CHECK(word > previous);
        previous = word;

        ScanIntegerWord(text, n, &found);
        FUZZ_CHECK(found == 1);
        found = -1;
        FUZZ_CHECK(std::isfinite(ScanDecimalWord(text, n, &found)));
        FUZZ_CHECK(found == 1);
    }
    const double length = ScanLengthWord(text, scale, 1);
    FUZZ_CHECK(std::isfinite(length) && std::trunc(length) == length);

    // The reader stores the words' values; FXGetParms writes a text that
    // reads back as the same direction, brightness and seed, and at scale 1
    // as the same length.
    const int before = platform::LiveGlobalBlocks();
    PenParms* parms = ReadParms(text, nullptr, scale);
    FUZZ_CHECK(parms != nullptr);
    FUZZ_CHECK(parms->direction == static_cast<int32_t>(static_cast<uint32_t>(ScanIntegerWord(text, 0)) + 210u));
    FUZZ_CHECK(parms->brightness == ScanIntegerWord(text, 2));
    FUZZ_CHECK(parms->seed == static_cast<uint32_t>(ScanIntegerWord(text, 3)));
    for (const int32_t writeScale : {scale, 1}) {
        FXParmsRec record;
        std::memset(&record, 0, sizeof record);
        record.unitsScale = writeScale;
        record.parms = parms;
        char* written = FXGetParms(&record);
        FUZZ_CHECK(written != nullptr);
        FUZZ_CHECK(std::strlen(written) < 128);
        PenParms* again = ReadParms(written, nullptr, writeScale);
        FUZZ_CHECK(again != nullptr);
        FUZZ_CHECK(again->direction == parms->direction);
        FUZZ_CHECK(again->brightness == parms->brightness);
        FUZZ_CHECK(again->seed == parms->seed);
        if (writeScale == 1) FUZZ_CHECK(again->strokeLength == parms->strokeLength);
        BlockFree(again);
        BlockFree(written);
    }
    BlockFree(parms);
    FUZZ_CHECK(platform::LiveGlobalBlocks() == before);
    return 0;
}
