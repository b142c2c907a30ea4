// WebP through libwebp: still pictures, lossless or lossy.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <webp/decode.h>
#include <webp/encode.h>

#include "pictures/formats.h"

// The header is read first, so an oversized or animated picture is refused before pixel memory is
// allocated. libwebp then decodes straight into the picture's own buffer, and the sink is passed
// on only after the whole decode has succeeded.
bool DecodeWebp(const DecodeInput& in, const DecodeOptions& options, const PictureSink& sink,
                IoError* error) {
    const uint8_t* data = in.data;
    const size_t size = in.size;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return Fail(error, IoFailure::kCorrupt, "WebP: library mismatch");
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
    // Rows are packed without padding: 5 pixels across take 15 bytes as RGB, 20 with alpha.
    const size_t stride = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.channels);
    try {
        picture.pixels.assign(stride * static_cast<size_t>(picture.height), 0);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }
    // The colour mode must agree with the channel count chosen above, since the stride and buffer
    // size given to libwebp follow from it.
    config.output.colorspace = config.input.has_alpha ? MODE_RGBA : MODE_RGB;
    // With external memory libwebp writes into the vector and does not own it, so freeing the
    // output buffer below leaves the pixels intact.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = picture.pixels.size();
    status = WebPDecode(data, size, &config);
    // Freed before the status is looked at, so that no return below has to do it.
    WebPFreeDecBuffer(&config.output);
    // A suspended decode means the data ran out partway, so it counts as truncation too.
    if (status == VP8_STATUS_NOT_ENOUGH_DATA || status == VP8_STATUS_SUSPENDED)
        return Fail(error, IoFailure::kTruncated, "the WebP file is truncated");
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        return Fail(error, IoFailure::kNoMemory, "out of memory while decoding the WebP");
    if (status != VP8_STATUS_OK) return Fail(error, IoFailure::kCorrupt, "the WebP data cannot be decoded");
    return EmitOriented(picture, 1, sink, error);
}

// libwebp's simple encoders take the whole picture at once, so the rows are first gathered into
// one RGB or RGBA buffer. Running out of memory for the vectors here throws instead of returning
// false.
bool EncodeWebp(const RowSource& source, const EncodeOptions& options, std::vector<uint8_t>* bytes,
                IoError* error) {
    const PictureInfo& info = source.info;
    const bool alpha = info.channels == 2 || info.channels == 4;
    const size_t n = static_cast<size_t>(info.channels);
    // Grey is widened to colour: 1 channel becomes 3, and 2 become 4.
    const size_t outChannels = alpha ? 4 : 3;
    std::vector<uint8_t> row(static_cast<size_t>(info.width) * n);
    std::vector<uint8_t> pixels(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * outChannels);
    for (int32_t y = 0; y < info.height; ++y) {
        source.row(source.context, y, row.data());
        uint8_t* out = &pixels[static_cast<size_t>(y) * static_cast<size_t>(info.width) * outChannels];
        for (int32_t x = 0; x < info.width; ++x, out += outChannels) {
            const uint8_t* p = &row[static_cast<size_t>(x) * n];
            if (info.channels <= 2) {
                out[0] = out[1] = out[2] = p[0];
            } else {
                std::memcpy(out, p, 3);
            }
            // Alpha is the last source channel: p[1] for grey with alpha, p[3] for RGBA.
            if (alpha) out[3] = p[n - 1];
        }
    }
    uint8_t* output = nullptr;
    const int stride = static_cast<int>(static_cast<size_t>(info.width) * outChannels);
    size_t length;
    // A negative quality selects lossless; zero and above go to the lossy encoder as its quality
    // factor.
    if (options.quality < 0) {
        length = alpha ? WebPEncodeLosslessRGBA(pixels.data(), info.width, info.height, stride, &output)
                       : WebPEncodeLosslessRGB(pixels.data(), info.width, info.height, stride, &output);
    } else {
        const float q = static_cast<float>(options.quality);
        length = alpha ? WebPEncodeRGBA(pixels.data(), info.width, info.height, stride, q, &output)
                       : WebPEncodeRGB(pixels.data(), info.width, info.height, stride, q, &output);
    }
    // The encoders report failure only as a zero length, with no cause, so one message names the
    // likely ones.
    if (length == 0 || !output) {
        WebPFree(output);
        return Fail(error, IoFailure::kCorrupt,
                    "cannot encode the picture as WebP (at most 16383 pixels a side, or out of memory)");
    }
    try {
        bytes->assign(output, output + length);
    } catch (const std::bad_alloc&) {
        // The encoded bytes belong to libwebp's allocator and no destructor frees them, so they
        // are released before the exception goes on to the caller.
        WebPFree(output);
        throw;
    }
    WebPFree(output);
    return true;
}
