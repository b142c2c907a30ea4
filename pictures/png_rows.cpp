// The reader of the PNGs most files are: 8 bits a sample, not interlaced,
// of any colour type. It walks the chunks itself by the rules of
// png_chunks.h, inflates the image data a row at a time, undoes the row
// filters and checks each chunk's CRC as its bytes pass, so a picture goes
// from the file into the sink a row at a time. The native build inflates
// with ISA-L (two to two and a half times as fast as zlib on pictures; the
// reader takes a third to two thirds of libspng's time), the win32 build
// with zlib. png.cpp hands it the files whose header it takes
// (PngRowsTakes) and every other PNG to the library of the build.
//
// Beyond the chunk rules it refuses a zlib stream that is not one or is
// damaged, a filter type past 4, and (as truncated) image data of fewer rows
// than the header gives. The zlib stream's own checksum is not computed: the
// chunk CRCs guard the same bytes.
#if defined(_WIN32) || defined(SCRIVELLE_PNG_ZLIB)
#include <zlib.h>
#else
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "pictures/bytes.h"
#include "pictures/formats.h"
#include "pictures/png_chunks.h"

namespace {

constexpr size_t kSignatureAndHeader = 33;  // signature 8, then IHDR: length, type, 13 bytes, CRC
constexpr size_t kStreamBuffer = 1 << 16;   // bytes read from a stream at a time

bool ChunkIs(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

#if defined(_WIN32) || defined(SCRIVELLE_PNG_ZLIB)
uint32_t Crc(uint32_t crc, const uint8_t* bytes, size_t size) { return PngCrc(crc, bytes, size); }

// zlib's raw inflate (the zlib header is read by the reader itself).
struct Inflater {
    z_stream z{};
    bool ready = false;
    bool finished = false;

    Inflater() { ready = inflateInit2(&z, -15) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    void In(const uint8_t* bytes, uint32_t size) {
        z.next_in = const_cast<Bytef*>(bytes);
        z.avail_in = size;
    }
    void Out(uint8_t* to, uint32_t room) {
        z.next_out = to;
        z.avail_out = room;
    }
    uint32_t InLeft() const { return z.avail_in; }
    uint32_t OutLeft() const { return z.avail_out; }
    // False when the data is damaged.
    bool Step() {
        const int code = inflate(&z, Z_NO_FLUSH);
        if (code == Z_STREAM_END) finished = true;
        return code == Z_OK || code == Z_STREAM_END || code == Z_BUF_ERROR;
    }
    bool Finished() const { return finished; }
};
#else
uint32_t Crc(uint32_t crc, const uint8_t* bytes, size_t size) {
    return crc32_gzip_refl(crc, bytes, static_cast<uint64_t>(size));
}

// ISA-L's inflate of a raw deflate stream (the zlib header is read by the
// reader itself).
struct Inflater {
    std::unique_ptr<inflate_state> state{new inflate_state};
    bool ready = true;

    Inflater() {
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_DEFLATE;
    }
    void In(const uint8_t* bytes, uint32_t size) {
        state->next_in = const_cast<uint8_t*>(bytes);
        state->avail_in = size;
    }
    void Out(uint8_t* to, uint32_t room) {
        state->next_out = to;
        state->avail_out = room;
    }
    uint32_t InLeft() const { return state->avail_in; }
    uint32_t OutLeft() const { return state->avail_out; }
    bool Step() { return isal_inflate(state.get()) >= 0; }
    bool Finished() const { return state->block_state == ISAL_BLOCK_FINISH; }
};
#endif

bool Truncated(IoError* error) { return Fail(error, IoFailure::kTruncated, "the PNG file is truncated"); }
bool Corrupt(IoError* error, const char* why) { return Fail(error, IoFailure::kCorrupt, std::string("PNG: ") + why); }

// The file's bytes in order, after its signature and header: straight from
// memory, or from the stream through a buffer.
struct PngBytes {
    const DecodeInput& input;
    size_t at = kSignatureAndHeader;  // in memory: the next byte
    std::vector<uint8_t> buffer;

    // Up to `want` of the next bytes (fewer only where the file ends, or
    // past kStreamBuffer from a stream), at `*bytes`.
    size_t Next(size_t want, const uint8_t** bytes) {
        if (!input.stream) {
            const size_t got = std::min(want, input.size - at);
            *bytes = input.data + at;
            at += got;
            return got;
        }
        want = std::min(want, buffer.size());
        *bytes = buffer.data();
        return ReadInput(input.stream, buffer.data(), want);
    }
    // The next `size` bytes, given to `each(bytes, count)` piece by piece
    // until it answers false; false then, or where the file ends first.
    template <class Each>
    bool Pass(uint64_t size, Each each) {
        while (size > 0) {
            const uint8_t* bytes;
            const size_t got = Next(static_cast<size_t>(std::min<uint64_t>(size, SIZE_MAX)), &bytes);
            if (got == 0 || !each(bytes, got)) return false;
            size -= got;
        }
        return true;
    }
    // Exactly `size` bytes into `to`; false where the file ends first.
    bool Read(uint8_t* to, size_t size) {
        while (size > 0) {
            const uint8_t* bytes;
            const size_t got = Next(size, &bytes);
            if (got == 0) return false;
            std::memcpy(to, bytes, got);
            to += got;
            size -= got;
        }
        return true;
    }
};

// The picture as its header and the chunks before its image data give it.
struct PngLayout {
    uint32_t width = 0, height = 0;
    int colourType = 0;        // 0 gray, 2 RGB, 3 indexed, 4 gray + alpha, 6 RGBA
    size_t samples = 0;        // bytes a pixel in the file
    size_t rowBytes = 0;       // a row in the file, without its filter byte
    int outChannels = 0;       // bytes a pixel given to the sink
    int paletteEntries = 0;    // of an indexed picture, 0 before its palette chunk
    uint8_t palette[256][4];   // RGBA; black and opaque past the palette
    bool transparent = false;  // a transparency chunk is used
    uint16_t key[3] = {0, 0, 0};  // the transparent gray or RGB of types 0 and 2
};

// The filters undone on one row of `B` bytes a pixel, in place: `x` holds the
// row as inflated, `up` the row above unfiltered (zeros above the first).
// Paeth's choice is made without a branch: on a photo's rows a branch a
// byte is mispredicted about half the time, which made it cost three times
// as much.
template <size_t B>
void Unfilter(int type, uint8_t* x, const uint8_t* up, size_t n) {
    switch (type) {
    case 1:
        for (size_t i = B; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - B]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + up[i]);
        break;
    case 3:
        for (size_t i = 0; i < B && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + (up[i] >> 1));
        for (size_t i = B; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((x[i - B] + up[i]) >> 1));
        break;
    case 4:
        // With no left neighbour the prediction is the pixel above.
        for (size_t i = 0; i < B && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + up[i]);
        for (size_t i = B; i < n; ++i) {
            // The nearest of a, b and c to a + b - c, ties going to a, then b.
            const int a = x[i - B], b = up[i], c = up[i - B];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int nearer = pb < pa ? b : a, distance = pb < pa ? pb : pa;
            x[i] = static_cast<uint8_t>(x[i] + (pc < distance ? c : nearer));
        }
        break;
    default: break;  // 0: none
    }
}

// A row of the file's pixels as the sink takes them, where they differ:
// indices looked up in the palette, a transparent colour given its alpha.
void ExpandRow(const PngLayout& png, const uint8_t* in, uint8_t* out) {
    const size_t w = png.width;
    if (png.colourType == 3) {
        if (png.outChannels == 4) {
            for (size_t x = 0; x < w; ++x) std::memcpy(out + 4 * x, png.palette[in[x]], 4);
        } else {
            for (size_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, png.palette[in[x]], 3);
        }
    } else if (png.colourType == 0) {  // transparent gray
        for (size_t x = 0; x < w; ++x) {
            out[2 * x] = in[x];
            out[2 * x + 1] = in[x] == png.key[0] ? 0 : 255;
        }
    } else {  // transparent RGB
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* p = in + 3 * x;
            std::memcpy(out + 4 * x, p, 3);
            out[4 * x + 3] = p[0] == png.key[0] && p[1] == png.key[1] && p[2] == png.key[2] ? 0 : 255;
        }
    }
}

// The image data: the zlib stream's header, then its deflate stream
// inflated a row at a time, each row unfiltered and given to the sink.
struct PngImage {
    const PngLayout& png;
    const PictureSink& sink;
    Inflater inflate;
    std::vector<uint8_t> rows;      // two rows of filter byte and pixels: the row being inflated and the one above
    std::vector<uint8_t> expanded;  // a row as the sink takes it, where it differs
    uint8_t* row = nullptr;         // the row being inflated: its filter byte, then its pixels
    uint8_t* above = nullptr;       // the row above, unfiltered, laid out alike
    size_t filled = 0;              // bytes of `row` inflated
    uint32_t done = 0;              // rows given to the sink
    uint8_t header[2] = {0, 0};
    int headerBytes = 0;
    bool ended = false;             // the deflate stream has ended

    PngImage(const PngLayout& layout, const PictureSink& to) : png(layout), sink(to) {
        rows.assign(2 * (png.rowBytes + 1), 0);
        if (png.outChannels != static_cast<int>(png.samples) || png.colourType == 3)
            expanded.resize(static_cast<size_t>(png.width) * static_cast<size_t>(png.outChannels));
        row = rows.data();
        above = rows.data() + png.rowBytes + 1;
        if (!inflate.ready) throw std::bad_alloc();
    }

    bool Complete() const { return done == png.height; }

    // The row just inflated, unfiltered and given to the sink.
    bool GiveRow(IoError* error) {
        const int type = row[0];
        if (type > 4) return Corrupt(error, "a row has an unknown filter type");
        uint8_t* pixels = row + 1;
        UnfilterPngRow(png.samples, type, pixels, above + 1, png.rowBytes);
        const int32_t y = static_cast<int32_t>(done);
        const uint8_t* out = pixels;
        uint8_t* at = sink.rowAt ? sink.rowAt(sink.context, y) : nullptr;
        if (!expanded.empty()) {
            ExpandRow(png, pixels, at ? at : expanded.data());
            out = at ? at : expanded.data();
        } else if (at) {
            std::memcpy(at, pixels, png.rowBytes);
            out = at;
        }
        sink.row(sink.context, y, out);
        ++done;
        std::swap(row, above);
        filled = 0;
        return true;
    }

    // Bytes of the zlib stream, in the order they come.
    bool Take(const uint8_t* bytes, size_t size, IoError* error) {
        while (headerBytes < 2 && size > 0) {
            header[headerBytes++] = *bytes++;
            --size;
            if (headerBytes == 2) {
                const uint32_t cmf = header[0], flg = header[1];
                // Deflate with a window of at most 32 KiB, no preset dictionary.
                if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20))
                    return Corrupt(error, "the image data is not a zlib stream");
            }
        }
        if (size == 0 || ended || Complete()) return true;
        inflate.In(bytes, static_cast<uint32_t>(size));
        const size_t stride = png.rowBytes + 1;
        for (;;) {
            const uint32_t inBefore = inflate.InLeft();
            // A row of more than 1 GiB is inflated in parts.
            const uint32_t room = static_cast<uint32_t>(std::min<size_t>(stride - filled, size_t{1} << 30));
            inflate.Out(row + filled, room);
            if (!inflate.Step()) return Corrupt(error, "the image data is damaged");
            const size_t made = room - inflate.OutLeft();
            filled += made;
            if (filled == stride) {
                if (!GiveRow(error)) return false;
                if (Complete()) return true;
                continue;  // more rows may be held inside the inflater
            }
            if (inflate.Finished()) {
                ended = true;  // fewer rows than the header gives: found at the end chunk
                return true;
            }
            if (inflate.InLeft() == 0) return true;  // wants the next bytes
            if (made == 0 && inflate.InLeft() == inBefore) return Corrupt(error, "the image data is damaged");
        }
    }
};

}  // namespace

void UnfilterPngRow(size_t samples, int type, uint8_t* x, const uint8_t* up, size_t n) {
    switch (samples) {
    case 1: Unfilter<1>(type, x, up, n); break;
    case 2: Unfilter<2>(type, x, up, n); break;
    case 3: Unfilter<3>(type, x, up, n); break;
    default: Unfilter<4>(type, x, up, n); break;
    }
}

bool PngRowsTakes(const uint8_t* head, size_t size) {
    if (size < kSignatureAndHeader || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || Be32(head + 8) != 13 ||
        !ChunkIs(head + 12, "IHDR"))
        return false;
    const uint8_t* h = head + 16;
    const uint32_t width = Be32(h), height = Be32(h + 4);
    const int depth = h[8], type = h[9];
    return width > 0 && height > 0 && width <= 0x7FFFFFFFu && height <= 0x7FFFFFFFu && depth == 8 &&
           (type == 0 || type == 2 || type == 3 || type == 4 || type == 6) && h[10] == 0 && h[11] == 0 &&
           h[12] == 0 && Crc(0, head + 12, 17) == Be32(head + 29);
}

bool DecodePngRows(const DecodeInput& input, const uint8_t* head, const DecodeOptions& options,
                   const PictureSink& sink, IoError* error) {
    PngLayout png;
    png.width = Be32(head + 16);
    png.height = Be32(head + 20);
    png.colourType = head[25];
    if (!CheckInputSize(input, png.width, png.height, options, error)) return false;
    static const size_t kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
    png.samples = kSamples[png.colourType];
    png.rowBytes = static_cast<size_t>(png.width) * png.samples;
    std::memset(png.palette, 0, sizeof png.palette);
    for (auto& entry : png.palette) entry[3] = 255;

    PngBytes bytes{input, kSignatureAndHeader, {}};
    std::unique_ptr<PngImage> image;
    try {
        if (input.stream) bytes.buffer.resize(kStreamBuffer);
        // The header was read from the stream's head: the stream is moved
        // past it.
        if (input.stream) {
            uint8_t skipped[kSignatureAndHeader];
            if (!bytes.Read(skipped, kSignatureAndHeader)) return Truncated(error);
        }
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }

    PngChunkWalk walk;
    PngHeaderTaken(head + 16, &walk, error);  // PngRowsTakes took it
    for (;;) {
        uint8_t chunk[8];
        if (!bytes.Read(chunk, 8)) return Truncated(error);
        const uint32_t length = Be32(chunk);
        const uint8_t* type = chunk + 4;
        PngChunkUse use;
        if (!PngChunkMet(&walk, type, length, &use, error)) return false;
        if (use == PngChunkUse::kPassOver) {
            if (!bytes.Pass(uint64_t{length} + 4, [](const uint8_t*, size_t) { return true; })) return Truncated(error);
            continue;
        }
        const bool isImageData = use == PngChunkUse::kImageData;
        if (isImageData && !image) {
            // The rest of the file must be able to inflate to every row.
            const uint64_t at = input.stream ? input.stream->given : bytes.at;
            if (!InputCanHold(input, at, uint64_t{png.height} * (png.rowBytes + 1), kMostInflated, "PNG", error))
                return false;
            png.outChannels = (png.colourType == 0 || png.colourType == 4 ? 1 : 3) +
                              (png.colourType == 4 || png.colourType == 6 || png.transparent ? 1 : 0);
            try {
                image = std::make_unique<PngImage>(png, sink);
            } catch (const std::bad_alloc&) {
                return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
            }
            PictureInfo info;
            info.width = static_cast<int32_t>(png.width);
            info.height = static_cast<int32_t>(png.height);
            info.channels = png.outChannels;
            if (!sink.begin(sink.context, info, error)) return false;
        }

        // The body, its CRC taken as it passes: image data inflated as it
        // comes, a palette or transparency chunk kept whole to be used once
        // its CRC holds.
        uint32_t crc = Crc(0, type, 4);
        uint8_t body[kPngMostKeptBody];
        const bool fits = length <= sizeof body;
        size_t kept = 0;
        bool taken = true;
        const bool passed = bytes.Pass(length, [&](const uint8_t* data, size_t got) {
            crc = Crc(crc, data, got);
            if (isImageData) return taken = image->Take(data, got, error);
            if (fits) std::memcpy(body + kept, data, got);
            kept += got;
            return true;
        });
        if (!passed) return taken ? Truncated(error) : false;
        uint8_t stored[4];
        if (!bytes.Read(stored, 4)) return Truncated(error);
        const bool sound = crc == Be32(stored);

        if (use == PngChunkUse::kPalette || use == PngChunkUse::kTransparency) {
            bool used;
            if (!PngChunkBody(&walk, use, fits ? body : nullptr, length, sound, &used, error)) return false;
            if (used && use == PngChunkUse::kPalette) {
                png.paletteEntries = walk.paletteEntries;
                for (int i = 0; i < png.paletteEntries; ++i) std::memcpy(png.palette[i], body + 3 * i, 3);
            } else if (used && png.colourType == 3) {
                for (uint32_t i = 0; i < length; ++i) png.palette[i][3] = body[i];
                png.transparent = true;
            } else if (used) {
                for (uint32_t i = 0; i < length / 2; ++i) png.key[i] = static_cast<uint16_t>(Be16(body + 2 * i));
                png.transparent = true;
            }
            continue;
        }
        if (!sound) return PngCriticalDamaged(error);
        if (use == PngChunkUse::kEnd) {
            if (!image || !image->Complete()) return Truncated(error);
            return true;
        }
    }
}
