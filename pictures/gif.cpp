// GIF through giflib: the first image, with its transparency.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <gif_lib.h>

#include "pictures/formats.h"

namespace {

// Bytes in memory, or a stream.
struct GifInput {
    // The first three fields serve only when stream is null. GifRead keeps at no greater than
    // size, so size - at cannot wrap.
    const uint8_t* data;
    size_t size;
    size_t at;
    InputStream* stream;
};

// giflib's read callback. It answers with fewer bytes than asked at the end of the data, which
// giflib reports as a failed read and GifFailure turns into kTruncated. With 10 bytes in memory
// and at 8, a request for 4 yields 2, and the next one 0.
int GifRead(GifFileType* gif, GifByteType* buffer, int length) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    if (length <= 0) return 0;
    if (in->stream) return static_cast<int>(ReadInput(in->stream, buffer, static_cast<size_t>(length)));
    const size_t n = std::min(static_cast<size_t>(length), in->size - in->at);
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

bool GifFailure(int code, IoError* error) {
    switch (code) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
    case D_GIF_ERR_NO_SCRN_DSCR:  // what a failed read of the header gives
    case D_GIF_ERR_NO_IMAG_DSCR: return Fail(error, IoFailure::kTruncated, "the GIF file is truncated");
    case D_GIF_ERR_NOT_ENOUGH_MEM: return Fail(error, IoFailure::kNoMemory, "out of memory while decoding the GIF");
    default: {
        // GifErrorString gives null for a code it does not know, and a std::string must not be
        // built from null.
        const char* text = GifErrorString(code);
        return Fail(error, IoFailure::kCorrupt, std::string("GIF: ") + (text ? text : "cannot decode"));
    }
    }
}

}  // namespace

bool DecodeGif(const DecodeInput& in, const DecodeOptions& options, const PictureSink& sink,
               IoError* error) {
    // giflib keeps this address as UserData, so the input has to outlive gif.
    GifInput input{in.data, in.size, 0, in.stream};
    int code = 0;
    // The header is read during the open, so a cut file can already fail here. There is no gif to
    // hold an Error yet, hence the separate code.
    GifFileType* gif = DGifOpen(&input, GifRead, &code);
    if (!gif) return GifFailure(code, error);
    // Closes gif on every return below. A return expression is evaluated before the destructor
    // runs, so gif->Error is still readable in the failure paths.
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int ignored;
            DGifCloseFile(gif, &ignored);
        }
    } closer{gif};
    if (!CheckInputSize(in, gif->SWidth, gif->SHeight, options, error)) return false;
    // Pixel indices run from 0 to 255, so -1 matches none of them.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifFailure(gif->Error, error);
        if (type == TERMINATE_RECORD_TYPE) return Fail(error, IoFailure::kCorrupt, "the GIF file holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int label = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &label, &block) == GIF_ERROR) return GifFailure(gif->Error, error);
            // The last graphic control block before the image says which
            // index is clear, if any; a block shorter than 4 bytes says nothing.
            if (label == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 1) ? block[4] : -1;
            // The remaining sub-blocks must be read up to the null that ends them, or the next
            // record type would be taken from the middle of this extension.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifFailure(gif->Error, error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return GifFailure(gif->Error, error);
        // The first image on its screen, the screen grown to hold an image
        // that reaches past it; what the image leaves uncovered is clear.
        const int32_t width = gif->Image.Width, height = gif->Image.Height;
        const int32_t left = gif->Image.Left, top = gif->Image.Top;
        if (width <= 0 || height <= 0) return Fail(error, IoFailure::kCorrupt, "the first GIF image has no pixels");
        // The fields are 16-bit in the file, so these sums cannot overflow an int32_t. Left 65000
        // with width 600 makes 65600 and is refused.
        if (left + width > 0xFFFF || top + height > 0xFFFF)
            return Fail(error, IoFailure::kCorrupt, "the first GIF image lies past the largest screen");
        // A screen 100 wide with an image 90 wide at left 20 becomes 110 wide, so the size is
        // checked again below.
        const int32_t screenWidth = std::max<int32_t>(gif->SWidth, left + width);
        const int32_t screenHeight = std::max<int32_t>(gif->SHeight, top + height);
        if (!CheckInputSize(in, screenWidth, screenHeight, options, error)) return false;
        const bool covered = left == 0 && top == 0 && width == screenWidth && height == screenHeight;
        // The image's own table wins over the screen's. With neither, colours is 0 and map is
        // never dereferenced.
        const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        const int colours = map ? map->ColorCount : 0;
        Picture picture;
        std::vector<GifByteType> line;
        PictureInfo info;
        info.width = screenWidth;
        info.height = screenHeight;
        info.channels = 4;
        if (!ReserveDecoding(in, sink, info, uint64_t(screenWidth) * uint64_t(screenHeight) * 4, error))
            return false;
        try {
            picture.width = screenWidth;
            picture.height = screenHeight;
            picture.channels = 4;
            // Zero is black and clear, so uncovered pixels need no later write.
            picture.pixels.assign(static_cast<size_t>(screenWidth) * static_cast<size_t>(screenHeight) * 4, 0);
            line.assign(static_cast<size_t>(width), 0);
        } catch (const std::bad_alloc&) {
            return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
        }
        bool opaque = covered;
        // Interlaced pictures come in four passes of rows.
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = gif->Image.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = passes == 1 ? 0 : kStart[pass], step = passes == 1 ? 1 : kStep[pass];
            // giflib hands over rows in file order. For an interlaced height of 10 they land on 0,
            // 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            for (int32_t y = start; y < height; y += step) {
                if (DGifGetLine(gif, line.data(), width) == GIF_ERROR) return GifFailure(gif->Error, error);
                // Image row 1 at top 2, left 3 on a screen 10 wide starts at byte (3 * 10 + 3) * 4
                // = 132.
                uint8_t* out = &picture.pixels[(static_cast<size_t>(top + y) * static_cast<size_t>(screenWidth) +
                                                static_cast<size_t>(left)) * 4];
                for (int32_t x = 0; x < width; ++x, out += 4) {
                    const int i = line[static_cast<size_t>(x)];
                    // An index past the colour table is black; a transparent
                    // pixel is black and clear, as stb_image makes it.
                    if (i < colours && i != transparent) {
                        out[0] = map->Colors[i].Red;
                        out[1] = map->Colors[i].Green;
                        out[2] = map->Colors[i].Blue;
                    }
                    out[3] = i == transparent ? 0 : 255;
                    opaque = opaque && i != transparent;
                }
            }
        }
        // Alpha is kept only when some pixel is not opaque.
        if (opaque) {
            const size_t count = static_cast<size_t>(screenWidth) * static_cast<size_t>(screenHeight);
            // Packs in place, front to back: the target never passes the source, so unread pixels
            // stay intact. Pixel 1 moves from bytes 4-6 to 3-5, an overlap that memcpy does not
            // allow.
            for (size_t i = 0; i < count; ++i) std::memmove(&picture.pixels[i * 3], &picture.pixels[i * 4], 3);
            picture.pixels.resize(count * 3);
            picture.channels = 3;
        }
        return EmitOriented(picture, 1, sink, error);
    }
}
