// What an 8-bit RGB PNG's decode costs, part by part, with the libraries
// Debian has: the whole decode row by row by the command line's own reader
// (pictures/png_rows.cpp), by the same through libspng, and by libpng; the
// inflate alone by zlib and ISA-L (both streaming, a row at a time) and by
// libdeflate (the whole stream at once, into a buffer of the whole picture);
// the rows' unfiltering alone, by the reader's own code; every chunk's CRC by
// zlib and by ISA-L. Each the best of several rounds, in ms. Not run by the
// tests.
//
//   png_decode_bench FILE.png [ROUNDS]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include "pictures/formats.h"

namespace {

// Filled once by Load and only read after that. The complete decoders and the CRC passes work on
// the file as it stands; the bare inflaters need the joined image data. A width still 0 after
// loading means no header chunk was met.
struct Png {
    std::vector<uint8_t> file;
    uint32_t width = 0, height = 0;
    // One zlib stream may be cut between chunks at any byte, so the pieces are joined in file
    // order to give the inflaters one unbroken input.
    std::vector<uint8_t> idat;  // the image data chunks' bytes, joined
    size_t rowBytes = 0;        // without the filter byte
};

// PNG stores its integers big-endian. Each byte is widened before its shift, so a high first byte
// stays unsigned: 00 00 0F A0 gives 4000.
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

bool Load(const char* path, Png* png) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) png->file.insert(png->file.end(), buffer, buffer + n);
    std::fclose(f);
    const std::vector<uint8_t>& d = png->file;
    // Chunks start after the 8-byte signature, and each has 12 bytes around its data: length, type
    // and CRC. A header chunk with 13 bytes of data at 8 therefore puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= d.size();) {
        const uint32_t length = Be32(&d[at]);
        // A chunk that claims more bytes than the file has fails the load. The CRC passes walk the
        // same chunks later without this check and rely on it.
        if (at + 12 + length > d.size()) return false;
        const uint8_t* type = &d[at + 4];
        if (!std::memcmp(type, "IHDR", 4)) {
            png->width = Be32(&d[at + 8]);
            png->height = Be32(&d[at + 12]);
            // Bit depth, colour type and interlace method. Everything after this counts on three
            // bytes a pixel and on rows stored once each, top to bottom.
            if (d[at + 16] != 8 || d[at + 17] != 2 || d[at + 20] != 0) {
                std::fprintf(stderr, "only 8-bit RGB, not interlaced\n");
                return false;
            }
        } else if (!std::memcmp(type, "IDAT", 4)) {
            png->idat.insert(png->idat.end(), &d[at + 8], &d[at + 8 + length]);
        }
        at += 12 + length;
    }
    png->rowBytes = size_t{png->width} * 3;
    // More than two bytes are needed because main steps over the zlib header and subtracts its
    // size from the length.
    return png->width > 0 && png->idat.size() > 2;
}

// Takes the minimum because other work on the machine can only lengthen a round. The first failing
// round ends the measurement with -1, which main treats as not measured.
double BestMs(int rounds, const std::function<bool()>& run) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        if (!run()) return -1;
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A read position over bytes it does not own. Each libpng round makes a new one, so reading starts
// again from the signature.
struct PngMemory {
    const uint8_t* data;
    size_t size, at;
};

void ReadMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp point in the libpng round, so the copy
    // below is never reached with too few bytes left.
    if (m->at + length > m->size) png_error(png, "truncated");
    std::memcpy(out, m->data + m->at, length);
    m->at += length;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: png_decode_bench FILE.png [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    Png png;
    if (!Load(argv[1], &png)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // Each inflated row is a filter byte followed by its pixels: a width of 4000 gives 12000 + 1 =
    // 12001 bytes.
    const size_t stride = png.rowBytes + 1;
    // The streaming inflaters overwrite the single row again and again; whole keeps libdeflate's
    // output for the unfiltering; rows takes the pixels of each complete decoder in turn, so the
    // order of the measurements matters to the comparisons.
    std::vector<uint8_t> row(stride), whole(stride * png.height), rows(png.rowBytes * png.height);
    // The zlib stream's two-byte header skipped: raw deflate, no checksum,
    // as the command line's decoder skips it.
    const uint8_t* deflate = png.idat.data() + 2;
    // The count still includes the checksum that ends the zlib stream; a raw inflater stops at the
    // final deflate block, before it.
    const size_t deflateBytes = png.idat.size() - 2;
    std::printf("%s: %ux%u, %zu bytes of image data\n", argv[1], png.width, png.height, png.idat.size());

    const double spngMs = BestMs(rounds, [&] {
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
        spng_set_png_buffer(ctx, png.file.data(), png.file.size());
        // With the progressive flag this call only prepares the decode, hence the null buffer; the
        // pixels come from the row calls.
        int code = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE);
        for (uint32_t y = 0; code == 0 && y < png.height; ++y) {
            code = spng_decode_row(ctx, &rows[y * png.rowBytes], png.rowBytes);
            // libspng reports the end of the image along with the last row. That counts as success
            // there only; on an earlier row it ends the loop and fails the round.
            if (code == SPNG_EOI && y == png.height - 1) code = 0;
        }
        spng_ctx_free(ctx);
        return code == 0;
    });

    // The command line's readers into rows of memory, as into a frame.
    auto intoRows = [&](auto decode) {
        struct Rows {
            std::vector<uint8_t>* rows;
            size_t rowBytes;
        } into{&rows, png.rowBytes};
        PictureSink sink;
        sink.context = &into;
        sink.begin = [](void*, const PictureInfo&, IoError*) { return true; };
        sink.row = [](void*, int32_t, const uint8_t*) {};
        // The row callback above does nothing, so pixels reach the buffer only through the address
        // returned here.
        sink.rowAt = [](void* context, int32_t y) {
            auto* r = static_cast<Rows*>(context);
            return r->rows->data() + static_cast<size_t>(y) * r->rowBytes;
        };
        DecodeInput input;
        input.data = png.file.data();
        input.size = png.file.size();
        IoError error;
        return decode(input, DecodeOptions(), sink, &error);
    };
    const double oursMs = BestMs(rounds, [&] {
        return intoRows([](const DecodeInput& in, const DecodeOptions& o, const PictureSink& s, IoError* e) {
            return DecodePng(in, o, s, e);
        });
    });
    // Copied because the next measurement decodes into the same buffer; the two results are
    // compared afterwards.
    const std::vector<uint8_t> oursRows = rows;
    const double viaSpngMs = BestMs(rounds, [&] { return intoRows(DecodePngWithSpng); });
    const bool oursSame = oursRows == rows;

    const double libpngMs = BestMs(rounds, [&] {
        png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(p);
        PngMemory memory{png.file.data(), png.file.size(), 0};
        // Set before reading starts, so that an error in any later libpng call lands here, frees
        // both structures and fails the round.
        if (setjmp(png_jmpbuf(p))) {
            png_destroy_read_struct(&p, &info, nullptr);
            return false;
        }
        png_set_read_fn(p, &memory, ReadMemory);
        png_set_option(p, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        png_read_info(p, info);
        for (uint32_t y = 0; y < png.height; ++y) png_read_row(p, &rows[y * png.rowBytes], nullptr);
        png_destroy_read_struct(&p, &info, nullptr);
        return true;
    });

    const double zlibMs = BestMs(rounds, [&] {
        z_stream z{};
        // Negative window bits select raw deflate, with neither header nor checksum expected; 15
        // allows the full 32 KB window.
        if (inflateInit2(&z, -15) != Z_OK) return false;
        z.next_in = const_cast<uint8_t*>(deflate);
        z.avail_in = static_cast<uInt>(deflateBytes);
        int code = Z_OK;
        for (uint32_t y = 0; y < png.height && code == Z_OK; ++y) {
            z.next_out = row.data();
            z.avail_out = static_cast<uInt>(stride);
            code = inflate(&z, Z_SYNC_FLUSH);
            // The stream may end only while the last row is being filled. An earlier end leaves
            // the code unequal to Z_OK, which stops the loop and fails the round.
            if (code == Z_STREAM_END && y == png.height - 1) code = Z_OK;
        }
        inflateEnd(&z);
        return code == Z_OK;
    });

    const double isalMs = BestMs(rounds, [&] {
        // Static because the state carries large buffers that would weigh on the stack; it is
        // initialised again each round.
        static inflate_state state;
        isal_inflate_init(&state);
        state.crc_flag = ISAL_DEFLATE;
        state.next_in = const_cast<uint8_t*>(deflate);
        state.avail_in = static_cast<uint32_t>(deflateBytes);
        for (uint32_t y = 0; y < png.height; ++y) {
            state.next_out = row.data();
            state.avail_out = static_cast<uint32_t>(stride);
            // ISA-L also returns OK when the input ends early, so a row left partly unfilled is
            // what shows a short stream.
            if (isal_inflate(&state) != ISAL_DECOMP_OK || state.avail_out != 0) return false;
        }
        return true;
    });

    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    const double libdeflateMs = BestMs(rounds, [&] {
        // With a null pointer for the actual size, libdeflate succeeds only if the output fills
        // the buffer exactly, so every row is present.
        return libdeflate_deflate_decompress(decompressor, deflate, deflateBytes, whole.data(), whole.size(), nullptr) ==
               LIBDEFLATE_SUCCESS;
    });

    // Every chunk's CRC, over its type and data, as a decoder checks it.
    auto chunkCrcs = [&](auto crc) {
        uint32_t all = 0;
        for (size_t at = 8; at + 12 <= png.file.size();) {
            const uint32_t length = Be32(&png.file[at]);
            // The CRC covers type and data but not the length. For a 13-byte header chunk at 8
            // that is 17 bytes from 12, compared with the value stored at 29; a match adds 0.
            all ^= crc(&png.file[at + 4], size_t{length} + 4) ^ Be32(&png.file[at + 8 + length]);
            at += 12 + length;
        }
        return all;  // 0 when every CRC holds
    };
    // Starting at 1 makes a pass that never ran count as failed.
    uint32_t crcs[2] = {1, 1};
    const double zlibCrcMs = BestMs(rounds, [&] {
        crcs[0] = chunkCrcs([](const uint8_t* p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); });
        return true;
    });
    const double isalCrcMs = BestMs(rounds, [&] {
        crcs[1] = chunkCrcs([](const uint8_t* p, size_t n) { return crc32_gzip_refl(0, p, uint64_t(n)); });
        return true;
    });

    // The filters' types as found, and their undoing alone on a fresh copy
    // of the inflated rows each round.
    size_t types[5] = {};
    // Reads the rows libdeflate left in whole, so it must follow that measurement. The cap keeps
    // the index inside the table.
    for (uint32_t y = 0; y < png.height; ++y) ++types[std::min<int>(whole[y * stride], 4)];
    // PNG treats the row above the first as all zeros, which is what zeros supplies.
    std::vector<uint8_t> work(whole.size()), zeros(png.rowBytes, 0);
    double unfilterMs = 1e30;
    for (int r = 0; r < rounds; ++r) {
        // Unfiltering works in place, so each round needs the filtered bytes back; the copy is
        // made before the clock starts.
        std::memcpy(work.data(), whole.data(), whole.size());
        const auto start = std::chrono::steady_clock::now();
        // Top to bottom is required: each row is restored from the one above, which must already
        // be unfiltered.
        for (uint32_t y = 0; y < png.height; ++y)
            UnfilterPngRow(3, work[y * stride], &work[y * stride + 1], y ? &work[(y - 1) * stride + 1] : zeros.data(),
                           png.rowBytes);
        unfilterMs =
            std::min(unfilterMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // The reader's unfiltering alone must give the libraries' pixels.
    bool same = true;
    // At this point rows holds libpng's pixels, since that was the last decoder to write there.
    for (uint32_t y = 0; y < png.height && same; ++y)
        same = !std::memcmp(&work[y * stride + 1], &rows[y * png.rowBytes], png.rowBytes);
    libdeflate_free_decompressor(decompressor);

    std::printf("  filters: none %zu, sub %zu, up %zu, average %zu, paeth %zu rows\n", types[0], types[1], types[2],
                types[3], types[4]);
    std::printf("  %-46s %8.1f ms%s\n", "the command line's reader, row by row", oursMs,
                oursSame ? "" : " (pixels differ!)");
    std::printf("  %-46s %8.1f ms\n", "the command line through libspng", viaSpngMs);
    std::printf("  %-46s %8.1f ms\n", "libspng decode, row by row", spngMs);
    std::printf("  %-46s %8.1f ms\n", "libpng decode, row by row", libpngMs);
    std::printf("  %-46s %8.1f ms\n", "zlib inflate, a row at a time", zlibMs);
    std::printf("  %-46s %8.1f ms\n", "ISA-L inflate, a row at a time", isalMs);
    std::printf("  %-46s %8.1f ms\n", "libdeflate inflate, whole picture at once", libdeflateMs);
    std::printf("  %-46s %8.1f ms%s\n", "unfiltering alone, the reader's", unfilterMs, same ? "" : " (pixels differ!)");
    std::printf("  %-46s %8.1f ms%s\n", "chunk CRCs, zlib", zlibCrcMs, crcs[0] ? " (CRCs do not hold!)" : "");
    std::printf("  %-46s %8.1f ms%s\n", "chunk CRCs, ISA-L", isalCrcMs, crcs[1] ? " (CRCs do not hold!)" : "");
    // Catches the -1 of a failed measurement, which the table above prints as an ordinary time.
    const bool measured = oursMs >= 0 && viaSpngMs >= 0 && spngMs >= 0 && libpngMs >= 0 && zlibMs >= 0 &&
                          isalMs >= 0 && libdeflateMs >= 0;
    return crcs[0] == 0 && crcs[1] == 0 && same && oursSame && measured ? 0 : 1;
}
