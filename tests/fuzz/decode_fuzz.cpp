// The command line's picture decoders on arbitrary bytes: the native
// program's libraries and the stb decoders that the win32 program uses
// (built here natively, with the same checks). Each either refuses the bytes
// with a reason or gives a whole picture of the size it reports, within the
// pixel limit. The bytes read as a stream, as a pipe is read, give what they
// give in memory. Every PNG reader gives a PNG one answer.
#include <cstdio>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "pictures/formats.h"
#include "pictures/pictures.h"

#ifdef SCRIVELLE_PNG_ROWS_ON_ZLIB
// Our PNG row reader on zlib, as the win32 program reads (png_rows_zlib.cpp).
bool PngRowsTakesOnZlib(const uint8_t* head, size_t size);
bool DecodePngRowsOnZlib(const DecodeInput& input, const uint8_t* head, const DecodeOptions& options,
                         const PictureSink& sink, IoError* error);
#endif

namespace {

// Small enough that a fuzzed header cannot make the run allocate much.
constexpr uint64_t kFuzzMaxPixels = 1u << 20;

void CheckPicture(const Picture& picture) {
    FUZZ_CHECK(picture.width > 0 && picture.height > 0);
    FUZZ_CHECK(static_cast<uint64_t>(picture.width) * static_cast<uint64_t>(picture.height) <=
               kFuzzMaxPixels);
    FUZZ_CHECK(picture.channels >= 1 && picture.channels <= 4);
    FUZZ_CHECK(picture.pixels.size() == static_cast<size_t>(picture.width) *
                                            static_cast<size_t>(picture.height) *
                                            static_cast<size_t>(picture.channels));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodeOptions options;
    options.maxPixels = kFuzzMaxPixels;

    const std::vector<uint8_t> bytes(data, data + size);
    Picture picture;
    std::string error;
    const bool decoded = DecodePicture(bytes, &picture, &error, options);
    if (decoded)
        CheckPicture(picture);
    else
        FUZZ_CHECK(!error.empty());

#ifndef _WIN32
    if (size > 0) {
        std::FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        FUZZ_CHECK(stream);
        Picture streamed;
        IoError streamError;
        const bool read = DecodePictureStream(stream, options, CollectingSink(&streamed), &streamError);
        std::fclose(stream);
        FUZZ_CHECK(read == decoded);
        if (read) FUZZ_CHECK(streamed.pixels == picture.pixels && streamed.width == picture.width);
    }
#endif

    // Every PNG reader gives one answer: our own reader where it takes the
    // file, libspng (on the plain copy) and stb read it alike or refuse it.
    // (A file with two faults may be refused for either: our reader streams
    // and meets a fault in the image data before a cut after it, which the
    // walk before a library meets first.) Running out of memory is no
    // answer about the file.
    if (FormatOfBytes(data, size) == PictureFormat::kPng) {
        DecodeInput input;
        input.data = data;
        input.size = size;
        Picture ours, stb;
        IoError oursError, stbError;
        const bool oursRead = DecodePng(input, options, CollectingSink(&ours), &oursError);
        const bool stbRead = DecodeWithStb(data, size, options, CollectingSink(&stb), &stbError);
        const auto same = [&](bool read, const Picture& p, const IoError& e) {
            if (e.failure == IoFailure::kNoMemory || oursError.failure == IoFailure::kNoMemory) return;
            FUZZ_CHECK(read == oursRead);
            if (read)
                FUZZ_CHECK(p.width == ours.width && p.height == ours.height && p.channels == ours.channels &&
                           p.pixels == ours.pixels);
        };
        same(stbRead, stb, stbError);
#ifdef SCRIVELLE_PNG_ROWS_ON_ZLIB
        // The same reader on either inflate: the two programs' answers.
        if (PngRowsTakes(data, size)) {
            FUZZ_CHECK(PngRowsTakesOnZlib(data, size));
            Picture onZlib;
            IoError zlibError;
            const bool zlibRead = DecodePngRowsOnZlib(input, data, options, CollectingSink(&onZlib), &zlibError);
            same(zlibRead, onZlib, zlibError);
        }
#endif
#ifndef _WIN32
        Picture spng;
        IoError spngError;
        const bool spngRead = DecodePngWithSpng(input, options, CollectingSink(&spng), &spngError);
        same(spngRead, spng, spngError);
        // A PNG our reader does not take goes to libspng natively and to
        // stb on win32, each after the same walk: the same refusal in the
        // same words.
        if (!PngRowsTakes(data, size) && !spngRead && !stbRead && spngError.failure != IoFailure::kNoMemory &&
            stbError.failure != IoFailure::kNoMemory)
            FUZZ_CHECK(spngError.message == stbError.message);
#endif
    }

    Picture viaStb;
    IoError stbError;
    if (DecodeWithStb(data, size, options, CollectingSink(&viaStb), &stbError))
        CheckPicture(viaStb);
    else
        FUZZ_CHECK(!stbError.message.empty());
    return 0;
}
