// The command line's picture decoder on arbitrary bytes: it either refuses
// them with a reason or gives a whole picture of the size it reports.
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tools/scrivelle/png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    Picture picture;
    std::string error;
    if (!DecodePicture(bytes, &picture, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(picture.width > 0 && picture.height > 0);
    FUZZ_CHECK(picture.channels >= 1 && picture.channels <= 4);
    FUZZ_CHECK(picture.pixels.size() == static_cast<size_t>(picture.width) *
                                            static_cast<size_t>(picture.height) *
                                            static_cast<size_t>(picture.channels));
    return 0;
}
