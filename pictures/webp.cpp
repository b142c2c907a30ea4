// WebP through libwebp: still pictures, lossless or lossy.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <webp/decode.h>
#include <webp/encode.h>

#include "pictures/formats.h"

namespace {

// Whether the file holds the whole of every chunk it declares, the RIFF
// container's first: libwebp would find a truncated file out only once the
// picture is made.
bool WebpDataWhole(const uint8_t* data, size_t size, IoError* error) {
    // RIFF sizes are little-endian. Bytes 0x10 0x02 0x00 0x00 give 0x210, or 528. The caller must
    // make sure that four bytes follow `at`.
    auto le32 = [data](size_t at) {
        return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
               uint32_t{data[at + 3]} << 24;
    };
    // The RIFF tag, its size and the form type take 12 bytes, so this check also covers the size
    // read at offset 4.
    if (size < 12) return Fail(error, IoFailure::kTruncated, "the WebP file is truncated");
    // The RIFF size leaves out the tag and the size field itself, hence the 8. In 64 bits the sum
    // cannot wrap, even for a declared size of 0xFFFFFFFF.
    const uint64_t end = uint64_t{le32(4)} + 8;
    if (end > size) return Fail(error, IoFailure::kTruncated, "the WebP file is truncated");
    for (uint64_t at = 12; at < end;) {
        // Fewer than 8 bytes cannot hold a chunk header, so such a tail ends the walk without
        // failing the file.
        if (end - at < 8) break;
        const uint64_t chunk = 8 + uint64_t{le32(static_cast<size_t>(at) + 4)};
        if (chunk > size - at)
            return Fail(error, IoFailure::kTruncated,
                        "the WebP file is truncated: a chunk runs past its end");
        // Chunks are padded to an even length that their size field does not count: a payload of 5
        // makes `chunk` 13 and moves `at` by 14.
        at += chunk + (chunk & 1);
    }
    return true;
}

}  // namespace

// Checks the file's extent, header and dimensions before memory is reserved, then has libwebp
// decode straight into the picture's own pixels, with no copy in between.
bool DecodeWebp(const DecodeInput& in, const DecodeOptions& options, const PictureSink& sink,
                IoError* error) {
    const uint8_t* data = in.data;
    const size_t size = in.size;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return Fail(error, IoFailure::kCorrupt, "WebP: library mismatch");
    if (!WebpDataWhole(data, size, error)) return false;
    VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) return Fail(error, IoFailure::kTruncated, "the WebP file is truncated");
    if (status != VP8_STATUS_OK) return Fail(error, IoFailure::kCorrupt, "the WebP header cannot be read");
    if (!CheckPictureSize(config.input.width, config.input.height, options, error)) return false;
    if (config.input.has_animation)
        return Fail(error, IoFailure::kNotPicture, "animated WebP pictures are not read");
    Picture picture;
    picture.width = config.input.width;
    picture.height = config.input.height;
    picture.channels = config.input.has_alpha ? 4 : 3;
    const size_t stride = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.channels);
    // The picture whole, and the library's own: a lossless picture's ARGB
    // pixels, a lossy one's alpha plane.
    const uint64_t pixels = uint64_t(picture.width) * uint64_t(picture.height);
    // Format 1 is lossy; any other value is charged as ARGB. For 100 by 50 pixels that adds 20000
    // bytes, against 5000 for lossy with alpha and none for lossy without.
    const uint64_t library = config.input.format == 1 ? (config.input.has_alpha ? pixels : 0) : 4 * pixels;
    PictureInfo info;
    info.width = picture.width;
    info.height = picture.height;
    info.channels = picture.channels;
    if (!ReserveDecoding(in, sink, info, stride * uint64_t(picture.height) + library, error)) return false;
    try {
        // The buffer must have its final size here, because libwebp is given a raw pointer into it
        // below.
        picture.pixels.assign(stride * static_cast<size_t>(picture.height), 0);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }
    config.output.colorspace = config.input.has_alpha ? MODE_RGBA : MODE_RGB;
    // With external memory libwebp writes within the given stride and size and does not own the
    // buffer, so WebPFreeDecBuffer leaves the pixels alone.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = picture.pixels.size();
    status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA || status == VP8_STATUS_SUSPENDED)
        return Fail(error, IoFailure::kTruncated, "the WebP file is truncated");
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        return Fail(error, IoFailure::kNoMemory, "out of memory while decoding the WebP");
    if (status != VP8_STATUS_OK) return Fail(error, IoFailure::kCorrupt, "the WebP data cannot be decoded");
    return EmitOriented(picture, 1, sink, error);
}

// Gathers all rows as RGB or RGBA first, since libwebp's one-call encoders take the whole picture,
// then copies the encoded file into `bytes`.
bool EncodeWebp(const RowSource& source, const EncodeOptions& options, std::vector<uint8_t>* bytes,
                IoError* error) {
    const PictureInfo& info = source.info;
    const bool alpha = info.channels == 2 || info.channels == 4;
    const size_t n = static_cast<size_t>(info.channels);
    const size_t outChannels = alpha ? 4 : 3;
    std::vector<uint8_t> row(static_cast<size_t>(info.width) * n);
    std::vector<uint8_t> pixels(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * outChannels);
    for (int32_t y = 0; y < info.height; ++y) {
        source.row(source.context, y, row.data());
        uint8_t* out = &pixels[static_cast<size_t>(y) * static_cast<size_t>(info.width) * outChannels];
        for (int32_t x = 0; x < info.width; ++x, out += outChannels) {
            const uint8_t* p = &row[static_cast<size_t>(x) * n];
            // These calls have no gray input, so gray is repeated in all three colors: gray 90
            // with alpha 200 becomes 90, 90, 90, 200.
            if (info.channels <= 2) {
                out[0] = out[1] = out[2] = p[0];
            } else {
                std::memcpy(out, p, 3);
            }
            // Alpha is the last source channel: index 1 of 2, or 3 of 4.
            if (alpha) out[3] = p[n - 1];
        }
    }
    uint8_t* output = nullptr;
    const int stride = static_cast<int>(static_cast<size_t>(info.width) * outChannels);
    size_t length;
    // A negative quality selects lossless; zero is already a lossy quality.
    if (options.quality < 0) {
        length = alpha ? WebPEncodeLosslessRGBA(pixels.data(), info.width, info.height, stride, &output)
                       : WebPEncodeLosslessRGB(pixels.data(), info.width, info.height, stride, &output);
    } else {
        const float q = static_cast<float>(options.quality);
        length = alpha ? WebPEncodeRGBA(pixels.data(), info.width, info.height, stride, q, &output)
                       : WebPEncodeRGB(pixels.data(), info.width, info.height, stride, q, &output);
    }
    // The encoders report failure as length 0, without a reason, so one message names the likely
    // causes. WebPFree accepts a null pointer.
    if (length == 0 || !output) {
        WebPFree(output);
        return Fail(error, IoFailure::kCorrupt,
                    "cannot encode the picture as WebP (at most 16383 pixels a side, or out of memory)");
    }
    // `output` is libwebp's allocation and has no owner that frees it on unwinding, so it is
    // released before the exception goes on to the caller.
    try {
        bytes->assign(output, output + length);
    } catch (const std::bad_alloc&) {
        WebPFree(output);
        throw;
    }
    WebPFree(output);
    return true;
}
