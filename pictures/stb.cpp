// stb_image's PNG, JPEG, BMP and GIF decoders, guarded. stb trusts a file's
// headers: it reads zeros past the end of a truncated file, sizes buffers
// from header fields alone, reads palette entries a PNG or BMP never gave
// from uninitialised memory, and has undefined behaviour on some crafted
// fields.
// So each file's structure is walked first (every length inside the file,
// header sizes within the pixel limit, the fields stb mishandles refused)
// and stb decodes only files that pass: a PNG by the chunk rules that every
// PNG reader follows (png_chunks.cpp), which give stb a plain copy with a
// palette padded to the entries its bit depth indexes; a JPEG by the walk of
// jpeg_check.cpp; a BMP or GIF here, a BMP palette padded with black to 256
// entries. Every buffer stb allocates starts zeroed.
#include <cstdlib>
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "pictures/bytes.h"
#include "pictures/formats.h"
#include "pictures/png_chunks.h"

namespace {

thread_local bool t_stbOutOfMemory = false;

void* StbMalloc(size_t size) {
    void* p = std::calloc(size ? size : 1, 1);
    if (!p) t_stbOutOfMemory = true;
    return p;
}

void* StbRealloc(void* p, size_t oldSize, size_t newSize) {
    void* q = std::realloc(p, newSize ? newSize : 1);
    if (!q) {
        t_stbOutOfMemory = true;
        return nullptr;
    }
    if (newSize > oldSize) std::memset(static_cast<uint8_t*>(q) + oldSize, 0, newSize - oldSize);
    return q;
}

}  // namespace

#define STBI_MALLOC(size) StbMalloc(size)
#define STBI_REALLOC_SIZED(p, oldSize, newSize) StbRealloc(p, oldSize, newSize)
#define STBI_FREE(p) std::free(p)
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_FAILURE_USERMSG
#define STBI_MAX_DIMENSIONS (1 << 30)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#ifdef _WIN32
#define STBIW_MALLOC(size) StbMalloc(size)
#define STBIW_REALLOC_SIZED(p, oldSize, newSize) StbRealloc(p, oldSize, newSize)
#define STBIW_REALLOC(p, newSize) std::realloc(p, newSize)
#define STBIW_FREE(p) std::free(p)
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#endif

namespace {

bool Truncated(IoError* error, const char* format) {
    return Fail(error, IoFailure::kTruncated, std::string("the ") + format + " file is truncated");
}
bool Corrupt(IoError* error, const std::string& why) {
    return Fail(error, IoFailure::kCorrupt, why);
}

// The palette of a BMP of at most 8 bits a pixel as stb is given it (in
// `fixed`): `entries` entries of the file, black after them to 256, of 4
// bytes each after a header of 40 bytes or more. stb keeps the palette in an
// uninitialised array, so an index past the file's entries would give what
// its stack held; and it counts the 3-byte entries after the 12-byte OS/2
// header four short, so that header becomes the 40-byte one.
void PadBmpPalette(const uint8_t* d, size_t n, uint32_t headerSize, uint32_t offset, size_t entries,
                   std::vector<uint8_t>* fixed) {
    const uint32_t infoSize = headerSize == 12 ? 40 : headerSize;
    const uint32_t pixelsAt = 14 + infoSize + 256 * 4;
    fixed->reserve(pixelsAt + (n - offset));
    fixed->assign(d, d + 10);
    PutLe32(fixed, pixelsAt);
    if (headerSize == 12) {
        PutLe32(fixed, 40);
        PutLe32(fixed, Le16(d + 18));
        PutLe32(fixed, Le16(d + 20));
        fixed->insert(fixed->end(), d + 22, d + 26);  // planes and bits a pixel
        fixed->insert(fixed->end(), 24, 0);          // no compression; sizes and counts unset
    } else {
        fixed->insert(fixed->end(), d + 14, d + 14 + headerSize);
    }
    const size_t entrySize = headerSize == 12 ? 3 : 4;
    const uint8_t* palette = d + 14 + headerSize;
    for (size_t i = 0; i < entries; ++i) {
        fixed->insert(fixed->end(), palette + i * entrySize, palette + i * entrySize + 3);
        fixed->push_back(0);
    }
    fixed->insert(fixed->end(), (256 - entries) * 4, 0);
    fixed->insert(fixed->end(), d + offset, d + n);
}

// BMP: a known header, a width and height that can be negated and are
// within the limit, pixel rows inside the file, and a palette of 1 to 256
// entries (those between the header and the pixels) for a picture of at most
// 8 bits a pixel, which `fixed` then holds padded.
bool CheckBmp(const uint8_t* d, size_t n, const DecodeOptions& options, std::vector<uint8_t>* fixed,
              int64_t* width, int64_t* height, IoError* error) {
    if (n < 14 + 12) return Truncated(error, "BMP");
    const uint32_t offset = Le32(d + 10);
    const uint32_t headerSize = Le32(d + 14);
    int64_t w, h;
    uint32_t bits, compression = 0;
    if (headerSize == 12) {
        // The OS/2 header's width and height are unsigned: its rows run
        // bottom-up always.
        w = Le16(d + 18);
        h = Le16(d + 20);
        bits = Le16(d + 24);
    } else if (headerSize == 40 || headerSize == 56 || headerSize == 108 || headerSize == 124) {
        if (n < 14 + size_t{headerSize}) return Truncated(error, "BMP");
        w = static_cast<int32_t>(Le32(d + 18));
        h = static_cast<int32_t>(Le32(d + 22));
        bits = Le16(d + 28);
        compression = Le32(d + 30);
    } else {
        return Corrupt(error, "the BMP header is of an unknown kind");
    }
    if (h == INT32_MIN) return Corrupt(error, "the BMP height is out of range");
    if (h < 0) h = -h;
    *width = w;
    *height = h;
    if (!CheckPictureSize(w, h, options, error)) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Corrupt(error, "the BMP picture has an unusual bit depth");
    if (compression != 0 && compression != 3)
        return Corrupt(error, "compressed BMP pictures are not read");
    if (offset < 14 + headerSize) return Corrupt(error, "the BMP pixels start inside its header");
    const uint64_t stride = (static_cast<uint64_t>(w) * bits + 31) / 32 * 4;
    if (static_cast<uint64_t>(offset) + stride * static_cast<uint64_t>(h) > n) return Truncated(error, "BMP");
    if (bits <= 8) {
        const size_t entries = (offset - 14 - headerSize) / (headerSize == 12 ? 3 : 4);
        if (entries == 0) return Corrupt(error, "the BMP picture has no palette");
        if (entries > 256) return Corrupt(error, "the BMP palette has more than 256 entries");
        PadBmpPalette(d, n, headerSize, offset, entries, fixed);
    }
    return true;
}

// Skips GIF data sub-blocks from `at`; false when the file ends first.
bool SkipGifBlocks(const uint8_t* d, size_t n, size_t* at) {
    for (;;) {
        if (*at >= n) return false;
        const size_t length = d[*at];
        *at += 1;
        if (length == 0) return true;
        if (n - *at < length) return false;
        *at += length;
    }
}

// GIF: the screen and the first image within the limit, and the first
// image's data complete. stb is given a copy of the file (in `fixed`) where
// it would read the file otherwise than giflib, the native build's reader:
// a first image that reaches past its screen grows the screen to hold it;
// and stb reads a graphic control block of other than 4 bytes as 4 bytes
// and nothing after them (the rest of the extension then read as blocks of
// the file), so a longer one is cut to its first 4 bytes, which are all the
// native reader takes of it, and a shorter one, which it passes over, is
// left out.
bool CheckGif(const uint8_t* d, size_t n, const DecodeOptions& options, std::vector<uint8_t>* fixed,
              int64_t* width, int64_t* height, IoError* error) {
    if (n < 13) return Truncated(error, "GIF");
    *width = Le16(d + 6);
    *height = Le16(d + 8);
    if (!CheckPictureSize(*width, *height, options, error)) return false;
    int64_t screenWidth = *width, screenHeight = *height;
    // The copy holds the file's bytes up to `copied` while `edited`.
    bool edited = false;
    size_t copied = 0;
    const auto copyTo = [&](size_t to) {
        fixed->insert(fixed->end(), d + copied, d + to);
        copied = to;
        edited = true;
    };
    size_t at = 13;
    if (d[10] & 0x80) at += 3u << ((d[10] & 7) + 1);
    for (;;) {
        if (at >= n) return Truncated(error, "GIF");
        const size_t start = at;
        const uint8_t kind = d[at++];
        if (kind == 0x21) {
            if (at >= n) return Truncated(error, "GIF");
            const bool control = d[at++] == 0xF9;
            const size_t blocks = at;
            if (!SkipGifBlocks(d, n, &at)) return Truncated(error, "GIF");
            const size_t length = d[blocks];
            if (control && length > 4) {
                copyTo(blocks);
                fixed->push_back(4);
                fixed->insert(fixed->end(), d + blocks + 1, d + blocks + 5);
                copied = blocks + 1 + length;
            } else if (control && length < 4) {
                copyTo(start);
                copied = at;
            }
        } else if (kind == 0x2C) {
            if (n - at < 9) return Truncated(error, "GIF");
            const int64_t left = Le16(d + at), top = Le16(d + at + 2);
            const int64_t w = Le16(d + at + 4), h = Le16(d + at + 6);
            if (w == 0 || h == 0) return Corrupt(error, "the first GIF image has no pixels");
            if (left + w > 0xFFFF || top + h > 0xFFFF)
                return Corrupt(error, "the first GIF image lies past the largest screen");
            screenWidth = std::max(screenWidth, left + w);
            screenHeight = std::max(screenHeight, top + h);
            const uint8_t flags = d[at + 8];
            at += 9;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            if (at >= n) return Truncated(error, "GIF");
            if (d[at] < 2 || d[at] > 11) return Corrupt(error, "the GIF image data has a bad code size");
            ++at;
            if (!SkipGifBlocks(d, n, &at)) return Truncated(error, "GIF");
            const bool grown = screenWidth != *width || screenHeight != *height;
            if (grown && !CheckPictureSize(screenWidth, screenHeight, options, error)) return false;
            if (grown || edited) copyTo(n);
            if (grown) {
                (*fixed)[6] = static_cast<uint8_t>(screenWidth);
                (*fixed)[7] = static_cast<uint8_t>(screenWidth >> 8);
                (*fixed)[8] = static_cast<uint8_t>(screenHeight);
                (*fixed)[9] = static_cast<uint8_t>(screenHeight >> 8);
                *width = screenWidth;
                *height = screenHeight;
            }
            return true;
        } else if (kind == 0x3B) {
            return Corrupt(error, "the GIF file holds no image");
        } else {
            return Corrupt(error, "the GIF file holds an unknown block");
        }
    }
}

// Whether a BMP of at most 8 bits a pixel, as stb is given it, has a palette
// of grays only.
bool BmpPaletteIsGray(const uint8_t* d, size_t n) {
    const uint32_t headerSize = Le32(d + 14);
    if (headerSize < 40) return false;
    const uint32_t bits = Le16(d + 28);
    if (bits > 8) return false;
    const size_t start = 14 + size_t{headerSize};
    const size_t end = std::min<size_t>(Le32(d + 10), n);
    if (end <= start) return false;
    for (size_t at = start; at + 4 <= end; at += 4)
        if (d[at] != d[at + 1] || d[at] != d[at + 2]) return false;
    return true;
}

// stb's reason for its last failure, or `otherwise` where it gave none: it
// gives up on some files without one, and its GIF reader sets an empty one.
const char* StbReason(const char* otherwise) {
    return stbi__g_failure_reason && *stbi__g_failure_reason ? stbi__g_failure_reason : otherwise;
}

}  // namespace

namespace {

// Tells the sink what stb allocates for a w x h picture of `channels`
// decoded from the `size` bytes at `data` (a file read whole, counted too):
// the picture it returns, and a PNG's image data gathered and inflated, a
// JPEG's planes and a progressive one's coefficients, a GIF's background
// and history; a picture turned by its orientation is copied whole.
bool ReserveStbDecoding(PictureFormat format, const uint8_t* data, size_t size, int w, int h, int channels,
                        const PictureSink& sink, IoError* error) {
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    const uint64_t picture = pixels * uint64_t(channels);
    uint64_t own = picture;
    if (format == PictureFormat::kPng) {
        const uint64_t sampleBytes = size > 24 && data[24] == 16 ? 2 : 1;
        own += size + picture * sampleBytes + uint64_t(h);
    } else if (format == PictureFormat::kJpeg) {
        own += 3 * pixels * uint64_t(channels) + (OrientationOfJpeg(data, size) != 1 ? picture : 0);
    } else if (format == PictureFormat::kGif) {
        own += 9 * pixels;
    }
    PictureInfo info;
    info.width = w;
    info.height = h;
    info.channels = channels;
    DecodeInput input;
    input.data = data;
    input.size = size;
    input.readWhole = true;
    return ReserveDecoding(input, sink, info, own, error);
}

}  // namespace

bool DecodeWithStb(const uint8_t* data, size_t size, const DecodeOptions& options,
                   const PictureSink& sink, IoError* error) {
    if (size > 0x7FFFFFFF) return Fail(error, IoFailure::kTooLarge, "the file is too large");
    const PictureFormat format = FormatOfBytes(data, size);
    std::vector<uint8_t> fixed;
    int64_t width = 0, height = 0;
    bool checked = false;
    switch (format) {
    case PictureFormat::kPng: checked = PlainPng(data, size, options, &fixed, &width, &height, error); break;
    case PictureFormat::kJpeg: checked = CheckJpegForStb(data, size, options, &width, &height, error); break;
    case PictureFormat::kBmp: checked = CheckBmp(data, size, options, &fixed, &width, &height, error); break;
    case PictureFormat::kGif: checked = CheckGif(data, size, options, &fixed, &width, &height, error); break;
    default:
        return Fail(error, IoFailure::kNotPicture, "not a picture in a format scrivelle reads");
    }
    if (!checked) return false;
    const uint8_t* bytes = fixed.empty() ? data : fixed.data();
    const int length = static_cast<int>(fixed.empty() ? size : fixed.size());

    stbi__g_failure_reason = nullptr;
    t_stbOutOfMemory = false;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, length, &w, &h, &channels))
        return Corrupt(error, StbReason("stb cannot read it"));
    if (w != width || h != height || channels < 1 || channels > 4)
        return Corrupt(error, "the picture's headers disagree about its size");
    if (!CheckPictureSize(w, h, options, error)) return false;
    if (!ReserveStbDecoding(format, bytes, static_cast<size_t>(length), w, h, channels, sink, error)) return false;
    stbi__g_failure_reason = nullptr;
    // No channel count asked for: stb gives the file's own, which it counts
    // only while decoding (a tRNS chunk adds alpha).
    stbi_uc* pixels = stbi_load_from_memory(bytes, length, &w, &h, &channels, 0);
    if (pixels && (w != width || h != height || channels < 1 || channels > 4)) {
        stbi_image_free(pixels);
        return Corrupt(error, "the picture's headers disagree about its size");
    }
    if (!pixels) {
        if (t_stbOutOfMemory) return Fail(error, IoFailure::kNoMemory, "out of memory while decoding");
        // stb names every fault of a PNG "Corrupt PNG": the fault in the
        // image data is named as our own reader names it.
        if (format == PictureFormat::kPng && PngImageDataFault(bytes, static_cast<size_t>(length), error))
            return false;
        return Corrupt(error, StbReason("the decoder failed"));
    }
    if (format == PictureFormat::kBmp && channels == 3 && BmpPaletteIsGray(bytes, static_cast<size_t>(length))) {
        // BMP has no gray pictures but palettes of grays: read them as gray.
        const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
        for (size_t i = 0; i < count; ++i) pixels[i] = pixels[i * 3];
        channels = 1;
    }
    if (format == PictureFormat::kGif && channels == 4) {
        // stb gives GIF pictures alpha always; keep it only when some pixel
        // is not opaque.
        const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
        bool opaque = true;
        for (size_t i = 0; i < count && opaque; ++i) opaque = pixels[i * 4 + 3] == 255;
        if (opaque) {
            for (size_t i = 0; i < count; ++i) std::memmove(pixels + i * 3, pixels + i * 4, 3);
            channels = 3;
        }
    }
    const int orientation = format == PictureFormat::kJpeg ? OrientationOfJpeg(data, size) : 1;
    const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(channels);
    bool ok;
    try {
        if (orientation == 1) {
            PictureInfo info;
            info.width = w;
            info.height = h;
            info.channels = channels;
            ok = sink.begin(sink.context, info, error);
            for (int32_t y = 0; ok && y < h; ++y)
                sink.row(sink.context, y, pixels + static_cast<size_t>(y) * rowBytes);
        } else {
            Picture picture;
            picture.width = w;
            picture.height = h;
            picture.channels = channels;
            picture.pixels.assign(pixels, pixels + rowBytes * static_cast<size_t>(h));
            stbi_image_free(pixels);
            pixels = nullptr;
            ok = EmitOriented(picture, orientation, sink, error);
        }
    } catch (const std::bad_alloc&) {
        stbi_image_free(pixels);
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }
    stbi_image_free(pixels);
    return ok;
}

bool ReadWithStb(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                 IoError* error) {
    return DecodeWithStb(input.data, input.size, options, sink, error);
}

#ifdef _WIN32

namespace {

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool EncodeWithStb(const RowSource& source, const EncodeOptions& options,
                   std::vector<uint8_t>* bytes, IoError* error) {
    const PictureInfo& info = source.info;
    const size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
    std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(info.height));
    for (int32_t y = 0; y < info.height; ++y)
        source.row(source.context, y, pixels.data() + static_cast<size_t>(y) * rowBytes);
    t_stbOutOfMemory = false;
    int ok = 0;
    if (options.format == PictureFormat::kPng) {
        ok = stbi_write_png_to_func(AppendBytes, bytes, info.width, info.height, info.channels,
                                    pixels.data(), static_cast<int>(rowBytes));
    } else if (options.format == PictureFormat::kJpeg) {
        ok = stbi_write_jpg_to_func(AppendBytes, bytes, info.width, info.height, info.channels,
                                    pixels.data(), options.quality > 0 ? options.quality : 90);
    }
    if (!ok) {
        if (t_stbOutOfMemory) return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
        return Fail(error, IoFailure::kCorrupt, std::string("cannot encode the picture as ") +
                                                    FormatName(options.format));
    }
    return true;
}

#endif
