// Indexed PNG of the smallest bit depth for colour pictures of at most 256
// colours: the palette is found and the rows compressed (zlib) in bands on
// threads, cut by the picture alone, so the file's bytes are the same on any
// machine. A picture of two colours (the usual render) is numbered in the
// same pass that finds them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pictures/formats.h"
#include "pictures/bytes.h"

namespace {

// The colours of a picture with alpha as one 32-bit value each, in a small
// open-addressing table, numbered in the order they are added; stops adding
// past `most` (at most 256).
struct ColourTable {
    static constexpr uint32_t kSlots = 1024;
    uint32_t keys[kSlots];
    int16_t index[kSlots];
    uint32_t colours[256];
    int count = 0;
    int most = 256;

    explicit ColourTable(int most_ = 256) : most(most_) { std::memset(index, -1, sizeof index); }

    // The colour's number, adding it; -1 once there are too many.
    int Lookup(uint32_t key) {
        uint32_t slot = (key * 2654435761u) >> 22;
        for (;;) {
            if (index[slot] < 0) {
                if (count == most) return -1;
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

#if defined(__SSE2__)
// The bits PixelsOf sets when all 16 pixels are the colour.
template <int kChannels>
constexpr uint64_t kEveryPixel = [] {
    uint64_t bits = 0;
    for (int k = 0; k < 16; ++k) bits |= uint64_t{1} << (kChannels * k);
    return bits;
}();

// Bit kChannels * k set for each pixel k of the 16 at `row` that is exactly
// the colour of `pattern` (its key repeated in the pixels' layout: for 3
// bytes a pixel, the 48 bytes of 16 pixels of it).
template <int kChannels>
uint64_t PixelsOf(const uint8_t* row, const __m128i pattern[kChannels]) {
    uint64_t equal = 0;  // a bit a byte
    for (int v = 0; v < kChannels; ++v) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * v));
        equal |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern[v])))} << (16 * v);
    }
    // A pixel is the colour when all of its bytes are.
    uint64_t all = equal;
    for (int i = 1; i < kChannels; ++i) all &= equal >> i;
    return all & kEveryPixel<kChannels>;
}

// `key`'s bytes (red, green, blue, alpha) laid out as 16 pixels of
// kChannels bytes.
template <int kChannels>
void PatternOf(uint32_t key, __m128i pattern[kChannels]) {
    alignas(16) uint8_t bytes[16 * kChannels];
    for (int i = 0; i < 16 * kChannels; ++i) bytes[i] = static_cast<uint8_t>(key >> (8 * (i % kChannels)));
    for (int v = 0; v < kChannels; ++v) pattern[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * v));
}
#endif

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
    // Numbers pixel x; false when it is a colour past the table's 256.
    auto numberPixel = [&](int32_t x) {
        const uint32_t key = KeyOf(row + static_cast<size_t>(x) * kChannels, kChannels);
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
            return true;
        }
        values[x] = static_cast<uint8_t>(key == keyA ? indexA : indexB);
        return true;
    };
    int32_t x = 0;
#if defined(__SSE2__)
    // Blocks of 16 pixels that are all one of the two colours at hand are
    // numbered from comparisons of their bytes with both; a block with any
    // other colour pixel by pixel, which may change the two.
    __m128i patternA[kChannels], patternB[kChannels];
    PatternOf<kChannels>(keyA, patternA);
    PatternOf<kChannels>(keyB, patternB);
    for (const int32_t blocksEnd = width & ~15; x < blocksEnd;) {
        const uint8_t* block = row + static_cast<size_t>(x) * kChannels;
        const uint64_t isA = PixelsOf<kChannels>(block, patternA);
        if ((isA | PixelsOf<kChannels>(block, patternB)) == kEveryPixel<kChannels>) {
            for (int k = 0; k < 16; ++k)
                values[x + k] = static_cast<uint8_t>((isA >> (kChannels * k)) & 1 ? indexA : indexB);
            x += 16;
            continue;
        }
        const uint32_t wasA = keyA, wasB = keyB;
        for (const int32_t end = x + 16; x < end; ++x)
            if (!numberPixel(x)) return false;
        if (keyA != wasA || keyB != wasB) {
            PatternOf<kChannels>(keyA, patternA);
            PatternOf<kChannels>(keyB, patternB);
        }
    }
#endif
    for (; x < width; ++x)
        if (!numberPixel(x)) return false;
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
// to eight (the passes are bound by memory, so more gain little), and no
// more than `allowed` when it is 1 or more.
int PassThreads(uint64_t pixels, int32_t allowed) {
    if (pixels < (uint64_t{1} << 20)) return 1;
    unsigned cores = std::thread::hardware_concurrency();
    if (allowed > 0) cores = std::min(cores, static_cast<unsigned>(allowed));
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

// Makes the first pixel of a band's first row, `row`, both colours at hand
// for NumberRow, numbered in `table`, so that neither stands for a colour
// the band has not met.
void StartAtFirstPixel(const uint8_t* row, int channels, ColourTable* table, uint32_t recent[2],
                       int recentIndex[2]) {
    recent[0] = recent[1] = KeyOf(row, channels);
    recentIndex[0] = recentIndex[1] = table->Lookup(recent[0]);
}

// The palette of a colour picture of at most 256 colours, numbered in the
// order the colours first appear, rows top to bottom; false for more.
// Each band of rows gathers its own colours in their order; the bands'
// lists joined in row order give every colour where it first appears, so
// the palette is the same however the rows were shared out.
bool FindPalette(const RowSource& source, ColourTable* palette, int32_t threads) {
    const PictureInfo& info = source.info;
    const int bands = PassThreads(static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height), threads);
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
        if (first < end)
            StartAtFirstPixel(SourceRow(source, first, buffer.get()), info.channels, table, recent, recentIndex);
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

// Appends a PNG chunk: its length, type, data and CRC.
void PutChunk(std::vector<uint8_t>* out, const char type[4], const uint8_t* data, size_t size) {
    const size_t at = out->size();
    out->resize(at + 12 + size);
    uint8_t* chunk = out->data() + at;
    PutBe32(chunk, static_cast<uint32_t>(size));
    std::memcpy(chunk + 4, type, 4);
    if (size) std::memcpy(chunk + 8, data, size);
    PutBe32(chunk + 8 + size, static_cast<uint32_t>(crc32_z(0, chunk + 4, size + 4)));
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

// An indexed PNG's rows of palette numbers, packed, each after its filter
// byte (none: such rows gain nothing from filters), in bands of about
// kBandBytes that are compressed apart and joined into one zlib stream
// whose checksum is put together from theirs.
struct IndexedRows {
    struct Band {
        std::vector<uint8_t> deflated;
        uLong adler = 1;
        size_t rawBytes = 0;
        bool done = false;
    };
    int depth = 1;
    size_t lineBytes = 0;
    int32_t bandRows = 0, bands = 0;
    std::unique_ptr<uint8_t[]> raw;
    std::vector<Band> pieces;

    uint8_t* Line(int32_t y) { return raw.get() + static_cast<size_t>(y) * lineBytes; }
    int32_t First(int32_t band) const { return band * bandRows; }
    int32_t End(int32_t band, int32_t height) const { return std::min(height, First(band) + bandRows); }
};

// Lays out and allocates the rows of a picture at `depth` bits a pixel.
bool LayOutRows(const PictureInfo& info, int depth, IndexedRows* rows, IoError* error) {
    rows->depth = depth;
    rows->lineBytes = 1 + (static_cast<size_t>(info.width) * static_cast<size_t>(depth) + 7) / 8;
    if (rows->lineBytes > SIZE_MAX / static_cast<size_t>(info.height))
        return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
    rows->bandRows = static_cast<int32_t>(std::max<size_t>(1, kBandBytes / rows->lineBytes));
    rows->bands = static_cast<int32_t>((int64_t{info.height} + rows->bandRows - 1) / rows->bandRows);
    rows->raw.reset(new (std::nothrow) uint8_t[rows->lineBytes * static_cast<size_t>(info.height)]);
    if (!rows->raw) return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
    try {
        rows->pieces.assign(static_cast<size_t>(rows->bands), IndexedRows::Band());
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
    }
    return true;
}

// Compresses one band of the rows: its piece of the stream and its checksum.
void DeflateBand(IndexedRows* rows, int32_t band, int32_t height) {
    IndexedRows::Band& piece = rows->pieces[static_cast<size_t>(band)];
    const uint8_t* lines = rows->Line(rows->First(band));
    piece.rawBytes = static_cast<size_t>(rows->End(band, height) - rows->First(band)) * rows->lineBytes;
    piece.adler = adler32_z(1, lines, piece.rawBytes);
    piece.done = DeflatePiece(lines, piece.rawBytes, band == rows->bands - 1, rows->depth < 8, &piece.deflated);
}

// Runs work(band) for every band on `threads` threads, each taking the next
// band not yet taken until none is left.
template <class Work>
void EachBand(const IndexedRows& rows, int threads, Work work) {
    std::atomic<int32_t> next{0};
    OnThreads(std::min(threads, rows.bands), [&](int) {
        for (int32_t band; (band = next.fetch_add(1)) < rows.bands;) work(band);
    });
}

// The rows numbered by `palette`, which holds every colour of the picture,
// and each band compressed as soon as it is made.
void NumberByPalette(const RowSource& source, const ColourTable& palette, IndexedRows* rows, int threads) {
    const PictureInfo& info = source.info;
    const size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
    std::atomic<int32_t> next{0};
    OnThreads(std::min(threads, rows->bands), [&](int) {
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[rowBytes]);
        std::unique_ptr<uint8_t[]> values(new (std::nothrow) uint8_t[static_cast<size_t>(info.width)]);
        std::unique_ptr<ColourTable> table(new (std::nothrow) ColourTable(palette));
        if (!buffer || !values || !table) return;
        uint32_t recent[2] = {palette.colours[0], palette.colours[0]};
        int recentIndex[2] = {0, 0};
        for (int32_t band; (band = next.fetch_add(1)) < rows->bands;) {
            for (int32_t y = rows->First(band); y < rows->End(band, info.height); ++y) {
                // Every colour is in the table already: nothing is added.
                NumberRowOf(SourceRow(source, y, buffer.get()), info.channels, info.width, table.get(),
                            recent, recentIndex, values.get());
                uint8_t* line = rows->Line(y);
                line[0] = 0;
                PackSamples(values.get(), info.width, rows->depth, line + 1);
            }
            DeflateBand(rows, band, info.height);
        }
    });
}

// The rows of a picture of at most two colours, in one pass over it rather
// than one to find the palette and one to number by it: each band numbers
// its pixels at one bit by the colours in the order it meets them, and once
// every band is done, the palette is their colours in the bands' order and
// the bands whose first colour is the palette's second have their bits
// turned over. False, with `rows` of no use, when a band meets a third colour
// or the bands more than two in all.
bool NumberTwoColours(const RowSource& source, ColourTable* palette, IndexedRows* rows, int threads) {
    const PictureInfo& info = source.info;
    const size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
    std::vector<ColourTable> met;
    try {
        met.assign(static_cast<size_t>(rows->bands), ColourTable(2));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::atomic<bool> more{false};  // a band met a third colour
    std::atomic<int32_t> next{0};
    OnThreads(std::min(threads, rows->bands), [&](int) {
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[rowBytes]);
        std::unique_ptr<uint8_t[]> values(new (std::nothrow) uint8_t[static_cast<size_t>(info.width)]);
        if (!buffer || !values) {
            more = true;
            return;
        }
        for (int32_t band; !more.load(std::memory_order_relaxed) && (band = next.fetch_add(1)) < rows->bands;) {
            ColourTable* table = &met[static_cast<size_t>(band)];
            const int32_t first = rows->First(band);
            uint32_t recent[2];
            int recentIndex[2];
            StartAtFirstPixel(SourceRow(source, first, buffer.get()), info.channels, table, recent, recentIndex);
            for (int32_t y = first; y < rows->End(band, info.height); ++y) {
                if (!NumberRowOf(SourceRow(source, y, buffer.get()), info.channels, info.width, table, recent,
                                 recentIndex, values.get())) {
                    more = true;
                    return;
                }
                uint8_t* line = rows->Line(y);
                line[0] = 0;
                PackSamples(values.get(), info.width, 1, line + 1);
            }
        }
    });
    if (more) return false;
    for (const ColourTable& table : met)
        for (int i = 0; i < table.count; ++i)
            if (palette->Lookup(table.colours[i]) < 0) return false;
    // A band's numbers are the palette's where its first colour is the
    // palette's first; else every pixel's bit turns over, the bits past the
    // row's last pixel staying 0.
    std::vector<char> turned(static_cast<size_t>(rows->bands));
    for (int32_t band = 0; band < rows->bands; ++band)
        turned[static_cast<size_t>(band)] = palette->Lookup(met[static_cast<size_t>(band)].colours[0]) != 0;
    const size_t fullBytes = static_cast<size_t>(info.width) / 8;
    const uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (info.width % 8));
    EachBand(*rows, threads, [&](int32_t band) {
        if (turned[static_cast<size_t>(band)]) {
            for (int32_t y = rows->First(band); y < rows->End(band, info.height); ++y) {
                uint8_t* bits = rows->Line(y) + 1;
                for (size_t i = 0; i < fullBytes; ++i) bits[i] = static_cast<uint8_t>(~bits[i]);
                if (lastMask) bits[fullBytes] ^= lastMask;
            }
        }
        DeflateBand(rows, band, info.height);
    });
    return true;
}

// The PNG of `rows` and `palette`: the bands' compressed pieces joined into
// one zlib stream in IDAT chunks, after the header and palette chunks.
bool WriteIndexedPng(const PictureInfo& info, const ColourTable& palette, IndexedRows* rows,
                     std::vector<uint8_t>* bytes, IoError* error) {
    rows->raw.reset();
    size_t compressedBytes = 2 + 4;  // the zlib header and checksum
    uLong adler = 1;
    for (const IndexedRows::Band& piece : rows->pieces) {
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
    for (IndexedRows::Band& piece : rows->pieces) {
        std::memcpy(compressed.get() + joined, piece.deflated.data(), piece.deflated.size());
        joined += piece.deflated.size();
        std::vector<uint8_t>().swap(piece.deflated);
    }
    PutBe32(compressed.get() + joined, static_cast<uint32_t>(adler));

    uint8_t header[13];
    PutBe32(header, static_cast<uint32_t>(info.width));
    PutBe32(header + 4, static_cast<uint32_t>(info.height));
    header[8] = static_cast<uint8_t>(rows->depth);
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

void PackSamples(const uint8_t* values, int32_t width, int depth, uint8_t* out) {
    switch (depth) {
    case 1: PackAt<1>(values, width, out); break;
    case 2: PackAt<2>(values, width, out); break;
    case 4: PackAt<4>(values, width, out); break;
    default: std::memcpy(out, values, static_cast<size_t>(width)); break;
    }
}

bool EncodeIndexedPngIfFew(const RowSource& source, std::vector<uint8_t>* bytes, IoError* error,
                           bool* written, int32_t threads) {
    *written = false;
    const PictureInfo& info = source.info;
    const int passThreads =
        PassThreads(static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height), threads);
    // The usual render, two colours, in one pass; others after finding
    // their palette.
    std::unique_ptr<ColourTable> palette(new ColourTable(2));
    IndexedRows rows;
    IoError ignored;
    if (!LayOutRows(info, 1, &rows, &ignored) || !NumberTwoColours(source, palette.get(), &rows, passThreads)) {
        palette.reset(new ColourTable);
        rows = IndexedRows();
        if (!FindPalette(source, palette.get(), threads)) return true;
        if (!LayOutRows(info, DepthFor(palette->count), &rows, error)) return false;
        NumberByPalette(source, *palette, &rows, passThreads);
    }
    *written = true;
    return WriteIndexedPng(info, *palette, &rows, bytes, error);
}
