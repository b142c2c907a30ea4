// The native build's picture libraries: libspng (PNG), libjpeg-turbo (JPEG),
// libwebp, libtiff and giflib. PNG and JPEG are decoded row by row straight
// into the caller's sink and PNG is encoded row by row from its source, so
// that a picture is never held whole in memory on their way.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "tools/scrivelle/codecs.h"

namespace {

// --- PNG ----------------------------------------------------------------------------

struct SpngContext {
    spng_ctx* ctx;
    // ctx is null when the library has no memory for it, so users test it before the first call.
    explicit SpngContext(int flags) : ctx(spng_ctx_new(flags)) {}
    ~SpngContext() { spng_ctx_free(ctx); }
    // A copy would free the same context twice.
    SpngContext(const SpngContext&) = delete;
    SpngContext& operator=(const SpngContext&) = delete;
};

// Sorts libspng's codes into the failure kinds callers tell apart: early end of data, lack of
// memory, and the rest as corrupt with the library's own text. It passes on Fail's result, so a
// decoder can return it directly.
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

}  // namespace

// Header and size come first, then transparency, buffers, sink.begin and the rows. A failure after
// begin can leave the sink with part of the picture, so the result decides whether its rows count.
bool DecodePng(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
               IoError* error) {
    SpngContext png(0);
    if (!png.ctx) return Fail(error, IoFailure::kNoMemory, "out of memory");
    // Ancillary chunks are kept in memory; cap them.
    spng_set_chunk_limits(png.ctx, 1 << 26, 1 << 26);
    int code = input.file ? spng_set_png_file(png.ctx, input.file)
                          : spng_set_png_buffer(png.ctx, input.data, input.size);
    spng_ihdr ihdr;
    if (code == 0) code = spng_get_ihdr(png.ctx, &ihdr);
    if (code != 0) return SpngFailure(code, error);
    // The size comes from the header, so an oversized picture is refused before a buffer is
    // allocated for it.
    if (!CheckPictureSize(ihdr.width, ihdr.height, options, error)) return false;

    spng_trns trns;
    code = spng_get_trns(png.ctx, &trns);
    // SPNG_ECHUNKAVAIL just means that the file has no tRNS chunk; other codes are real failures.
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
    // Examples: 8-bit gray without alpha decodes as G8, 16-bit gray as RGBA8 of which one channel
    // is kept, a palette without tRNS as RGB8, and a palette with tRNS as RGBA8.
    const int format = plainGray ? SPNG_FMT_G8 : (gray || alpha) ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    PictureInfo info;
    info.width = static_cast<int32_t>(ihdr.width);
    info.height = static_cast<int32_t>(ihdr.height);
    info.channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
    // Bytes per pixel as libspng writes them, which can exceed info.channels: gray with alpha
    // takes 4 here but reaches the sink as 2. The buffers must be sized by this count.
    const size_t decodedChannels = plainGray ? 1 : (gray || alpha) ? 4 : 3;
    const size_t rowBytes = static_cast<size_t>(info.width) * decodedChannels;

    std::vector<uint8_t> row, picture;
    try {
        row.resize(rowBytes);
        if (ihdr.interlace_method != SPNG_INTERLACE_NONE) picture.resize(rowBytes * ihdr.height);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }
    if (!sink.begin(sink.context, info, error)) return false;

    // Squeezes RGBA down to gray, or gray and alpha, in place. Going left to right is sound
    // because writing stays at or behind reading: with alpha, pixel 1 reads bytes 4 and 7 and
    // writes bytes 2 and 3.
    auto emit = [&](int32_t y, uint8_t* pixels) {
        if (gray && !plainGray) {
            for (int32_t x = 0; x < info.width; ++x) {
                pixels[x * info.channels] = pixels[4 * x];
                if (alpha) pixels[x * 2 + 1] = pixels[4 * x + 3];
            }
        }
        sink.row(sink.context, y, pixels);
    };
    // The picture buffer is filled just for interlaced files, so its being non-empty also marks
    // that case.
    if (!picture.empty()) {
        // Interlaced: the passes fill the whole picture first.
        code = spng_decode_image(png.ctx, picture.data(), picture.size(), format, SPNG_DECODE_TRNS);
        if (code != 0) return SpngFailure(code, error);
        for (int32_t y = 0; y < info.height; ++y) emit(y, picture.data() + static_cast<size_t>(y) * rowBytes);
        return true;
    }
    // In progressive mode this call sets the decoder up without writing pixels, hence the null
    // buffer; spng_decode_row then delivers the rows.
    code = spng_decode_image(png.ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (code != 0) return SpngFailure(code, error);
    for (int32_t y = 0; y < info.height; ++y) {
        code = spng_decode_row(png.ctx, row.data(), row.size());
        // libspng returns SPNG_EOI along with the last row, where it means success. On an earlier
        // row it would mean missing data.
        if (code != 0 && !(code == SPNG_EOI && y == info.height - 1)) return SpngFailure(code, error);
        emit(y, row.data());
    }
    return true;
}

namespace {

// The colours of a picture with alpha as one 32-bit value each, in a small
// open-addressing table; stops counting past 256.
struct ColourTable {
    // A power of two, so that wrapping is a mask. With at most 256 colours the table is a quarter
    // full at worst, so a probe in Lookup always meets an empty slot or its key.
    static constexpr uint32_t kSlots = 1024;
    // Left unset: an entry has meaning only where index of the same slot is not negative.
    uint32_t keys[kSlots];
    int16_t index[kSlots];
    // In order of first appearance; the position here is the palette index that Find returns.
    uint32_t colours[256];
    int count = 0;

    // Filling the bytes with 0xFF makes each int16_t -1, the mark of an empty slot.
    ColourTable() { std::memset(index, -1, sizeof index); }

    // The two colours looked up last: most pictures here have two, in
    // strokes side by side.
    uint32_t recentKey[2] = {0, 0};
    // The -1 matters because recentKey starts at 0, which is also the key of clear black. Without
    // it the first such pixel would count as found before it was added.
    int recentIndex[2] = {-1, -1};

    // The colour's palette index, adding it; -1 once there are too many.
    int Find(uint32_t key) {
        // Chosen without a branch: strokes of the two colours alternate
        // too irregularly for a branch to be predicted.
        const bool first = key == recentKey[0], second = key == recentKey[1];
        const int recent = first ? recentIndex[0] : second ? recentIndex[1] : -1;
        if (recent >= 0) return recent;
        const int found = Lookup(key);
        // The newest colour pushes the older of the two out. A -1 is not remembered, so the recent
        // entries refer to real palette indices.
        if (found >= 0) {
            recentKey[1] = recentKey[0];
            recentIndex[1] = recentIndex[0];
            recentKey[0] = key;
            recentIndex[0] = found;
        }
        return found;
    }

    int Lookup(uint32_t key) {
        // The product wraps at 32 bits and its top 10 bits give a slot from 0 to 1023. The shift
        // of 22 goes with kSlots, so the two must change together.
        uint32_t slot = (key * 2654435761u) >> 22;
        for (;;) {
            if (index[slot] < 0) {
                // Reached for a colour not yet in the table, so a full table still finds the 256
                // it holds.
                if (count == 256) return -1;
                keys[slot] = key;
                index[slot] = static_cast<int16_t>(count);
                colours[count] = key;
                return count++;
            }
            if (keys[slot] == key) return index[slot];
            slot = (slot + 1) & (kSlots - 1);
        }
    }
};

// Red sits in the lowest byte and alpha in the highest. Three-channel pixels get alpha 255, so
// pure red is 0xFF0000FF either way. EncodePngFitted takes the palette entries apart in the same
// order.
uint32_t KeyOf(const uint8_t* p, int channels) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
           uint32_t{channels == 4 ? p[3] : uint8_t{255}} << 24;
}

// PNG palettes allow 1, 2, 4 or 8 bits per index, so 3 colours take 2 bits and 17 take 8.
int DepthFor(int colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

// Packs `width` values below 2^depth into PNG's big-endian bit order.
template <int kDepth>
void PackAt(const uint8_t* values, int32_t width, uint8_t* out) {
    // The first pixel goes into the highest bits: at depth 2 the values 1, 2, 3, 0 become
    // 01101100, or 0x6C.
    constexpr int kPerByte = 8 / kDepth;
    int32_t x = 0;
    for (; x + kPerByte <= width; x += kPerByte) {
        unsigned byte = 0;
        for (int k = 0; k < kPerByte; ++k) byte = byte << kDepth | values[x + k];
        *out++ = static_cast<uint8_t>(byte);
    }
    // A last, partly filled byte is shifted up so that its pixels also start at the highest bit.
    // One value 3 left over at depth 2 becomes 3 << 6, or 0xC0, with zero bits as padding.
    if (x < width) {
        unsigned byte = 0;
        int k = 0;
        for (; x < width; ++x, ++k) byte = byte << kDepth | values[x];
        *out = static_cast<uint8_t>(byte << (kDepth * (kPerByte - k)));
    }
}

// Values must be below 2^depth, since a larger one would spill into its neighbour's bits.
void Pack(const uint8_t* values, int32_t width, int depth, uint8_t* out) {
    switch (depth) {
    case 1: PackAt<1>(values, width, out); break;
    case 2: PackAt<2>(values, width, out); break;
    case 4: PackAt<4>(values, width, out); break;
    default: std::memcpy(out, values, static_cast<size_t>(width)); break;
    }
}

}  // namespace

// When fitting is asked for, the source is read twice, once to study levels or colours and once to
// encode, so it must give the same rows both times. Gray with alpha is not fitted and keeps 8 bits
// a channel.
bool EncodePngFitted(const RowSource& source, const EncodeOptions& options,
                     std::vector<uint8_t>* bytes, IoError* error) {
    const PictureInfo& info = source.info;
    const size_t n = static_cast<size_t>(info.channels);
    std::vector<uint8_t> row(static_cast<size_t>(info.width) * n);
    std::vector<uint8_t> values(static_cast<size_t>(info.width));
    std::vector<uint8_t> packed(static_cast<size_t>(info.width) * n);

    // What the picture needs: for gray ones the smallest depth that holds
    // every level exactly, for colour ones a palette when 256 colours do.
    int grayDepth = 8;
    ColourTable* table = nullptr;
    std::unique_ptr<ColourTable> tableOwner;
    bool indexed = false;
    if (options.fitPng && info.channels == 1) {
        bool levels[256] = {false};
        for (int32_t y = 0; y < info.height; ++y) {
            source.row(source.context, y, row.data());
            for (int32_t x = 0; x < info.width; ++x) levels[row[static_cast<size_t>(x)]] = true;
        }
        // The steps are 255, 85 and 17, the gaps between levels at 1, 2 and 4 bits. Levels 0 and
        // 136 fail at 255 and 85 but fit 17, so depth 4 stores 136 as 8. If no step fits, the
        // depth stays 8.
        for (const int depth : {1, 2, 4}) {
            const int step = 255 / ((1 << depth) - 1);
            bool fits = true;
            for (int v = 0; v < 256 && fits; ++v) fits = !levels[v] || v % step == 0;
            if (fits) {
                grayDepth = depth;
                break;
            }
        }
    } else if (options.fitPng && info.channels >= 3) {
        tableOwner.reset(new ColourTable);
        table = tableOwner.get();
        indexed = true;
        // The 257th colour ends the scan at once, and the picture is then written with its full
        // channels.
        for (int32_t y = 0; y < info.height && indexed; ++y) {
            source.row(source.context, y, row.data());
            for (int32_t x = 0; x < info.width; ++x) {
                if (table->Find(KeyOf(&row[static_cast<size_t>(x) * n], info.channels)) < 0) {
                    indexed = false;
                    break;
                }
            }
        }
    }

    SpngContext png(SPNG_CTX_ENCODER);
    if (!png.ctx) return Fail(error, IoFailure::kNoMemory, "out of memory");
    // Makes libspng collect the file in a buffer of its own, fetched at the end with
    // spng_get_png_buffer.
    spng_set_option(png.ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(info.width);
    ihdr.height = static_cast<uint32_t>(info.height);
    int depth = 8;
    if (indexed) {
        depth = DepthFor(table->count);
        ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
        spng_plte plte{};
        spng_trns trns{};
        plte.n_entries = static_cast<uint32_t>(table->count);
        bool translucent = false;
        for (int i = 0; i < table->count; ++i) {
            const uint32_t c = table->colours[i];
            plte.entries[i].red = static_cast<uint8_t>(c);
            plte.entries[i].green = static_cast<uint8_t>(c >> 8);
            plte.entries[i].blue = static_cast<uint8_t>(c >> 16);
            trns.type3_alpha[i] = static_cast<uint8_t>(c >> 24);
            translucent = translucent || (c >> 24) != 255;
        }
        trns.n_type3_entries = static_cast<uint32_t>(table->count);
        ihdr.bit_depth = static_cast<uint8_t>(depth);
        spng_set_ihdr(png.ctx, &ihdr);
        spng_set_plte(png.ctx, &plte);
        // An opaque palette needs no tRNS chunk, and a reader then sees a picture without alpha.
        if (translucent) spng_set_trns(png.ctx, &trns);
    } else {
        // Indexed by the number of channels, 1 to 4; entry 0 is filler.
        static const uint8_t kTypes[] = {0, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                         SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
        ihdr.color_type = kTypes[info.channels];
        depth = info.channels == 1 ? grayDepth : 8;
        ihdr.bit_depth = static_cast<uint8_t>(depth);
        spng_set_ihdr(png.ctx, &ihdr);
    }
    // Fast compression: strokes compress well at any level, and the level
    // costs more time than it saves bytes. Rows of palette indices or of few
    // bits gain nothing from filters.
    spng_set_option(png.ctx, SPNG_IMG_COMPRESSION_LEVEL, 2);
    spng_set_option(png.ctx, SPNG_FILTER_CHOICE,
                    depth < 8 || indexed ? SPNG_DISABLE_FILTERING
                                         : SPNG_FILTER_CHOICE_NONE | SPNG_FILTER_CHOICE_SUB |
                                               SPNG_FILTER_CHOICE_UP);
    // SPNG_FMT_PNG says that the rows come already packed in the file's own layout, as Pack leaves
    // them. FINALIZE has the library close the file after the last row.
    int code = spng_encode_image(png.ctx, nullptr, 0, SPNG_FMT_PNG,
                                 SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    for (int32_t y = 0; code == 0 && y < info.height; ++y) {
        source.row(source.context, y, row.data());
        const uint8_t* out = row.data();
        if (indexed) {
            for (int32_t x = 0; x < info.width; ++x) {
                // The colours were all added in the first pass, so Find changes no index here and
                // returns no -1. The palette has already been set, and a new colour now would be
                // absent from it.
                values[static_cast<size_t>(x)] =
                    static_cast<uint8_t>(table->Find(KeyOf(&row[static_cast<size_t>(x) * n], info.channels)));
            }
            Pack(values.data(), info.width, depth, packed.data());
            out = packed.data();
        } else if (depth < 8) {
            const int step = 255 / ((1 << depth) - 1);
            // The division is exact, as the scan chose a depth whose step divides each level that
            // occurs.
            for (int32_t x = 0; x < info.width; ++x)
                values[static_cast<size_t>(x)] = static_cast<uint8_t>(row[static_cast<size_t>(x)] / step);
            Pack(values.data(), info.width, depth, packed.data());
            out = packed.data();
        }
        // Bits rounded up to whole bytes: 10 pixels at depth 1 take (10 + 7) / 8 = 2 bytes, and 10
        // RGB pixels take 30. A palette row has one value per pixel however many channels the
        // source has.
        const size_t rowBytes = (static_cast<size_t>(info.width) * static_cast<size_t>(depth) *
                                     (indexed || info.channels == 1 ? 1 : n) + 7) / 8;
        code = spng_encode_row(png.ctx, out, rowBytes);
        // SPNG_EOI after the last row is the normal end. Before it, the code stays set and stops
        // the loop as a failure.
        if (code == SPNG_EOI && y == info.height - 1) code = 0;
    }
    if (code != 0) {
        if (code == SPNG_EMEM) return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
        return Fail(error, IoFailure::kCorrupt, std::string("PNG: ") + spng_strerror(code));
    }
    size_t length = 0;
    // The buffer now belongs to this function, which frees it on both ways out, including when the
    // copy below throws.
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

// --- JPEG ----------------------------------------------------------------------------

namespace {

struct JpegErrors {
    // Must stay the first member: libjpeg knows only this part, and the handlers cast its address
    // back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool truncated = false;
    char message[JMSG_LENGTH_MAX] = {0};
};

// libjpeg requires that its error_exit does not return. The text is formatted before the jump,
// while cinfo is still intact. The jump runs no destructors, so the functions that call setjmp
// keep what needs freeing in a struct their caller owns.
void JpegErrorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Replaces the library's printing. Negative levels are warnings, others are trace messages; the
// decoding loop looks at the flag after each row.
void JpegMessage(j_common_ptr cinfo, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    // A file that ends early is "repaired" by the library with gray; it is
    // refused instead. Other warnings (stray bytes) are let pass.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) errors->truncated = true;
}

// Everything that must survive a longjmp lives here, in plain memory.
struct JpegRead {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    uint8_t* row = nullptr;
    uint8_t* cmyk = nullptr;
    // Points at a Picture in DecodeJpeg, whose destructor still runs normally after a jump.
    Picture* rotated = nullptr;
    int orientation = 1;
};

// Returns 1 done, 0 failed (message in `error`).
int DecodeJpegInto(JpegRead* r, const DecodeInput& input, const DecodeOptions& options,
                   const PictureSink& sink, IoError* error) {
    // Returns 0 on the direct call and 1 when JpegErrorExit jumps back. It has to come before the
    // first libjpeg call, since creating the decompressor can fail too.
    if (setjmp(r->errors.jump)) {
        const bool memory = r->errors.manager.msg_code == JERR_OUT_OF_MEMORY;
        Fail(error, memory ? IoFailure::kNoMemory : IoFailure::kCorrupt,
             memory ? std::string("out of memory while decoding the JPEG")
                    : std::string("JPEG: ") + r->errors.message);
        return 0;
    }
    jpeg_create_decompress(&r->cinfo);
    if (input.file) {
        jpeg_stdio_src(&r->cinfo, input.file);
    } else {
        jpeg_mem_src(&r->cinfo, input.data, static_cast<unsigned long>(input.size));
    }
    // Must come before jpeg_read_header, which otherwise drops the APP1 segments that hold Exif
    // data. 0xFFFF covers the longest segment a JPEG can have.
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&r->cinfo, TRUE);
    if (r->errors.truncated) {
        Fail(error, IoFailure::kTruncated, "the JPEG file is truncated");
        return 0;
    }
    if (!CheckPictureSize(r->cinfo.image_width, r->cinfo.image_height, options, error)) return 0;
    int& orientation = r->orientation;
    for (jpeg_saved_marker_ptr m = r->cinfo.marker_list; m; m = m->next) {
        // The six bytes tell Exif from other uses of APP1, and the orientation data starts right
        // after them. The length test keeps memcmp and the subtraction within the segment.
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            orientation = OrientationOfExif(m->data + 6, m->data_length - 6);
    }
    const bool cmyk = r->cinfo.jpeg_color_space == JCS_CMYK || r->cinfo.jpeg_color_space == JCS_YCCK;
    const bool gray = r->cinfo.num_components == 1;
    // libjpeg turns YCCK into CMYK but not into RGB, so both four-colour kinds are asked for as
    // CMYK and the last step is done in the loop below.
    r->cinfo.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&r->cinfo);
    PictureInfo info;
    info.width = static_cast<int32_t>(r->cinfo.output_width);
    info.height = static_cast<int32_t>(r->cinfo.output_height);
    info.channels = gray ? 1 : 3;
    const size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
    // Plain calloc, not a vector, because a jump would skip the vector's destructor; DecodeJpeg
    // frees both buffers whatever happened.
    r->row = static_cast<uint8_t*>(std::calloc(rowBytes ? rowBytes : 1, 1));
    if (cmyk) r->cmyk = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(info.width) * 4, 1));
    if (!r->row || (cmyk && !r->cmyk)) {
        Fail(error, IoFailure::kNoMemory, "out of memory while decoding the JPEG");
        return 0;
    }
    PictureSink target = sink;
    // A turned picture cannot be passed on row by row, so its rows are collected in rotated first
    // and DecodeJpeg emits them. With orientation 1 they go straight to the caller's sink.
    if (orientation != 1) target = CollectingSink(r->rotated);
    if (!target.begin(target.context, info, error)) return 0;
    while (r->cinfo.output_scanline < r->cinfo.output_height) {
        // Taken before the read, which advances output_scanline.
        const int32_t y = static_cast<int32_t>(r->cinfo.output_scanline);
        JSAMPROW rows[1] = {cmyk ? r->cmyk : r->row};
        if (jpeg_read_scanlines(&r->cinfo, rows, 1) != 1 || r->errors.truncated) break;
        if (cmyk) {
            // Adobe's inverted CMYK, as almost every CMYK JPEG holds it.
            for (int32_t x = 0; x < info.width; ++x) {
                const uint8_t* p = r->cmyk + 4 * x;
                // In inverted CMYK 255 means no ink, so colour and black multiply: 200 with black
                // at 128 gives 200 * 128 / 255 = 100, and black at 0 gives 0.
                for (int i = 0; i < 3; ++i) r->row[3 * x + i] = static_cast<uint8_t>(p[i] * p[3] / 255);
            }
        }
        target.row(target.context, y, r->row);
    }
    // Also catches a loop that broke off early. jpeg_finish_decompress may be called only after
    // the last row has been read.
    if (r->errors.truncated || r->cinfo.output_scanline < r->cinfo.output_height) {
        Fail(error, IoFailure::kTruncated, "the JPEG file is truncated");
        return 0;
    }
    jpeg_finish_decompress(&r->cinfo);
    return 1;
}

}  // namespace

// Owns what DecodeJpegInto uses and frees it in one place for success, failure and jump alike. The
// state is on the heap because local variables changed after setjmp have no reliable value after a
// longjmp.
bool DecodeJpeg(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                IoError* error) {
    JpegRead* r = new (std::nothrow) JpegRead;
    if (!r) return Fail(error, IoFailure::kNoMemory, "out of memory");
    Picture rotated;
    r->rotated = &rotated;
    // The error manager must be in place before jpeg_create_decompress, which already reports
    // through it.
    r->cinfo.err = jpeg_std_error(&r->errors.manager);
    r->errors.manager.error_exit = JpegErrorExit;
    r->errors.manager.emit_message = JpegMessage;
    const int done = DecodeJpegInto(r, input, options, sink, error);
    // Copied out because r is deleted before the orientation is needed.
    const int orientation = r->orientation;
    jpeg_destroy_decompress(&r->cinfo);
    std::free(r->row);
    std::free(r->cmyk);
    delete r;
    if (!done) return false;
    // Width 0 means nothing was collected: the rows have already gone to the sink.
    if (rotated.width == 0) return true;
    return EmitOriented(rotated, orientation, sink, error);
}

namespace {

struct JpegWrite {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    // Allocated by libjpeg through jpeg_mem_dest and replaced as the output grows. The pointer and
    // length are final only after jpeg_finish_compress, and freeing the buffer is left to
    // EncodeJpeg.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    uint8_t* row = nullptr;
    uint8_t* out = nullptr;
};

int EncodeJpegInto(JpegWrite* w, const RowSource& source, int quality, IoError* error) {
    if (setjmp(w->errors.jump)) {
        const bool memory = w->errors.manager.msg_code == JERR_OUT_OF_MEMORY;
        Fail(error, memory ? IoFailure::kNoMemory : IoFailure::kCorrupt,
             memory ? std::string("out of memory while encoding the JPEG")
                    : std::string("JPEG: ") + w->errors.message);
        return 0;
    }
    jpeg_create_compress(&w->cinfo);
    jpeg_mem_dest(&w->cinfo, &w->buffer, &w->length);
    const PictureInfo& info = source.info;
    const bool gray = info.channels <= 2;
    w->cinfo.image_width = static_cast<JDIMENSION>(info.width);
    w->cinfo.image_height = static_cast<JDIMENSION>(info.height);
    w->cinfo.input_components = gray ? 1 : 3;
    w->cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space set beforehand, as the defaults depend on it, and would overwrite a
    // quality set earlier. So the order is colour space, defaults, quality.
    jpeg_set_defaults(&w->cinfo);
    jpeg_set_quality(&w->cinfo, quality, TRUE);
    const size_t n = static_cast<size_t>(info.channels);
    w->row = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(info.width) * n));
    w->out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(info.width) * 3));
    if (!w->row || !w->out) {
        Fail(error, IoFailure::kNoMemory, "out of memory while encoding the JPEG");
        return 0;
    }
    jpeg_start_compress(&w->cinfo, TRUE);
    const size_t keep = gray ? 1 : 3;  // JPEG has no alpha: it is left out
    for (int32_t y = 0; y < info.height; ++y) {
        source.row(source.context, y, w->row);
        // Drops alpha by copying with two strides: for RGBA, pixel 2 moves from byte 8 of row to
        // byte 6 of out. Gray with alpha goes from 2 bytes to 1.
        for (int32_t x = 0; x < info.width; ++x)
            std::memcpy(w->out + static_cast<size_t>(x) * keep, w->row + static_cast<size_t>(x) * n, keep);
        JSAMPROW rows[1] = {w->out};
        jpeg_write_scanlines(&w->cinfo, rows, 1);
    }
    jpeg_finish_compress(&w->cinfo);
    return 1;
}

}  // namespace

bool EncodeJpeg(const RowSource& source, const EncodeOptions& options, std::vector<uint8_t>* bytes,
                IoError* error) {
    JpegWrite* w = new (std::nothrow) JpegWrite;
    if (!w) return Fail(error, IoFailure::kNoMemory, "out of memory");
    w->cinfo.err = jpeg_std_error(&w->errors.manager);
    w->errors.manager.error_exit = JpegErrorExit;
    w->errors.manager.emit_message = JpegMessage;
    // Zero and negative values both select 90; EncodeWebp reads a negative quality differently.
    const int quality = options.quality > 0 ? options.quality : 90;
    int done = EncodeJpegInto(w, source, quality, error);
    if (done) {
        // Caught here, not passed on, so that the clean-up below still runs.
        try {
            bytes->assign(w->buffer, w->buffer + w->length);
        } catch (const std::bad_alloc&) {
            done = Fail(error, IoFailure::kNoMemory, "out of memory while encoding the JPEG");
        }
    }
    jpeg_destroy_compress(&w->cinfo);
    // jpeg_destroy_compress does not release the output buffer, so it is freed separately; free
    // accepts null if it was never allocated.
    std::free(w->buffer);
    std::free(w->row);
    std::free(w->out);
    delete w;
    return done != 0;
}

// --- WebP ----------------------------------------------------------------------------

bool DecodeWebp(const uint8_t* data, size_t size, const DecodeOptions& options,
                const PictureSink& sink, IoError* error) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return Fail(error, IoFailure::kCorrupt, "WebP: library mismatch");
    // Reads just the header, so size and animation are judged before the picture is allocated.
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
    try {
        picture.pixels.assign(stride * static_cast<size_t>(picture.height), 0);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }
    // The layout must match picture.channels, as stride and size below were worked out from it.
    config.output.colorspace = config.input.has_alpha ? MODE_RGBA : MODE_RGB;
    // The library then writes straight into picture.pixels and does not own the memory, so
    // WebPFreeDecBuffer leaves it alone. The vector must not be resized in between.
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
    // The sink hears of the picture only once it has decoded in full; orientation 1 passes it on
    // unturned.
    return EmitOriented(picture, 1, sink, error);
}

// WebP's simple encoders take a whole picture in RGB or RGBA, so the rows are gathered first and
// gray is spread over three channels. Gray 90 with alpha 128 becomes 90, 90, 90, 128.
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
            if (info.channels <= 2) {
                out[0] = out[1] = out[2] = p[0];
            } else {
                std::memcpy(out, p, 3);
            }
            // Alpha is the last channel in both the two- and four-channel layouts.
            if (alpha) out[3] = p[n - 1];
        }
    }
    uint8_t* output = nullptr;
    const int stride = static_cast<int>(static_cast<size_t>(info.width) * outChannels);
    size_t length;
    // A negative quality asks for lossless; 0 and above is a lossy quality.
    if (options.quality < 0) {
        length = alpha ? WebPEncodeLosslessRGBA(pixels.data(), info.width, info.height, stride, &output)
                       : WebPEncodeLosslessRGB(pixels.data(), info.width, info.height, stride, &output);
    } else {
        const float q = static_cast<float>(options.quality);
        length = alpha ? WebPEncodeRGBA(pixels.data(), info.width, info.height, stride, q, &output)
                       : WebPEncodeRGB(pixels.data(), info.width, info.height, stride, q, &output);
    }
    // The encoders report failure as length 0 without a reason, which is why the message names two
    // causes. output starts as null, which WebPFree accepts.
    if (length == 0 || !output) {
        WebPFree(output);
        return Fail(error, IoFailure::kCorrupt,
                    "cannot encode the picture as WebP (at most 16383 pixels a side, or out of memory)");
    }
    try {
        bytes->assign(output, output + length);
    } catch (const std::bad_alloc&) {
        WebPFree(output);
        throw;
    }
    WebPFree(output);
    return true;
}

// --- TIFF ----------------------------------------------------------------------------

namespace {

// A TIFF file in memory: read from `data`, or written into `bytes`.
struct TiffStream {
    const uint8_t* data = nullptr;
    // Also selects the mode: null means reading from data, and TiffWrite then refuses.
    std::vector<uint8_t>* bytes = nullptr;
    uint64_t size = 0;
    // May lie beyond size after a seek; TiffRead then returns 0, and TiffWrite fills the gap with
    // zeros.
    uint64_t at = 0;
};

// Works in write mode too, where it reads back what has been written so far. Near the end it
// returns fewer bytes than asked for, which libtiff takes as a short read.
tmsize_t TiffRead(thandle_t h, void* buffer, tmsize_t length) {
    auto* s = static_cast<TiffStream*>(h);
    const uint8_t* base = s->bytes ? s->bytes->data() : s->data;
    if (length < 0 || s->at >= s->size) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(length), s->size - s->at);
    std::memcpy(buffer, base + s->at, static_cast<size_t>(n));
    s->at += n;
    return static_cast<tmsize_t>(n);
}

// Writes at the current position, which can be in the middle: libtiff goes back to fill in
// offsets. Lack of memory becomes -1, because an exception must not pass through the C library.
tmsize_t TiffWrite(thandle_t h, void* buffer, tmsize_t length) {
    auto* s = static_cast<TiffStream*>(h);
    if (!s->bytes || length < 0) return -1;
    const uint64_t end = s->at + static_cast<uint64_t>(length);
    try {
        if (end > s->bytes->size()) s->bytes->resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(s->bytes->data() + s->at, buffer, static_cast<size_t>(length));
    s->at = end;
    s->size = std::max<uint64_t>(s->size, end);
    return length;
}

toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffStream*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->at;
    if (whence == SEEK_END) base = s->size;
    const uint64_t to = base + offset;
    // toff_t is unsigned, so a sum below base has wrapped around. The seek is then refused and the
    // position stays unchanged.
    if (to < base) return static_cast<toff_t>(-1);
    s->at = to;
    return to;
}

// Nothing to close: the stream belongs to the caller and must outlive the TIFF handle.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffStream*>(h)->size; }
// 0 says the data cannot be mapped, so libtiff goes through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenTiff(TiffStream* stream, const char* mode) {
    // libtiff prints its errors and warnings; the failure is reported here.
    static const bool quiet = [] {
        // The handlers are global to the process, so setting them once, on the first call, is
        // enough.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    return TIFFClientOpen("picture", mode, stream, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                          TiffMap, TiffUnmap);
}

}  // namespace

bool DecodeTiff(const uint8_t* data, size_t size, const DecodeOptions& options,
                const PictureSink& sink, IoError* error) {
    TiffStream stream;
    stream.data = data;
    stream.size = size;
    // The "m" turns memory mapping off.
    TIFF* tiff = OpenTiff(&stream, "rm");
    if (!tiff) return Fail(error, IoFailure::kCorrupt, "the TIFF header cannot be read (or it is truncated)");
    // These stay 0 when the file lacks the tags, and CheckPictureSize then judges 0 by 0. The
    // handle has no owner object, so each return before the closing call has to close it itself.
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, photometric = PHOTOMETRIC_RGB, extra = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    if (!CheckPictureSize(width, height, options, error)) {
        TIFFClose(tiff);
        return false;
    }
    // One sample must remain once the extra ones are taken off: 2 samples with 1 extra is gray
    // with alpha.
    const bool gray = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                      samples - extra == 1;
    const bool alpha = extra > 0;
    Picture picture;
    std::vector<uint32_t> raster;
    try {
        raster.assign(static_cast<size_t>(width) * height, 0);
        picture.width = static_cast<int32_t>(width);
        picture.height = static_cast<int32_t>(height);
        picture.channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
        picture.pixels.assign(raster.size() * static_cast<size_t>(picture.channels), 0);
    } catch (const std::bad_alloc&) {
        TIFFClose(tiff);
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }
    uint16_t bits = 8, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    // The direct path needs rows that match the picture byte for byte. White-is-zero gray would
    // come out inverted, and colours already multiplied by alpha would come out too dark, so both
    // go to the RGBA reader.
    if (bits == 8 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff) &&
        orientation == ORIENTATION_TOPLEFT && samples == picture.channels &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB) &&
        (!alpha || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        // 8-bit gray or RGB, with or without plain alpha, top row first: the
        // scanlines are the picture's rows as they are.
        raster = std::vector<uint32_t>();
        const size_t rowBytes = static_cast<size_t>(width) * samples;
        // TIFFReadScanline writes as many bytes as the library works out for a row. A larger count
        // than rowBytes would run past the end of pixels on the last row.
        if (static_cast<size_t>(TIFFScanlineSize(tiff)) != rowBytes) {
            TIFFClose(tiff);
            return Fail(error, IoFailure::kCorrupt, "the TIFF rows have an unexpected size");
        }
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff, picture.pixels.data() + y * rowBytes, y, 0) != 1) {
                TIFFClose(tiff);
                return Fail(error, IoFailure::kCorrupt, "the TIFF data cannot be decoded (or it is truncated)");
            }
        }
        TIFFClose(tiff);
        return EmitOriented(picture, 1, sink, error);
    }
    // Anything else (other depths, palettes, CMYK, YCbCr, tiles, other
    // orientations) through the library's RGBA reader.
    const int read = TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 1);
    // Closed before the result is looked at, so that one call serves success and failure.
    TIFFClose(tiff);
    if (!read) return Fail(error, IoFailure::kCorrupt, "the TIFF data cannot be decoded (or it is truncated)");
    uint8_t* out = picture.pixels.data();
    // Each raster value packs one RGBA pixel, top row first as requested. For gray the three
    // colours are equal, so red alone is taken.
    for (const uint32_t p : raster) {
        if (gray) {
            *out++ = static_cast<uint8_t>(TIFFGetR(p));
        } else {
            *out++ = static_cast<uint8_t>(TIFFGetR(p));
            *out++ = static_cast<uint8_t>(TIFFGetG(p));
            *out++ = static_cast<uint8_t>(TIFFGetB(p));
        }
        if (alpha) *out++ = static_cast<uint8_t>(TIFFGetA(p));
    }
    // Frees four bytes per pixel before the picture is passed on.
    raster = std::vector<uint32_t>();
    return EmitOriented(picture, 1, sink, error);
}

bool EncodeTiff(const RowSource& source, const EncodeOptions&, std::vector<uint8_t>* bytes,
                IoError* error) {
    const PictureInfo& info = source.info;
    TiffStream stream;
    // The file grows directly in the caller's vector, which must come in empty: TiffWrite starts
    // at 0 and does not shrink it, so longer old contents would remain behind the new file. After
    // a failure it may hold part of a file.
    stream.bytes = bytes;
    TIFF* tiff = OpenTiff(&stream, "w");
    if (!tiff) return Fail(error, IoFailure::kNoMemory, "cannot start a TIFF file");
    const bool gray = info.channels <= 2;
    const bool alpha = info.channels == 2 || info.channels == 4;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(info.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(info.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, info.channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 2);
    if (alpha) {
        // Unassociated means that the colours are not multiplied by alpha, the same kind
        // DecodeTiff reads directly.
        const uint16_t types[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    // Set last, since the default strip size is worked out from the width, depth and samples given
    // above.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<uint8_t> row(static_cast<size_t>(info.width) * static_cast<size_t>(info.channels));
    bool ok = true;
    for (int32_t y = 0; ok && y < info.height; ++y) {
        source.row(source.context, y, row.data());
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    // The directory call stands first so that it runs even after a failed row, while ok keeps the
    // earlier failure.
    ok = TIFFWriteDirectory(tiff) == 1 && ok;
    // Closing flushes what is left and frees the handle, so bytes is complete only after it.
    TIFFClose(tiff);
    if (!ok) return Fail(error, IoFailure::kCorrupt, "cannot encode the picture as TIFF");
    return true;
}

// --- GIF -----------------------------------------------------------------------------

namespace {

struct GifInput {
    const uint8_t* data;
    size_t size;
    // Stays at or below size, so the subtraction in GifRead cannot wrap.
    size_t at;
};

int GifRead(GifFileType* gif, GifByteType* buffer, int length) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    if (length <= 0) return 0;
    const size_t n = std::min(static_cast<size_t>(length), in->size - in->at);
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

// Gives giflib's codes the same kinds as SpngFailure. GifErrorString can return null for a code it
// does not know, hence the fallback text.
bool GifFailure(int code, IoError* error) {
    switch (code) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
    case D_GIF_ERR_NO_SCRN_DSCR:  // what a failed read of the header gives
    case D_GIF_ERR_NO_IMAG_DSCR: return Fail(error, IoFailure::kTruncated, "the GIF file is truncated");
    case D_GIF_ERR_NOT_ENOUGH_MEM: return Fail(error, IoFailure::kNoMemory, "out of memory while decoding the GIF");
    default: {
        const char* text = GifErrorString(code);
        return Fail(error, IoFailure::kCorrupt, std::string("GIF: ") + (text ? text : "cannot decode"));
    }
    }
}

}  // namespace

// Walks the records up to the first image, decodes that one and returns, so later frames are not
// read. The result has the size of the image, not of the screen around it.
bool DecodeGif(const uint8_t* data, size_t size, const DecodeOptions& options,
               const PictureSink& sink, IoError* error) {
    GifInput input{data, size, 0};
    int code = 0;
    GifFileType* gif = DGifOpen(&input, GifRead, &code);
    if (!gif) return GifFailure(code, error);
    // Closes the file on each return below. It is declared after input, so it is destroyed while
    // input still exists.
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int ignored;
            DGifCloseFile(gif, &ignored);
        }
    } closer{gif};
    if (!CheckPictureSize(gif->SWidth, gif->SHeight, options, error)) return false;
    // No pixel index equals -1, so it stands for no transparent colour.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifFailure(gif->Error, error);
        if (type == TERMINATE_RECORD_TYPE) return Fail(error, IoFailure::kCorrupt, "the GIF file holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int label = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &label, &block) == GIF_ERROR) return GifFailure(gif->Error, error);
            // A graphics control block holds its length, flags, two bytes of delay and the
            // transparent index. Bit 0 of the flags says that the index counts, and the length
            // test makes sure block[4] is there.
            if (label == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1))
                transparent = block[4];
            // An extension's blocks must be read through to the end, where block becomes null,
            // before the next record can be read.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifFailure(gif->Error, error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return GifFailure(gif->Error, error);
        const int32_t width = gif->Image.Width, height = gif->Image.Height;
        if (!CheckPictureSize(width, height, options, error)) return false;
        // An image's own colour table takes precedence over the shared one. With neither, colours
        // is 0, so no index reaches map and the pixels stay black.
        const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        const int colours = map ? map->ColorCount : 0;
        Picture picture;
        std::vector<GifByteType> line;
        try {
            picture.width = width;
            picture.height = height;
            picture.channels = transparent >= 0 ? 4 : 3;
            picture.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) *
                                      static_cast<size_t>(picture.channels), 0);
            line.assign(static_cast<size_t>(width), 0);
        } catch (const std::bad_alloc&) {
            return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
        }
        // Interlaced pictures come in four passes of rows.
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = gif->Image.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            // For height 10 the passes fill rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7
            // and 9. A pass that starts at or below the bottom edge has no rows.
            const int start = passes == 1 ? 0 : kStart[pass], step = passes == 1 ? 1 : kStep[pass];
            for (int32_t y = start; y < height; y += step) {
                // Lines come in stored order, so one is read per row visited; y alone decides
                // where it lands.
                if (DGifGetLine(gif, line.data(), width) == GIF_ERROR) return GifFailure(gif->Error, error);
                uint8_t* out = &picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) *
                                               static_cast<size_t>(picture.channels)];
                for (int32_t x = 0; x < width; ++x, out += picture.channels) {
                    const int i = line[static_cast<size_t>(x)];
                    // An index past the colour table is black; a transparent
                    // pixel is black and clear, as stb_image makes it.
                    if (i < colours && i != transparent) {
                        out[0] = map->Colors[i].Red;
                        out[1] = map->Colors[i].Green;
                        out[2] = map->Colors[i].Blue;
                    }
                    // Pixels were set to 0 beforehand, so the colours skipped above are already
                    // black and alpha is all that remains to be written.
                    if (picture.channels == 4) out[3] = i == transparent ? 0 : 255;
                }
            }
        }
        return EmitOriented(picture, 1, sink, error);
    }
}
