// The native build's picture libraries: libspng (PNG), zlib (indexed PNG's
// compression, in bands on threads), libjpeg-turbo (JPEG), libwebp, libtiff and giflib. PNG
// and JPEG are decoded row by row straight into the caller's sink and PNG is
// encoded row by row from its source (indexed PNG from rows of at most a
// byte a pixel), so that a picture is never held whole in memory on their
// way.
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include "tools/scrivelle/codecs.h"

namespace {

// --- PNG ----------------------------------------------------------------------------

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

// Reads what follows the image: the chunk CRCs not yet checked, the last
// image data chunk's among them, must hold. A file that ends there, even
// without its end chunk, keeps its picture, as the rows are all there.
bool ImageEnd(spng_ctx* ctx, IoError* error) {
    const int code = spng_decode_chunks(ctx);
    if (code == 0 || code == SPNG_IO_EOF) return true;
    return SpngFailure(code, error);
}

}  // namespace

bool DecodePng(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
               IoError* error) {
    // The zlib stream's own checksum is not computed: every chunk's CRC is
    // checked instead (the last image data chunk's by ImageEnd), so damaged
    // data is refused all the same, and a stream that ends early still fails
    // as truncated.
    SpngContext png(SPNG_CTX_IGNORE_ADLER32);
    if (!png.ctx) return Fail(error, IoFailure::kNoMemory, "out of memory");
    // Ancillary chunks are kept in memory; cap them.
    spng_set_chunk_limits(png.ctx, 1 << 26, 1 << 26);
    int code = input.file ? spng_set_png_file(png.ctx, input.file)
                          : spng_set_png_buffer(png.ctx, input.data, input.size);
    spng_ihdr ihdr;
    if (code == 0) code = spng_get_ihdr(png.ctx, &ihdr);
    if (code != 0) return SpngFailure(code, error);
    if (!CheckPictureSize(ihdr.width, ihdr.height, options, error)) return false;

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
        if (code != 0) return SpngFailure(code, error);
        for (int32_t y = 0; y < info.height; ++y) emit(y, picture.data() + static_cast<size_t>(y) * rowBytes);
        return ImageEnd(png.ctx, error);
    }
    code = spng_decode_image(png.ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (code != 0) return SpngFailure(code, error);
    // Rows decoded as the sink keeps them go straight to where it keeps them.
    const bool straight = sink.rowAt && decodedChannels == static_cast<size_t>(info.channels);
    for (int32_t y = 0; y < info.height; ++y) {
        uint8_t* to = straight ? sink.rowAt(sink.context, y) : nullptr;
        if (!to) to = row.data();
        code = spng_decode_row(png.ctx, to, row.size());
        if (code != 0 && !(code == SPNG_EOI && y == info.height - 1)) return SpngFailure(code, error);
        emit(y, to);
    }
    return ImageEnd(png.ctx, error);
}

namespace {

// The colours of a picture with alpha as one 32-bit value each, in a small
// open-addressing table, numbered in the order they are added; stops adding
// past 256.
struct ColourTable {
    static constexpr uint32_t kSlots = 1024;
    uint32_t keys[kSlots];
    int16_t index[kSlots];
    uint32_t colours[256];
    int count = 0;

    ColourTable() { std::memset(index, -1, sizeof index); }

    // The colour's number, adding it; -1 once there are too many.
    int Lookup(uint32_t key) {
        uint32_t slot = (key * 2654435761u) >> 22;
        for (;;) {
            if (index[slot] < 0) {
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

uint32_t KeyOf(const uint8_t* p, int channels) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
           uint32_t{channels == 4 ? p[3] : uint8_t{255}} << 24;
}

// Numbers the pixels of a row of `channels` (3 or 4) bytes a pixel into
// `values` by `table`, adding new colours. The two colours met last are
// kept at hand: most pictures here have two, in strokes side by side, so
// the table is rarely asked. Which of the two a pixel is gets chosen
// without a branch, as strokes of two colours alternate too irregularly for
// one to be predicted. False once the table is full and a colour is not in
// it; `values` is then only partly written.
template <int kChannels>
bool NumberRow(const uint8_t* row, int32_t width, ColourTable* table, uint32_t recent[2],
               int recentIndex[2], uint8_t* values) {
    uint32_t keyA = recent[0], keyB = recent[1];
    int indexA = recentIndex[0], indexB = recentIndex[1];
    for (int32_t x = 0; x < width; ++x, row += kChannels) {
        const uint32_t key = KeyOf(row, kChannels);
        // Neither of the two exactly when the product of both differences
        // (taken whole, in 64 bits) is not 0: one test, which a compiler
        // does not split into two branches as it does `!=` and `&&`.
        if (__builtin_expect(uint64_t{key ^ keyA} * (key ^ keyB) != 0, 0)) {
            const int found = table->Lookup(key);
            if (found < 0) return false;
            keyB = keyA;
            indexB = indexA;
            keyA = key;
            indexA = found;
            values[x] = static_cast<uint8_t>(found);
            continue;
        }
        values[x] = static_cast<uint8_t>(key == keyA ? indexA : indexB);
    }
    recent[0] = keyA;
    recent[1] = keyB;
    recentIndex[0] = indexA;
    recentIndex[1] = indexB;
    return true;
}

bool NumberRowOf(const uint8_t* row, int channels, int32_t width, ColourTable* table,
                 uint32_t recent[2], int recentIndex[2], uint8_t* values) {
    return channels == 4 ? NumberRow<4>(row, width, table, recent, recentIndex, values)
                         : NumberRow<3>(row, width, table, recent, recentIndex, values);
}

int DepthFor(int colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

// Packs `width` values below 2^depth into PNG's big-endian bit order.
template <int kDepth>
void PackAt(const uint8_t* values, int32_t width, uint8_t* out) {
    constexpr int kPerByte = 8 / kDepth;
    int32_t x = 0;
    for (; x + kPerByte <= width; x += kPerByte) {
        unsigned byte = 0;
        for (int k = 0; k < kPerByte; ++k) byte = byte << kDepth | values[x + k];
        *out++ = static_cast<uint8_t>(byte);
    }
    if (x < width) {
        unsigned byte = 0;
        int k = 0;
        for (; x < width; ++x, ++k) byte = byte << kDepth | values[x];
        *out = static_cast<uint8_t>(byte << (kDepth * (kPerByte - k)));
    }
}

void Pack(const uint8_t* values, int32_t width, int depth, uint8_t* out) {
    switch (depth) {
    case 1: PackAt<1>(values, width, out); break;
    case 2: PackAt<2>(values, width, out); break;
    case 4: PackAt<4>(values, width, out); break;
    default: std::memcpy(out, values, static_cast<size_t>(width)); break;
    }
}

// Row y of `source`: straight from where the source keeps it when it can,
// else through `buffer` (a row's bytes).
const uint8_t* SourceRow(const RowSource& source, int32_t y, uint8_t* buffer) {
    if (source.direct) {
        if (const uint8_t* row = source.direct(source.context, y)) return row;
    }
    source.row(source.context, y, buffer);
    return buffer;
}

// How many threads share the passes over a picture of `pixels`: one for
// small pictures, for which starting a thread costs more than it saves, up
// to eight (the passes are bound by memory, so more gain little).
int PassThreads(uint64_t pixels) {
    if (pixels < (uint64_t{1} << 20)) return 1;
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::min<unsigned>(cores ? cores : 1, 8));
}

// Runs work(k) for k = 0 to count - 1, one thread each (the caller's for
// 0). Threads that cannot be started leave their share to the caller.
template <class Work>
void OnThreads(int count, Work work) {
    std::vector<std::thread> threads;
    std::vector<int> left;
    threads.reserve(static_cast<size_t>(count));
    left.reserve(static_cast<size_t>(count));
    for (int k = 1; k < count; ++k) {
        try {
            threads.emplace_back(work, k);
        } catch (const std::system_error&) {
            left.push_back(k);
        }
    }
    work(0);
    for (const int k : left) work(k);
    for (std::thread& thread : threads) thread.join();
}

// Runs work(band, first, end) for `bands` bands of the rows 0 to height - 1,
// one thread each.
template <class Work>
void ForEachBand(int bands, int32_t height, Work work) {
    auto first = [&](int band) { return static_cast<int32_t>(int64_t{height} * band / bands); };
    OnThreads(bands, [&](int band) { work(band, first(band), first(band + 1)); });
}

// The palette of a colour picture of at most 256 colours, numbered in the
// order the colours first appear, rows top to bottom; false for more.
// Each band of rows gathers its own colours in their order; the bands'
// lists joined in row order give every colour where it first appears, so
// the palette is the same however the rows were shared out.
bool FindPalette(const RowSource& source, ColourTable* palette) {
    const PictureInfo& info = source.info;
    const int bands = PassThreads(static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height));
    std::vector<std::unique_ptr<ColourTable>> found(static_cast<size_t>(bands));
    for (auto& table : found) table.reset(new ColourTable);
    std::vector<char> fits(static_cast<size_t>(bands), 0);
    const size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
    ForEachBand(bands, info.height, [&](int band, int32_t first, int32_t end) {
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[rowBytes]);
        std::unique_ptr<uint8_t[]> values(new (std::nothrow) uint8_t[static_cast<size_t>(info.width)]);
        if (!buffer || !values) return;
        ColourTable* table = found[static_cast<size_t>(band)].get();
        uint32_t recent[2] = {0, 0};
        int recentIndex[2] = {0, 0};
        if (first < end) {
            // The first pixel's colour is both colours at hand, so that
            // neither stands for a colour the band has not met.
            const uint8_t* row = SourceRow(source, first, buffer.get());
            recent[0] = recent[1] = KeyOf(row, info.channels);
            recentIndex[0] = recentIndex[1] = table->Lookup(recent[0]);
        }
        for (int32_t y = first; y < end; ++y) {
            if (!NumberRowOf(SourceRow(source, y, buffer.get()), info.channels, info.width, table, recent,
                             recentIndex, values.get()))
                return;
        }
        fits[static_cast<size_t>(band)] = 1;
    });
    for (int band = 0; band < bands; ++band) {
        if (!fits[static_cast<size_t>(band)]) return false;
        const ColourTable& table = *found[static_cast<size_t>(band)];
        for (int i = 0; i < table.count; ++i)
            if (palette->Lookup(table.colours[i]) < 0) return false;
    }
    return true;
}

void Put32Big(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

// Appends a PNG chunk: its length, type, data and CRC.
void PutChunk(std::vector<uint8_t>* out, const char type[4], const uint8_t* data, size_t size) {
    const size_t at = out->size();
    out->resize(at + 12 + size);
    uint8_t* chunk = out->data() + at;
    Put32Big(chunk, static_cast<uint32_t>(size));
    std::memcpy(chunk + 4, type, 4);
    if (size) std::memcpy(chunk + 8, data, size);
    Put32Big(chunk + 8 + size, static_cast<uint32_t>(crc32_z(0, chunk + 4, size + 4)));
}

// An indexed PNG's rows are made and compressed in bands of about this many
// bytes. The bands are cut by the picture alone, never by the number of
// threads, so that the file's bytes are the same on any machine.
constexpr size_t kBandBytes = size_t{64} << 10;

// Compresses `size` bytes as one piece of a raw deflate stream: pieces end
// on a byte boundary (a sync flush), the last one with the stream's final
// block, so that pieces compressed apart join into one stream. Packed rows
// of 1, 2 or 4 bits a pixel repeat in runs, not in longer matches: zlib's
// run-length strategy finds those at a fraction of the cost of a full
// match search, and makes them smaller than level 1 does. Rows of a byte a
// pixel get level 1's full search.
bool DeflatePiece(const uint8_t* data, size_t size, bool last, bool packed, std::vector<uint8_t>* out) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, packed ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // zlib counts in 32 bits: input and output go through in steps of at
    // most 1 GiB.
    constexpr size_t kStep = size_t{1} << 30;
    bool ok = true;
    try {
        out->resize(std::min<size_t>(deflateBound(&z, size) + 16, kStep));
        size_t in = 0, written = 0;
        for (int code = Z_OK; ok && code != Z_STREAM_END;) {
            if (z.avail_in == 0 && in < size) {
                z.next_in = const_cast<uint8_t*>(data + in);
                z.avail_in = static_cast<uInt>(std::min(size - in, kStep));
                in += z.avail_in;
            }
            if (written == out->size()) out->resize(out->size() + std::min(out->size(), kStep));
            z.next_out = out->data() + written;
            z.avail_out = static_cast<uInt>(std::min(out->size() - written, kStep));
            const uInt room = z.avail_out;
            const int flush = in < size ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
            code = deflate(&z, flush);
            written += room - z.avail_out;
            ok = code == Z_OK || code == Z_STREAM_END || code == Z_BUF_ERROR;
            // A sync flush is complete once it leaves output room unused.
            if (flush == Z_SYNC_FLUSH && z.avail_out > 0) break;
        }
        out->resize(written);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    deflateEnd(&z);
    return ok;
}

// An indexed PNG of `palette`'s colours at the smallest bit depth that
// numbers them. The rows of palette numbers, packed, each after its filter
// byte (none: such rows gain nothing from filters), are made and compressed
// band by band on several threads, the bands joined into one zlib stream
// whose checksum is put together from theirs; PNG's chunks around it are
// plain.
bool EncodeIndexedPng(const RowSource& source, const ColourTable& palette, std::vector<uint8_t>* bytes,
                      IoError* error) {
    const PictureInfo& info = source.info;
    const int depth = DepthFor(palette.count);
    const size_t packedBytes = (static_cast<size_t>(info.width) * static_cast<size_t>(depth) + 7) / 8;
    const size_t lineBytes = 1 + packedBytes;
    const size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
    if (lineBytes > SIZE_MAX / static_cast<size_t>(info.height))
        return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
    const int32_t bandRows = static_cast<int32_t>(std::max<size_t>(1, kBandBytes / lineBytes));
    const int32_t bands = static_cast<int32_t>((int64_t{info.height} + bandRows - 1) / bandRows);
    const size_t rawBytes = lineBytes * static_cast<size_t>(info.height);
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[rawBytes]);
    if (!raw) return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");

    struct Band {
        std::vector<uint8_t> deflated;
        uLong adler = 1;
        size_t rawBytes = 0;
        bool done = false;
    };
    std::vector<Band> pieces(static_cast<size_t>(bands));
    std::atomic<int32_t> next{0};
    const int threads = std::min(
        PassThreads(static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height)), bands);
    // Each thread takes the next band not yet taken until none is left.
    OnThreads(threads, [&](int) {
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[rowBytes]);
        std::unique_ptr<uint8_t[]> values(new (std::nothrow) uint8_t[static_cast<size_t>(info.width)]);
        std::unique_ptr<ColourTable> table(new (std::nothrow) ColourTable(palette));
        if (!buffer || !values || !table) return;
        uint32_t recent[2] = {palette.colours[0], palette.colours[0]};
        int recentIndex[2] = {0, 0};
        for (int32_t band; (band = next.fetch_add(1)) < bands;) {
            const int32_t first = band * bandRows;
            const int32_t end = std::min(info.height, first + bandRows);
            uint8_t* lines = raw.get() + static_cast<size_t>(first) * lineBytes;
            for (int32_t y = first; y < end; ++y) {
                // Every colour is in the table already: nothing is added.
                NumberRowOf(SourceRow(source, y, buffer.get()), info.channels, info.width, table.get(),
                            recent, recentIndex, values.get());
                uint8_t* line = raw.get() + static_cast<size_t>(y) * lineBytes;
                line[0] = 0;
                Pack(values.get(), info.width, depth, line + 1);
            }
            Band& piece = pieces[static_cast<size_t>(band)];
            piece.rawBytes = static_cast<size_t>(end - first) * lineBytes;
            piece.adler = adler32_z(1, lines, piece.rawBytes);
            piece.done = DeflatePiece(lines, piece.rawBytes, band == bands - 1, depth < 8, &piece.deflated);
        }
    });
    raw.reset();
    size_t compressedBytes = 2 + 4;  // the zlib header and checksum
    uLong adler = 1;
    for (const Band& piece : pieces) {
        if (!piece.done) return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
        compressedBytes += piece.deflated.size();
        adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.rawBytes));
    }
    std::unique_ptr<uint8_t[]> compressed(new (std::nothrow) uint8_t[compressedBytes]);
    if (!compressed) return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
    // A 32 KiB window, the fastest level named: 0x78 0x01.
    compressed[0] = 0x78;
    compressed[1] = 0x01;
    size_t joined = 2;
    for (Band& piece : pieces) {
        std::memcpy(compressed.get() + joined, piece.deflated.data(), piece.deflated.size());
        joined += piece.deflated.size();
        std::vector<uint8_t>().swap(piece.deflated);
    }
    Put32Big(compressed.get() + joined, static_cast<uint32_t>(adler));

    uint8_t header[13];
    Put32Big(header, static_cast<uint32_t>(info.width));
    Put32Big(header + 4, static_cast<uint32_t>(info.height));
    header[8] = static_cast<uint8_t>(depth);
    header[9] = 3;  // indexed colour
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, not interlaced
    uint8_t plte[256 * 3], trns[256];
    bool translucent = false;
    for (int i = 0; i < palette.count; ++i) {
        const uint32_t c = palette.colours[i];
        plte[3 * i] = static_cast<uint8_t>(c);
        plte[3 * i + 1] = static_cast<uint8_t>(c >> 8);
        plte[3 * i + 2] = static_cast<uint8_t>(c >> 16);
        trns[i] = static_cast<uint8_t>(c >> 24);
        translucent = translucent || trns[i] != 255;
    }
    // The compressed stream in IDAT chunks of at most 1 GiB.
    constexpr size_t kIdatMost = size_t{1} << 30;
    const size_t chunks = (compressedBytes + kIdatMost - 1) / kIdatMost;
    bytes->clear();
    bytes->reserve(8 + 25 + 12 + 3 * 256 + 12 + 256 + 12 * chunks + compressedBytes + 12);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bytes->insert(bytes->end(), kSignature, kSignature + 8);
    PutChunk(bytes, "IHDR", header, sizeof header);
    PutChunk(bytes, "PLTE", plte, 3 * static_cast<size_t>(palette.count));
    if (translucent) PutChunk(bytes, "tRNS", trns, static_cast<size_t>(palette.count));
    for (size_t at = 0; at < compressedBytes; at += kIdatMost)
        PutChunk(bytes, "IDAT", compressed.get() + at, std::min(kIdatMost, compressedBytes - at));
    PutChunk(bytes, "IEND", nullptr, 0);
    return true;
}

}  // namespace

bool EncodePngFitted(const RowSource& source, const EncodeOptions& options,
                     std::vector<uint8_t>* bytes, IoError* error) {
    const PictureInfo& info = source.info;
    // A colour picture of at most 256 colours: indexed.
    if (options.fitPng && info.channels >= 3) {
        std::unique_ptr<ColourTable> palette(new ColourTable);
        if (FindPalette(source, palette.get())) return EncodeIndexedPng(source, *palette, bytes, error);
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
            Pack(values.data(), info.width, depth, packed.data());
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

// --- JPEG ----------------------------------------------------------------------------

namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool truncated = false;
    char message[JMSG_LENGTH_MAX] = {0};
};

// Says why libjpeg gave up, `doing` being "decoding" or "encoding"; 0, the
// failed answer of the functions that call libjpeg.
int JpegFailure(const JpegErrors& errors, const char* doing, IoError* error) {
    if (errors.manager.msg_code == JERR_OUT_OF_MEMORY)
        Fail(error, IoFailure::kNoMemory, std::string("out of memory while ") + doing + " the JPEG");
    else
        Fail(error, IoFailure::kCorrupt, std::string("JPEG: ") + errors.message);
    return 0;
}

void JpegErrorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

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
    Picture* rotated = nullptr;
    int orientation = 1;
};

// Returns 1 done, 0 failed (message in `error`).
int DecodeJpegInto(JpegRead* r, const DecodeInput& input, const DecodeOptions& options,
                   const PictureSink& sink, IoError* error) {
    if (setjmp(r->errors.jump)) return JpegFailure(r->errors, "decoding", error);
    jpeg_create_decompress(&r->cinfo);
    if (input.file) {
        jpeg_stdio_src(&r->cinfo, input.file);
    } else {
        jpeg_mem_src(&r->cinfo, input.data, static_cast<unsigned long>(input.size));
    }
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&r->cinfo, TRUE);
    if (r->errors.truncated) {
        Fail(error, IoFailure::kTruncated, "the JPEG file is truncated");
        return 0;
    }
    if (!CheckPictureSize(r->cinfo.image_width, r->cinfo.image_height, options, error)) return 0;
    int& orientation = r->orientation;
    for (jpeg_saved_marker_ptr m = r->cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            orientation = OrientationOfExif(m->data + 6, m->data_length - 6);
    }
    const bool cmyk = r->cinfo.jpeg_color_space == JCS_CMYK || r->cinfo.jpeg_color_space == JCS_YCCK;
    const bool gray = r->cinfo.num_components == 1;
    r->cinfo.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&r->cinfo);
    PictureInfo info;
    info.width = static_cast<int32_t>(r->cinfo.output_width);
    info.height = static_cast<int32_t>(r->cinfo.output_height);
    info.channels = gray ? 1 : 3;
    const size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
    r->row = static_cast<uint8_t*>(std::calloc(rowBytes ? rowBytes : 1, 1));
    if (cmyk) r->cmyk = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(info.width) * 4, 1));
    if (!r->row || (cmyk && !r->cmyk)) {
        Fail(error, IoFailure::kNoMemory, "out of memory while decoding the JPEG");
        return 0;
    }
    PictureSink target = sink;
    if (orientation != 1) target = CollectingSink(r->rotated);
    if (!target.begin(target.context, info, error)) return 0;
    while (r->cinfo.output_scanline < r->cinfo.output_height) {
        const int32_t y = static_cast<int32_t>(r->cinfo.output_scanline);
        JSAMPROW rows[1] = {cmyk ? r->cmyk : r->row};
        if (jpeg_read_scanlines(&r->cinfo, rows, 1) != 1 || r->errors.truncated) break;
        if (cmyk) {
            // Adobe's inverted CMYK, as almost every CMYK JPEG holds it.
            for (int32_t x = 0; x < info.width; ++x) {
                const uint8_t* p = r->cmyk + 4 * x;
                for (int i = 0; i < 3; ++i) r->row[3 * x + i] = static_cast<uint8_t>(p[i] * p[3] / 255);
            }
        }
        target.row(target.context, y, r->row);
    }
    if (r->errors.truncated || r->cinfo.output_scanline < r->cinfo.output_height) {
        Fail(error, IoFailure::kTruncated, "the JPEG file is truncated");
        return 0;
    }
    jpeg_finish_decompress(&r->cinfo);
    return 1;
}

}  // namespace

bool DecodeJpeg(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                IoError* error) {
    JpegRead* r = new (std::nothrow) JpegRead;
    if (!r) return Fail(error, IoFailure::kNoMemory, "out of memory");
    Picture rotated;
    r->rotated = &rotated;
    r->cinfo.err = jpeg_std_error(&r->errors.manager);
    r->errors.manager.error_exit = JpegErrorExit;
    r->errors.manager.emit_message = JpegMessage;
    const int done = DecodeJpegInto(r, input, options, sink, error);
    const int orientation = r->orientation;
    jpeg_destroy_decompress(&r->cinfo);
    std::free(r->row);
    std::free(r->cmyk);
    delete r;
    if (!done) return false;
    if (rotated.width == 0) return true;
    return EmitOriented(rotated, orientation, sink, error);
}

namespace {

struct JpegWrite {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    uint8_t* row = nullptr;
    uint8_t* out = nullptr;
};

int EncodeJpegInto(JpegWrite* w, const RowSource& source, int quality, IoError* error) {
    if (setjmp(w->errors.jump)) return JpegFailure(w->errors, "encoding", error);
    jpeg_create_compress(&w->cinfo);
    jpeg_mem_dest(&w->cinfo, &w->buffer, &w->length);
    const PictureInfo& info = source.info;
    const bool gray = info.channels <= 2;
    w->cinfo.image_width = static_cast<JDIMENSION>(info.width);
    w->cinfo.image_height = static_cast<JDIMENSION>(info.height);
    w->cinfo.input_components = gray ? 1 : 3;
    w->cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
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
    const int quality = options.quality > 0 ? options.quality : 90;
    int done = EncodeJpegInto(w, source, quality, error);
    if (done) {
        try {
            bytes->assign(w->buffer, w->buffer + w->length);
        } catch (const std::bad_alloc&) {
            done = Fail(error, IoFailure::kNoMemory, "out of memory while encoding the JPEG");
        }
    }
    jpeg_destroy_compress(&w->cinfo);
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
    config.output.colorspace = config.input.has_alpha ? MODE_RGBA : MODE_RGB;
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
            if (alpha) out[3] = p[n - 1];
        }
    }
    uint8_t* output = nullptr;
    const int stride = static_cast<int>(static_cast<size_t>(info.width) * outChannels);
    size_t length;
    if (options.quality < 0) {
        length = alpha ? WebPEncodeLosslessRGBA(pixels.data(), info.width, info.height, stride, &output)
                       : WebPEncodeLosslessRGB(pixels.data(), info.width, info.height, stride, &output);
    } else {
        const float q = static_cast<float>(options.quality);
        length = alpha ? WebPEncodeRGBA(pixels.data(), info.width, info.height, stride, q, &output)
                       : WebPEncodeRGB(pixels.data(), info.width, info.height, stride, q, &output);
    }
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
    std::vector<uint8_t>* bytes = nullptr;
    uint64_t size = 0;
    uint64_t at = 0;
};

tmsize_t TiffRead(thandle_t h, void* buffer, tmsize_t length) {
    auto* s = static_cast<TiffStream*>(h);
    const uint8_t* base = s->bytes ? s->bytes->data() : s->data;
    if (length < 0 || s->at >= s->size) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(length), s->size - s->at);
    std::memcpy(buffer, base + s->at, static_cast<size_t>(n));
    s->at += n;
    return static_cast<tmsize_t>(n);
}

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
    if (to < base) return static_cast<toff_t>(-1);
    s->at = to;
    return to;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffStream*>(h)->size; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenTiff(TiffStream* stream, const char* mode) {
    // libtiff prints its errors and warnings; the failure is reported here.
    static const bool quiet = [] {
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
    TIFF* tiff = OpenTiff(&stream, "rm");
    if (!tiff) return Fail(error, IoFailure::kCorrupt, "the TIFF header cannot be read (or it is truncated)");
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
    if (bits == 8 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff) &&
        orientation == ORIENTATION_TOPLEFT && samples == picture.channels &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB) &&
        (!alpha || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        // 8-bit gray or RGB, with or without plain alpha, top row first: the
        // scanlines are the picture's rows as they are.
        raster = std::vector<uint32_t>();
        const size_t rowBytes = static_cast<size_t>(width) * samples;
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
    TIFFClose(tiff);
    if (!read) return Fail(error, IoFailure::kCorrupt, "the TIFF data cannot be decoded (or it is truncated)");
    uint8_t* out = picture.pixels.data();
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
    raster = std::vector<uint32_t>();
    return EmitOriented(picture, 1, sink, error);
}

bool EncodeTiff(const RowSource& source, const EncodeOptions&, std::vector<uint8_t>* bytes,
                IoError* error) {
    const PictureInfo& info = source.info;
    TiffStream stream;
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
        const uint16_t types[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<uint8_t> row(static_cast<size_t>(info.width) * static_cast<size_t>(info.channels));
    bool ok = true;
    for (int32_t y = 0; ok && y < info.height; ++y) {
        source.row(source.context, y, row.data());
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    ok = TIFFWriteDirectory(tiff) == 1 && ok;
    TIFFClose(tiff);
    if (!ok) return Fail(error, IoFailure::kCorrupt, "cannot encode the picture as TIFF");
    return true;
}

// --- GIF -----------------------------------------------------------------------------

namespace {

struct GifInput {
    const uint8_t* data;
    size_t size;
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

bool DecodeGif(const uint8_t* data, size_t size, const DecodeOptions& options,
               const PictureSink& sink, IoError* error) {
    GifInput input{data, size, 0};
    int code = 0;
    GifFileType* gif = DGifOpen(&input, GifRead, &code);
    if (!gif) return GifFailure(code, error);
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int ignored;
            DGifCloseFile(gif, &ignored);
        }
    } closer{gif};
    if (!CheckPictureSize(gif->SWidth, gif->SHeight, options, error)) return false;
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifFailure(gif->Error, error);
        if (type == TERMINATE_RECORD_TYPE) return Fail(error, IoFailure::kCorrupt, "the GIF file holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int label = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &label, &block) == GIF_ERROR) return GifFailure(gif->Error, error);
            if (label == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1))
                transparent = block[4];
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifFailure(gif->Error, error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return GifFailure(gif->Error, error);
        const int32_t width = gif->Image.Width, height = gif->Image.Height;
        if (!CheckPictureSize(width, height, options, error)) return false;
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
            const int start = passes == 1 ? 0 : kStart[pass], step = passes == 1 ? 1 : kStep[pass];
            for (int32_t y = start; y < height; y += step) {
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
                    if (picture.channels == 4) out[3] = i == transparent ? 0 : 255;
                }
            }
        }
        return EmitOriented(picture, 1, sink, error);
    }
}
