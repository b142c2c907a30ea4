// The native build's own PNG reader: the pixels libspng gives for every
// colour type, filter and cut of the image data into chunks, from memory
// and from a stream; and what it refuses, skips or leaves out.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/pictures/picture_files.h"
#include "pictures/formats.h"
#include "pictures/pictures.h"

using files::Bytes;

namespace {

// An 8-bit PNG, not interlaced, written as an encoder would: each row
// filtered by `filterOf(y)`, the whole compressed by zlib at `level` and cut
// into image data chunks of `piece` bytes; `before` holds chunks (whole,
// with their CRCs) put after the header.
struct FilteredPng {
    uint32_t width = 5, height = 4;
    uint8_t colourType = 2;
    // Must hold at least width * samples * height bytes, with no filter bytes between the rows:
    // FilterRows indexes it by that stride and does not check the size.
    Bytes pixels;  // the file's samples, row by row
    std::function<int(uint32_t)> filterOf = [](uint32_t) { return 0; };
    // Must not be zero, since Write steps through the image data by this amount.
    size_t piece = 1 << 20;
    int level = 6;
    Bytes before;
};

// Samples per pixel; greyscale (0) and indexed (3) both have one. At 8 bits a sample this is also
// the bytes per pixel.
size_t SamplesOf(uint8_t colourType) { return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1; }

// PNG's forward filters, from the format's own definitions.
Bytes FilterRows(const FilteredPng& s) {
    // The filters reach back a whole pixel, not a byte, so `bpp` is the distance to the left
    // neighbour. A row 9 wide of colour type 2 has n = 27.
    const size_t bpp = SamplesOf(s.colourType), n = s.width * bpp;
    Bytes out;
    // Stands in for the row above the first one, which the format takes as all zeros.
    Bytes zeros(n, 0);
    for (uint32_t y = 0; y < s.height; ++y) {
        // Predictions come from the unfiltered samples, never from `out`, because a decoder has
        // already restored those neighbours when it undoes the filter.
        const uint8_t* x = &s.pixels[y * n];
        const uint8_t* up = y ? &s.pixels[(y - 1) * n] : zeros.data();
        const int type = s.filterOf(y);
        out.push_back(static_cast<uint8_t>(type));
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? x[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            int predicted = 0;
            if (type == 1) predicted = a;
            if (type == 2) predicted = b;
            if (type == 3) predicted = (a + b) / 2;
            // The Paeth filter takes the neighbour nearest to a + b - c, with ties going to a,
            // then b. For a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b
            // is taken.
            if (type == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The cast wraps modulo 256, as the format asks: a sample of 3 predicted as 10 is
            // stored as 249.
            out.push_back(static_cast<uint8_t>(x[i] - predicted));
        }
    }
    return out;
}

Bytes Compress(const Bytes& raw, int level) {
    // `size` goes in as the room available, the worst case for this input, and comes back as the
    // length written; hence the resize below.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
    out.resize(size);
    return out;
}

// The file, with the zlib stream given (`stream`) or made from the pixels.
Bytes Write(const FilteredPng& s, const Bytes* stream = nullptr) {
    Bytes out = files::PngHead(s.width, s.height, 8, s.colourType, false);
    out.insert(out.end(), s.before.begin(), s.before.end());
    // A given stream replaces the pixels, filters and level, but the header still comes from `s`,
    // so the two can be made to disagree.
    const Bytes data = stream ? *stream : Compress(FilterRows(s), s.level);
    // The last piece may be short: 20 bytes in pieces of 7 give chunks of 7, 7 and 6.
    for (size_t at = 0; at < data.size(); at += s.piece)
        files::PngChunk(&out, "IDAT", Bytes(data.begin() + static_cast<ptrdiff_t>(at),
                                            data.begin() + static_cast<ptrdiff_t>(std::min(data.size(), at + s.piece))));
    files::PngChunk(&out, "IEND", {});
    return out;
}

// The chunk ends with its CRC, so flipping a bit in the last byte of the result damages the CRC
// and leaves the body intact.
Bytes Chunk(const char* type, const Bytes& body) {
    Bytes out;
    files::PngChunk(&out, type, body);
    return out;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run and a failure can be repeated.
Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

struct Decoded {
    bool ok = false;
    IoError error;
    Picture picture;
};

using Reader = bool (*)(const DecodeInput&, const DecodeOptions&, const PictureSink&, IoError*);

// `input` only points into `bytes`, and the sink fills `d.picture` through its address, so both
// have to live until `read` returns.
Decoded FromMemory(const Bytes& bytes, Reader read) {
    Decoded d;
    DecodeInput input;
    input.data = bytes.data();
    input.size = bytes.size();
    d.ok = read(input, DecodeOptions(), CollectingSink(&d.picture), &d.error);
    return d;
}

Decoded FromStream(const Bytes& bytes) {
    Decoded d;
    // fmemopen wants a pointer to non-const, but mode "rb" only reads from it.
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    // An EXPECT rather than an ASSERT, because gtest's fatal assertions need a function that
    // returns void.
    EXPECT_NE(stream, nullptr);
    d.ok = DecodePictureStream(stream, DecodeOptions(), CollectingSink(&d.picture), &d.error);
    std::fclose(stream);
    return d;
}

// Has the shape of a Reader so that FromMemory can call it. A file that PngRowsTakes declines
// fails the test even if DecodePng gives the right pixels.
bool Ours(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink, IoError* error) {
    EXPECT_TRUE(PngRowsTakes(input.data, input.size));
    return DecodePng(input, options, sink, error);
}

TEST(PngRows, GivesLibspngsPixelsForEveryColourTypeFilterAndCut) {
    // 200 colours, so the indices 200 to 255 in the random samples lie past the palette's end.
    const Bytes palette = RandomBytes(3 * 200, 1);
    struct Variant {
        uint8_t colourType;
        Bytes extra;  // palette and transparency chunks
    };
    const Variant variants[] = {
        {0, {}},
        {0, Chunk("tRNS", {0, 77})},
        {2, {}},
        {2, Chunk("tRNS", {0, 10, 0, 20, 0, 30})},
        {3, Chunk("PLTE", palette)},
        {3, [&] {
             // The palette has to come before its transparency chunk. With 150 alpha values for
             // 200 colours, the last 50 entries are left opaque.
             Bytes b = Chunk("PLTE", palette);
             const Bytes t = Chunk("tRNS", RandomBytes(150, 2));
             b.insert(b.end(), t.begin(), t.end());
             return b;
         }()},
        {4, {}},
        {6, {}},
    };
    // The last entry cycles through all five types, so with six rows each type appears and the
    // filter changes from one row to the next.
    const std::function<int(uint32_t)> filters[] = {
        [](uint32_t) { return 0; }, [](uint32_t) { return 1; }, [](uint32_t) { return 2; },
        [](uint32_t) { return 3; }, [](uint32_t) { return 4; }, [](uint32_t y) { return static_cast<int>(y % 5); },
    };
    // Counts the files made, choosing the compression level and giving each file its own seed: the
    // first has level 0 and seed 1, the second level 1 and seed 2.
    int n = 0;
    for (const Variant& v : variants) {
        for (const uint32_t width : {1u, 2u, 7u, 130u}) {
            for (size_t f = 0; f < std::size(filters); ++f) {
                for (const size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
                    FilteredPng s;
                    s.colourType = v.colourType;
                    s.width = width;
                    s.height = 6;
                    s.before = v.extra;
                    s.filterOf = filters[f];
                    s.piece = piece;
                    s.level = n % 3 == 0 ? 0 : n % 3 == 1 ? 1 : 9;  // stored, fast and full blocks
                    s.pixels = RandomBytes(width * s.height * SamplesOf(v.colourType), static_cast<uint32_t>(++n));
                    // Mostly a few levels, so that the transparent colour
                    // and the palette's indices past its end come up.
                    for (uint8_t& b : s.pixels) b = v.colourType == 3 ? b : b % 4 == 0 ? b : static_cast<uint8_t>(b & 0x1F);
                    // 77 is the transparent grey above. The thinning keeps only multiples of 4 or
                    // values up to 31, so 77 would not come up by itself.
                    if (v.colourType == 0) s.pixels[0] = 77;
                    // Likewise the transparent colour 10, 20, 30, which random samples would
                    // seldom match in all three at once.
                    if (v.colourType == 2) s.pixels[0] = 10, s.pixels[1] = 20, s.pixels[2] = 30;
                    const Bytes file = Write(s);
                    SCOPED_TRACE("colour type " + std::to_string(v.colourType) + (v.extra.empty() ? "" : " +chunks") +
                                 ", width " + std::to_string(width) + ", filters " + std::to_string(f) + ", pieces of " +
                                 std::to_string(piece));
                    const Decoded spng = FromMemory(file, DecodePngWithSpng);
                    const Decoded ours = FromMemory(file, Ours);
                    const Decoded streamed = FromStream(file);
                    // Stops here on a failed decode, as comparing its pixels would say nothing
                    // more.
                    ASSERT_TRUE(spng.ok) << spng.error.message;
                    ASSERT_TRUE(ours.ok) << ours.error.message;
                    ASSERT_TRUE(streamed.ok) << streamed.error.message;
                    EXPECT_EQ(ours.picture.channels, spng.picture.channels);
                    EXPECT_EQ(ours.picture.pixels, spng.picture.pixels);
                    EXPECT_EQ(streamed.picture.pixels, spng.picture.pixels);
                }
            }
        }
    }
}

TEST(PngRows, RefusesWhatIsBrokenAndReadsPastWhatIsNot) {
    FilteredPng base;
    base.width = 9;
    base.height = 5;
    base.pixels = RandomBytes(9 * 5 * 3, 7);
    // Five rows, so each filter type is used exactly once.
    base.filterOf = [](uint32_t y) { return static_cast<int>(y % 5); };
    const Bytes good = Write(base);
    // The same compressed bytes that `good` carries, kept apart so that cases can alter them
    // before they are put into chunks.
    const Bytes stream = Compress(FilterRows(base), 6);

    auto with = [&](const std::function<void(FilteredPng&)>& change) {
        FilteredPng s = base;
        change(s);
        return Write(s);
    };
    // Write computes the chunk CRCs after the change, so only the zlib data is wrong. For the
    // preset dictionary, the second byte becomes 0x3F: 0x783F is still divisible by 31, so the
    // header check passes and the dictionary flag alone is at issue. A third byte of 0x07 marks a
    // final block of type 3.
    auto withStream = [&](const std::function<void(Bytes&)>& change) {
        Bytes z = stream;
        change(z);
        return Write(base, &z);
    };
    // The good file with byte `at` made `value`, its chunk's CRC left as it was.
    auto patched = [&](size_t at, uint8_t value) {
        // The end chunk takes the last 12 bytes, so `good.size() - 13` is the last byte of the
        // image data's CRC and `good.size() - 1` that of the end chunk's.
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // 8 bytes of signature and 25 of header chunk: length 4, type 4, body 13, CRC 4. Cutting at
    // idat + 20 leaves the chunk's length and type and 12 bytes of its data.
    const size_t idat = 33;  // the first chunk after the header
    // A file whose image data run is cut by a text chunk.
    Bytes split = files::PngHead(base.width, base.height, 8, 2, false);
    // Both parts get valid CRCs and together hold the whole stream, so only the chunk between them
    // can be the reason to refuse.
    files::PngChunk(&split, "IDAT", Bytes(stream.begin(), stream.begin() + 10));
    files::PngChunk(&split, "tEXt", {'k', 0, 'v'});
    files::PngChunk(&split, "IDAT", Bytes(stream.begin() + 10, stream.end()));
    files::PngChunk(&split, "IEND", {});
    FilteredPng fewRows = base;
    // FilterRows then reads just the first three rows: 3 * 28 = 84 bytes, where the five-row
    // header calls for 140.
    fewRows.height = 3;
    const Bytes shortStream = Compress(FilterRows(fewRows), 6);

    using F = IoFailure;
    struct Case {
        const char* name;
        Bytes bytes;
        F failure;      // kNone: read
        int channels;   // when read
    };
    const Case cases[] = {
        {"the file as written", good, F::kNone, 3},
        {"a row of filter type 5", [&] {
             FilteredPng s = base;
             Bytes raw = FilterRows(s);
             // A filtered row is 28 bytes, its type byte and 27 samples, so offset 56 is the type
             // byte of the third row.
             raw[(9 * 3 + 1) * 2] = 5;
             const Bytes z = Compress(raw, 6);
             return Write(s, &z);
         }(), F::kCorrupt, 0},
        {"image data cut by another chunk", split, F::kCorrupt, 0},
        {"an indexed picture without its palette", [&] {
             FilteredPng s = base;
             s.colourType = 3;
             // One byte per pixel is enough for indexed samples; no PLTE is added, which is the
             // point of the case.
             s.pixels.resize(9 * 5);
             return Write(s);
         }(), F::kCorrupt, 0},
        {"an unknown critical chunk", with([](FilteredPng& s) { s.before = Chunk("ABCD", {1}); }), F::kCorrupt, 0},
        {"a second header", with([](FilteredPng& s) { s.before = Chunk("IHDR", Bytes(13, 1)); }), F::kCorrupt, 0},
        {"a palette whose CRC fails", with([](FilteredPng& s) {
             s.before = Chunk("PLTE", {1, 2, 3});
             // Breaks the CRC only. The same damage to a text or transparency chunk below is read
             // past, since those are ancillary, while a palette is critical.
             s.before.back() ^= 1;
         }), F::kCorrupt, 0},
        {"image data whose CRC fails", patched(good.size() - 13, good[good.size() - 13] ^ 1), F::kCorrupt, 0},
        {"an end chunk whose CRC fails", patched(good.size() - 1, good.back() ^ 1), F::kCorrupt, 0},
        {"no zlib header", withStream([](Bytes& z) { z[0] = 0x00; }), F::kCorrupt, 0},
        {"a preset dictionary", withStream([](Bytes& z) { z[1] = 0x20 | (31 - (0x7820 % 31)); }), F::kCorrupt, 0},
        {"a deflate block of the reserved type", withStream([](Bytes& z) { z[2] = 0x07; }), F::kCorrupt, 0},
        {"a zlib stream of fewer rows", Write(base, &shortStream), F::kTruncated, 0},
        {"cut in its image data", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(idat + 20)), F::kTruncated, 0},
        {"cut before its end chunk", Bytes(good.begin(), good.end() - 12), F::kTruncated, 0},
        {"a damaged text chunk", with([](FilteredPng& s) {
             s.before = Chunk("tEXt", {'k', 0, 'v'});
             s.before.back() ^= 1;
         }), F::kNone, 3},
        {"bytes after the rows in the zlib stream", withStream([](Bytes& z) { z.insert(z.end() - 4, 40, 0); }), F::kNone, 3},
        {"a transparency chunk of the wrong length", with([](FilteredPng& s) { s.before = Chunk("tRNS", {0, 1}); }),
         F::kNone, 3},
        {"a transparency chunk whose CRC fails", with([](FilteredPng& s) {
             s.before = Chunk("tRNS", {0, 1, 0, 2, 0, 3});
             s.before.back() ^= 1;
         }), F::kNone, 3},
        {"a suggested palette", with([](FilteredPng& s) { s.before = Chunk("PLTE", {1, 2, 3}); }), F::kNone, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both routes must agree on the kind of failure, not merely on failing.
        for (const bool fromStream : {false, true}) {
            const Decoded d = fromStream ? FromStream(c.bytes) : FromMemory(c.bytes, DecodePng);
            EXPECT_EQ(d.ok, c.failure == F::kNone) << d.error.message;
            EXPECT_EQ(d.error.failure, c.failure) << d.error.message;
            if (d.ok) {
                // Three channels also shows that a rejected transparency chunk adds no alpha.
                EXPECT_EQ(d.picture.channels, c.channels);
                // The readable cases all carry the same rows as `good`, so libspng's reading of
                // `good` serves for each, and libspng need not accept the altered file.
                EXPECT_EQ(d.picture.pixels, FromMemory(good, DecodePngWithSpng).picture.pixels);
            }
        }
    }
}

}  // namespace
