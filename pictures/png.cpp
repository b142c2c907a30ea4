// PNG natively through libspng: the PNGs our own reader does not take
// (png_chunks.cpp chooses), read from their plain copy, and every PNG
// written, encoded row by row from its source. A colour picture of few
// colours goes to the indexed writer (png_indexed.cpp) instead.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <spng.h>

#include "pictures/formats.h"
#include "pictures/png_chunks.h"

namespace {


struct SpngContext {
    spng_ctx* ctx;
    explicit SpngContext(int flags) : ctx(spng_ctx_new(flags)) {}
    ~SpngContext() { spng_ctx_free(ctx); }
    SpngContext(const SpngContext&) = delete;
    SpngContext& operator=(const SpngContext&) = delete;
};

bool SpngFailure(int code, IoError* error) {
    switch (code) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EIO: return Fail(error, IoFailure::kTruncated, "the PNG file is truncated");
    case SPNG_EMEM: return Fail(error, IoFailure::kNoMemory, "out of memory while decoding the PNG");
    default: return Fail(error, IoFailure::kCorrupt, std::string("PNG: ") + spng_strerror(code));
    }
}

// A failure of libspng on the image data of a plain copy, in the words our
// own reader has for the fault (PngImageDataFault), where it finds one.
struct PlainBytes {
    const uint8_t* data;
    size_t size;
};

bool ImageDataFailure(int code, const PlainBytes& plain, IoError* error) {
    if (code != SPNG_EMEM && PngImageDataFault(plain.data, plain.size, error)) return false;
    return SpngFailure(code, error);
}

// Reads what follows the image up to its end chunk: the chunk CRCs not yet
// checked, the last image data chunk's among them, must hold, and a file
// without its end chunk is truncated.
bool ImageEnd(spng_ctx* ctx, const PlainBytes& plain, IoError* error) {
    const int code = spng_decode_chunks(ctx);
    return code == 0 || ImageDataFailure(code, plain, error);
}

}  // namespace

bool DecodePngWithSpng(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                       IoError* error) {
    // The file is read whole and walked by the chunk rules; libspng is
    // given its plain copy, so that it decides nothing the rules decide.
    // The zlib stream's own checksum is not computed: every chunk's CRC is
    // checked (the last image data chunk's by ImageEnd), so damaged data is
    // refused all the same, and a stream that ends early still fails as
    // truncated.
    // A stream's bytes are made their plain copy in place; bytes in memory
    // are copied where they differ from it.
    std::vector<uint8_t> plain;
    int64_t width = 0, height = 0;
    if (input.stream) {
        if (!ReadInputWhole(input.stream, &plain, error) || !PlainPngInPlace(&plain, options, &width, &height, error))
            return false;
    } else {
        if (!PlainPng(input.data, input.size, options, &plain, &width, &height, error)) return false;
    }
    const bool own = input.stream || !plain.empty();
    const PlainBytes bytes{own ? plain.data() : input.data, own ? plain.size() : input.size};
    SpngContext png(SPNG_CTX_IGNORE_ADLER32);
    if (!png.ctx) return Fail(error, IoFailure::kNoMemory, "out of memory");
    int code = spng_set_png_buffer(png.ctx, bytes.data, bytes.size);
    spng_ihdr ihdr;
    if (code == 0) code = spng_get_ihdr(png.ctx, &ihdr);
    if (code != 0) return SpngFailure(code, error);
    if (!CheckInputSize(input, ihdr.width, ihdr.height, options, error)) return false;

    spng_trns trns;
    code = spng_get_trns(png.ctx, &trns);
    if (code != 0 && code != SPNG_ECHUNKAVAIL) return SpngFailure(code, error);
    const bool hasTrns = code == 0;
    const bool gray = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                      ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    const bool alpha = hasTrns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    // 8-bit gray without alpha comes as it is; other gray pictures as RGBA
    // (the library's gray formats take no 16-bit or alpha input), of which
    // red and alpha are kept.
    const bool plainGray = gray && !alpha && ihdr.bit_depth <= 8;
    const int format = plainGray ? SPNG_FMT_G8 : (gray || alpha) ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    PictureInfo info;
    info.width = static_cast<int32_t>(ihdr.width);
    info.height = static_cast<int32_t>(ihdr.height);
    info.channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
    const size_t decodedChannels = plainGray ? 1 : (gray || alpha) ? 4 : 3;
    const size_t rowBytes = static_cast<size_t>(info.width) * decodedChannels;

    // The image data inflated holds every row's pixels (and, not
    // interlaced, a filter byte before each).
    const uint64_t bitsPerPixel = uint64_t{ihdr.bit_depth} * (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3
                                                               : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                               : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                                                                    : 1);
    const uint64_t inflated = ihdr.interlace_method != SPNG_INTERLACE_NONE
                                  ? uint64_t{ihdr.width} * ihdr.height * bitsPerPixel / 8
                                  : uint64_t{ihdr.height} * (1 + (uint64_t{ihdr.width} * bitsPerPixel + 7) / 8);
    if (!InputCanHold(input, 0, inflated, kMostInflated, "PNG", error))
        return false;
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE &&
        !ReserveDecoding(input, sink, info, uint64_t{rowBytes} * ihdr.height, error))
        return false;
    std::vector<uint8_t> row, picture;
    try {
        row.resize(rowBytes);
        if (ihdr.interlace_method != SPNG_INTERLACE_NONE) picture.resize(rowBytes * ihdr.height);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }
    if (!sink.begin(sink.context, info, error)) return false;

    auto emit = [&](int32_t y, uint8_t* pixels) {
        if (gray && !plainGray) {
            for (int32_t x = 0; x < info.width; ++x) {
                pixels[x * info.channels] = pixels[4 * x];
                if (alpha) pixels[x * 2 + 1] = pixels[4 * x + 3];
            }
        }
        sink.row(sink.context, y, pixels);
    };
    if (!picture.empty()) {
        // Interlaced: the passes fill the whole picture first.
        code = spng_decode_image(png.ctx, picture.data(), picture.size(), format, SPNG_DECODE_TRNS);
        if (code != 0) return ImageDataFailure(code, bytes, error);
        for (int32_t y = 0; y < info.height; ++y) emit(y, picture.data() + static_cast<size_t>(y) * rowBytes);
        return ImageEnd(png.ctx, bytes, error);
    }
    code = spng_decode_image(png.ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (code != 0) return ImageDataFailure(code, bytes, error);
    // Rows decoded as the sink keeps them go straight to where it keeps them.
    const bool straight = sink.rowAt && decodedChannels == static_cast<size_t>(info.channels);
    for (int32_t y = 0; y < info.height; ++y) {
        uint8_t* to = straight ? sink.rowAt(sink.context, y) : nullptr;
        if (!to) to = row.data();
        code = spng_decode_row(png.ctx, to, row.size());
        if (code != 0 && !(code == SPNG_EOI && y == info.height - 1)) return ImageDataFailure(code, bytes, error);
        emit(y, to);
    }
    return ImageEnd(png.ctx, bytes, error);
}

bool EncodePngFitted(const RowSource& source, const EncodeOptions& options,
                     std::vector<uint8_t>* bytes, IoError* error) {
    const PictureInfo& info = source.info;
    // A colour picture of at most 256 colours: indexed.
    if (options.fitPng && info.channels >= 3) {
        bool written = false;
        const bool ok = EncodeIndexedPngIfFew(source, bytes, error, &written, options.threads);
        if (written || !ok) return ok;
    }

    const size_t n = static_cast<size_t>(info.channels);
    std::vector<uint8_t> row(static_cast<size_t>(info.width) * n);
    std::vector<uint8_t> values(static_cast<size_t>(info.width));
    std::vector<uint8_t> packed(static_cast<size_t>(info.width) * n);

    // A gray picture gets the smallest depth that holds every level exactly.
    int grayDepth = 8;
    if (options.fitPng && info.channels == 1) {
        bool levels[256] = {false};
        for (int32_t y = 0; y < info.height; ++y) {
            source.row(source.context, y, row.data());
            for (int32_t x = 0; x < info.width; ++x) levels[row[static_cast<size_t>(x)]] = true;
        }
        for (const int depth : {1, 2, 4}) {
            const int step = 255 / ((1 << depth) - 1);
            bool fits = true;
            for (int v = 0; v < 256 && fits; ++v) fits = !levels[v] || v % step == 0;
            if (fits) {
                grayDepth = depth;
                break;
            }
        }
    }

    SpngContext png(SPNG_CTX_ENCODER);
    if (!png.ctx) return Fail(error, IoFailure::kNoMemory, "out of memory");
    spng_set_option(png.ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(info.width);
    ihdr.height = static_cast<uint32_t>(info.height);
    static const uint8_t kTypes[] = {0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                     SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
    ihdr.color_type = kTypes[info.channels];
    const int depth = info.channels == 1 ? grayDepth : 8;
    ihdr.bit_depth = static_cast<uint8_t>(depth);
    spng_set_ihdr(png.ctx, &ihdr);
    // Fast compression: the level costs more time than it saves bytes. Rows
    // of few bits gain nothing from filters.
    spng_set_option(png.ctx, SPNG_IMG_COMPRESSION_LEVEL, 2);
    spng_set_option(png.ctx, SPNG_FILTER_CHOICE,
                    depth < 8 ? SPNG_DISABLE_FILTERING
                              : SPNG_FILTER_CHOICE_NONE | SPNG_FILTER_CHOICE_SUB | SPNG_FILTER_CHOICE_UP);
    int code = spng_encode_image(png.ctx, nullptr, 0, SPNG_FMT_PNG,
                                 SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    for (int32_t y = 0; code == 0 && y < info.height; ++y) {
        source.row(source.context, y, row.data());
        const uint8_t* out = row.data();
        if (depth < 8) {
            const int step = 255 / ((1 << depth) - 1);
            for (int32_t x = 0; x < info.width; ++x)
                values[static_cast<size_t>(x)] = static_cast<uint8_t>(row[static_cast<size_t>(x)] / step);
            PackSamples(values.data(), info.width, depth, packed.data());
            out = packed.data();
        }
        const size_t rowBytes = (static_cast<size_t>(info.width) * static_cast<size_t>(depth) *
                                     (info.channels == 1 ? 1 : n) + 7) / 8;
        code = spng_encode_row(png.ctx, out, rowBytes);
        if (code == SPNG_EOI && y == info.height - 1) code = 0;
    }
    if (code != 0) {
        if (code == SPNG_EMEM) return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
        return Fail(error, IoFailure::kCorrupt, std::string("PNG: ") + spng_strerror(code));
    }
    size_t length = 0;
    void* buffer = spng_get_png_buffer(png.ctx, &length, &code);
    if (!buffer) return Fail(error, IoFailure::kCorrupt, std::string("PNG: ") + spng_strerror(code));
    try {
        bytes->assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    } catch (const std::bad_alloc&) {
        std::free(buffer);
        throw;
    }
    std::free(buffer);
    return true;
}
