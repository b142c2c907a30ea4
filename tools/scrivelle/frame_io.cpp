/*
 * Moves picture rows between the file decoder and a host frame, keeping alpha in a separate array
 * because the frame has no place for it. For reading, a FrameSink on the reading function's stack
 * goes to the decoder with two callbacks: FrameBegin makes the frame and the alpha array, and only
 * then can FrameRow fill them row by row. For writing, RowSourceOfFrame describes the finished
 * frame and hands over callbacks that convert a row on request or point straight into the frame.
 */
#include "tools/scrivelle/frame_io.h"

#include <cstring>
#include <new>

namespace {

struct FrameSink {
    FramePicture* picture;
    int32_t requestedKind;
};

bool FrameBegin(void* context, const PictureInfo& info, IoError* error) {
    auto* sink = static_cast<FrameSink*>(context);
    FramePicture* p = sink->picture;
    p->info = info;
    // A requested kind wins over the picture's own colours; a negative one lets the channels
    // decide, so 2 channels (gray and alpha) give gray and 4 give RGB.
    p->kind = sink->requestedKind >= 0 ? sink->requestedKind
                                       : (info.channels <= 2 ? kFrameGray0 : kFrameRgb);
    const int32_t bpp = BytesPerPixelOfKind(p->kind);
    p->frame.reset(FrameCreate(info.width, info.height, bpp));
    if (!p->frame) {
        error->failure = IoFailure::kNoMemory;
        error->message = "out of memory for a " + std::to_string(info.width) + "x" +
                         std::to_string(info.height) + " frame";
        return false;
    }
    if (info.channels == 2 || info.channels == 4) {
        try {
            p->alpha.assign(static_cast<size_t>(info.width) * static_cast<size_t>(info.height), 0);
        } catch (const std::bad_alloc&) {
            // Dropping the frame here means a failed begin leaves no frame without its alpha.
            p->frame.reset();
            error->failure = IoFailure::kNoMemory;
            error->message = "out of memory for the picture's alpha";
            return false;
        }
    }
    return true;
}

void FrameRow(void* context, int32_t y, const uint8_t* pixels) {
    FramePicture* p = static_cast<FrameSink*>(context)->picture;
    CFrame* frame = p->frame.get();
    FrameRowFromPixels(pixels, p->info.channels, p->info.width,
                       FramePixels(frame) + static_cast<ptrdiff_t>(y) * FrameStride(frame),
                       FrameBytesPerPixel(frame));
    if (!p->alpha.empty()) {
        uint8_t* alpha = &p->alpha[static_cast<size_t>(y) * static_cast<size_t>(p->info.width)];
        const size_t n = static_cast<size_t>(p->info.channels);
        // Alpha is the last byte of each pixel: with 4 channels, pixel 2 has it at 2 * 4 + 3 = 11.
        for (int32_t x = 0; x < p->info.width; ++x) alpha[x] = pixels[static_cast<size_t>(x) * n + n - 1];
    }
}

void FrameSourceRow(void* context, int32_t y, uint8_t* out) {
    auto* rows = static_cast<FrameRows*>(context);
    const FramePicture& p = *rows->picture;
    const int32_t width = FrameWidth(rows->frame);
    // This count must equal the one RowSourceOfFrame reports, since it sets how many bytes of
    // `out` a row fills: RGB with alpha is 3 + 1 = 4 a pixel.
    const int32_t channels = (BytesPerPixelOfKind(p.kind) == 1 ? 1 : 3) + (p.alpha.empty() ? 0 : 1);
    PixelsFromFrameRow(FramePixels(rows->frame) + static_cast<ptrdiff_t>(y) * FrameStride(rows->frame),
                       FrameBytesPerPixel(rows->frame), width,
                       p.alpha.empty() ? nullptr : &p.alpha[static_cast<size_t>(y) * static_cast<size_t>(width)],
                       out, channels);
}

// A frame of one byte a pixel (gray) or three (RGB) without alpha holds its
// rows as picture pixels.
const uint8_t* FrameDirectRow(void* context, int32_t y) {
    auto* rows = static_cast<FrameRows*>(context);
    return FramePixels(rows->frame) + static_cast<ptrdiff_t>(y) * FrameStride(rows->frame);
}

// Only the pointer is kept, so the FrameSink must live until decoding has returned.
PictureSink SinkFor(FrameSink* context) {
    PictureSink sink;
    sink.context = context;
    sink.begin = FrameBegin;
    sink.row = FrameRow;
    return sink;
}

}  // namespace

bool ReadPictureIntoFrame(const std::string& path, const DecodeOptions& options, int32_t kind,
                          FramePicture* picture, IoError* error) {
    FrameSink context{picture, kind};
    return DecodePictureFile(path, options, SinkFor(&context), error);
}

bool DecodePictureIntoFrame(const uint8_t* data, size_t size, const DecodeOptions& options,
                            int32_t kind, FramePicture* picture, IoError* error) {
    FrameSink context{picture, kind};
    return DecodePictureBytes(data, size, options, SinkFor(&context), error);
}

RowSource RowSourceOfFrame(const FrameRows* rows) {
    CFrame* frame = rows->frame;
    const FramePicture& picture = *rows->picture;
    RowSource source;
    source.info.width = FrameWidth(frame);
    source.info.height = FrameHeight(frame);
    source.info.channels = (BytesPerPixelOfKind(picture.kind) == 1 ? 1 : 3) + (picture.alpha.empty() ? 0 : 1);
    source.context = const_cast<FrameRows*>(rows);
    source.row = FrameSourceRow;
    const int32_t bytes = FrameBytesPerPixel(frame);
    // Rows can be lent only when the frame's bytes are already the picture's: alpha would have to
    // be interleaved, and another pixel size converted, by FrameSourceRow.
    if (picture.alpha.empty() && (bytes == 1 || bytes == 3) && bytes == source.info.channels)
        source.direct = FrameDirectRow;
    return source;
}
