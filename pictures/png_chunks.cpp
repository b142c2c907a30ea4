// PNG's chunk rules, shared by every PNG reader (see png_chunks.h).
#include "pictures/png_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "pictures/bytes.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool ChunkIs(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

bool Corrupt(IoError* error, const char* why) { return Fail(error, IoFailure::kCorrupt, std::string("PNG: ") + why); }
bool Truncated(IoError* error) { return Fail(error, IoFailure::kTruncated, "the PNG file is truncated"); }

bool IsText(const uint8_t* type) { return ChunkIs(type, "tEXt") || ChunkIs(type, "zTXt") || ChunkIs(type, "iTXt"); }

}  // namespace

uint32_t PngCrc(uint32_t crc, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const uInt piece = static_cast<uInt>(size < (1u << 30) ? size : (1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, bytes, piece));
        bytes += piece;
        size -= piece;
    }
    return crc;
}

bool PngHeaderTaken(const uint8_t* h, PngChunkWalk* walk, IoError* error) {
    const uint32_t width = Be32(h), height = Be32(h + 4);
    const int depth = h[8], type = h[9];
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return Corrupt(error, "the header gives a width or height outside 1 to 2^31 - 1");
    bool depthFits = false;
    switch (type) {
    case 0: depthFits = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: depthFits = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2: case 4: case 6: depthFits = depth == 8 || depth == 16; break;
    default: return Corrupt(error, "the header gives an unknown colour type");
    }
    if (!depthFits) return Corrupt(error, "the header gives a bit depth its colour type does not have");
    if (h[10] != 0 || h[11] != 0) return Corrupt(error, "the header gives an unknown compression or filter method");
    if (h[12] > 1) return Corrupt(error, "the header gives an unknown interlace method");
    *walk = PngChunkWalk{};
    walk->colourType = type;
    walk->bitDepth = depth;
    return true;
}

bool PngChunkMet(PngChunkWalk* walk, const uint8_t* type, uint32_t length, PngChunkUse* use, IoError* error) {
    if (length > 0x7FFFFFFFu) return Corrupt(error, "a chunk has a length past 2^31");
    const bool imageData = ChunkIs(type, "IDAT");
    if (walk->lastWasImageData && !imageData) walk->imageDataOver = true;
    walk->lastWasImageData = imageData;
    if (imageData) {
        if (walk->imageDataOver) return Corrupt(error, "the image data chunks are not one run");
        if (walk->colourType == 3 && !walk->sawPalette) return Corrupt(error, "an indexed picture without its palette");
        walk->sawImageData = true;
        *use = PngChunkUse::kImageData;
    } else if (ChunkIs(type, "IEND")) {
        if (length > 0) return Corrupt(error, "the end chunk is not empty");
        *use = PngChunkUse::kEnd;
    } else if (ChunkIs(type, "PLTE")) {
        if (walk->sawPalette) return Corrupt(error, "a second palette");
        if (walk->sawImageData) return Corrupt(error, "the palette comes after the image data");
        *use = PngChunkUse::kPalette;
    } else if ((type[0] & 0x20) == 0) {
        return Corrupt(error, ChunkIs(type, "IHDR") ? "a second header" : "an unknown critical chunk");
    } else if (ChunkIs(type, "tRNS")) {
        *use = PngChunkUse::kTransparency;
    } else {
        if (IsText(type) && ++walk->texts > kPngMostTextChunks)
            return Fail(error, IoFailure::kCorrupt, "the PNG file has too many text chunks");
        *use = PngChunkUse::kPassOver;
    }
    return true;
}

bool PngCriticalDamaged(IoError* error) { return Corrupt(error, "invalid chunk checksum"); }

bool PngChunkBody(PngChunkWalk* walk, PngChunkUse use, const uint8_t* body, uint32_t length, bool sound,
                  bool* used, IoError* error) {
    *used = false;
    if (use == PngChunkUse::kPalette) {
        if (!sound) return PngCriticalDamaged(error);
        if (!body || length % 3 != 0 || length == 0 || length > kPngMostKeptBody)
            return Corrupt(error, "the palette has a bad length");
        walk->sawPalette = true;
        // A suggested palette of an RGB picture, or one of a gray picture
        // (which has none), is of no use: left out. Entries past those the
        // bit depth can index are never used.
        *used = walk->colourType == 3;
        if (*used) walk->paletteEntries = static_cast<int>(std::min(length / 3, 1u << walk->bitDepth));
        return true;
    }
    if (use != PngChunkUse::kTransparency || !sound || !body || walk->sawImageData || walk->transparencyUsed)
        return true;
    const uint32_t most = (1u << walk->bitDepth) - 1;
    switch (walk->colourType) {
    case 3: *used = length > 0 && length <= static_cast<uint32_t>(walk->paletteEntries); break;
    case 0: *used = length == 2 && Be16(body) <= most; break;
    case 2: *used = length == 6 && Be16(body) <= most && Be16(body + 2) <= most && Be16(body + 4) <= most; break;
    default: break;  // a picture with alpha of its own
    }
    walk->transparencyUsed = *used;
    return true;
}

namespace {

// Where the chunks a walk took lie in the file, and what the plain copy
// makes of them.
struct PlainLayout {
    size_t paletteAt = 0, transparencyAt = 0;  // 0: none taken
    size_t dataFrom = 0, dataTo = 0;           // the run of image data chunks
    size_t endAt = 0;                          // the end chunk
    uint32_t paletteLength = 0;                // the file's palette chunk's body
    size_t paletteKept = 0, paletteMade = 0;   // the palette's bytes kept, and the plain copy's palette body
};

bool WalkPng(const uint8_t* d, size_t n, const DecodeOptions& options, PlainLayout* layout, int64_t* width,
             int64_t* height, IoError* error) {
    if (n < 8 || std::memcmp(d, kSignature, 8) != 0) return Corrupt(error, "no PNG signature");
    if (n - 8 < 8 + 13 + 4) return Truncated(error);
    if (Be32(d + 8) != 13 || !ChunkIs(d + 12, "IHDR"))
        return Fail(error, IoFailure::kCorrupt, "the PNG file does not start with its header");
    if (PngCrc(0, d + 12, 17) != Be32(d + 29)) return PngCriticalDamaged(error);
    PngChunkWalk walk;
    if (!PngHeaderTaken(d + 16, &walk, error)) return false;
    *width = Be32(d + 16);
    *height = Be32(d + 20);
    if (!CheckPictureSize(*width, *height, options, error)) return false;

    size_t at = 33;
    for (;;) {
        if (n - at < 8) return Truncated(error);
        const uint32_t length = Be32(d + at);
        const uint8_t* type = d + at + 4;
        PngChunkUse use;
        if (!PngChunkMet(&walk, type, length, &use, error)) return false;
        if (n - at - 8 < uint64_t{length} + 4) return Truncated(error);
        const uint8_t* body = d + at + 8;
        if (use != PngChunkUse::kPassOver) {
            const bool sound = PngCrc(0, type, 4 + size_t{length}) == Be32(body + length);
            if (use == PngChunkUse::kPalette || use == PngChunkUse::kTransparency) {
                bool used;
                const uint8_t* kept = length <= kPngMostKeptBody ? body : nullptr;
                if (!PngChunkBody(&walk, use, kept, length, sound, &used, error)) return false;
                if (used && use == PngChunkUse::kPalette) {
                    layout->paletteAt = at;
                    layout->paletteLength = length;
                } else if (used) {
                    layout->transparencyAt = at;
                }
            } else if (!sound) {
                return PngCriticalDamaged(error);
            }
            if (use == PngChunkUse::kImageData) {
                if (layout->dataFrom == 0) layout->dataFrom = at;
                layout->dataTo = at + 12 + length;
            }
            if (use == PngChunkUse::kEnd) {
                layout->endAt = at;
                break;
            }
        }
        at += 12 + size_t{length};
    }
    if (layout->dataFrom == 0) return Truncated(error);  // an end chunk and no image data
    layout->paletteKept = 3 * static_cast<size_t>(walk.paletteEntries);
    layout->paletteMade = size_t{3} << walk.bitDepth;
    return true;
}

// The pieces of the plain copy in order, each with where it is read from in
// the file and its size in the copy.
struct Piece {
    size_t from, size;
};

std::vector<Piece> PlainPieces(const PlainLayout& l, const uint8_t* d) {
    std::vector<Piece> pieces = {{0, 33}};
    if (l.paletteAt != 0) pieces.push_back({l.paletteAt, 12 + l.paletteMade});
    if (l.transparencyAt != 0) pieces.push_back({l.transparencyAt, 12 + size_t{Be32(d + l.transparencyAt)}});
    pieces.push_back({l.dataFrom, l.dataTo - l.dataFrom});
    pieces.push_back({l.endAt, 12});
    return pieces;
}

// Writes the plain copy to `out` from the file at `d`. `out` may be `d`
// itself where no piece, written, reaches past where the next one is read.
void WritePlain(const PlainLayout& l, const std::vector<Piece>& pieces, const uint8_t* d, uint8_t* out) {
    size_t w = 0;
    for (const Piece& piece : pieces) {
        if (piece.from == l.paletteAt && l.paletteAt != 0) {
            // The palette cut or padded with opaque black to the entries
            // the bit depth indexes, so that every index finds one.
            std::memmove(out + w + 8, d + piece.from + 8, l.paletteKept);
            PutBe32(out + w, static_cast<uint32_t>(l.paletteMade));
            std::memcpy(out + w + 4, "PLTE", 4);
            std::memset(out + w + 8 + l.paletteKept, 0, l.paletteMade - l.paletteKept);
            PutBe32(out + w + 8 + l.paletteMade, PngCrc(0, out + w + 4, 4 + l.paletteMade));
        } else {
            std::memmove(out + w, d + piece.from, piece.size);  // the end chunk is empty, its CRC sound
        }
        w += piece.size;
    }
}

}  // namespace

bool PlainPng(const uint8_t* d, size_t n, const DecodeOptions& options, std::vector<uint8_t>* plain,
              int64_t* width, int64_t* height, IoError* error) {
    plain->clear();
    PlainLayout layout;
    if (!WalkPng(d, n, options, &layout, width, height, error)) return false;
    const std::vector<Piece> pieces = PlainPieces(layout, d);
    // A file that is its own plain copy is left as it is.
    size_t size = 0;
    bool same = layout.paletteKept == layout.paletteMade && layout.paletteLength == layout.paletteMade;
    for (const Piece& piece : pieces) {
        same = same && piece.from == size;
        size += piece.size;
    }
    if (same && size == n) return true;
    try {
        plain->resize(size);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the file's bytes");
    }
    WritePlain(layout, pieces, d, plain->data());
    return true;
}

bool PlainPngInPlace(std::vector<uint8_t>* bytes, const DecodeOptions& options, int64_t* width, int64_t* height,
                     IoError* error) {
    std::vector<uint8_t> plain;
    PlainLayout layout;
    if (!WalkPng(bytes->data(), bytes->size(), options, &layout, width, height, error)) return false;
    const std::vector<Piece> pieces = PlainPieces(layout, bytes->data());
    size_t w = 0;
    bool fits = true;
    for (size_t i = 0; i < pieces.size(); ++i) {
        w += pieces[i].size;
        fits = fits && (i + 1 == pieces.size() ? w <= bytes->size() : w <= pieces[i + 1].from);
    }
    if (fits) {
        WritePlain(layout, pieces, bytes->data(), bytes->data());
        bytes->resize(w);
        return true;
    }
    // A palette padded past what the file had before the next chunk taken:
    // a copy of its own.
    try {
        plain.resize(w);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the file's bytes");
    }
    WritePlain(layout, pieces, bytes->data(), plain.data());
    bytes->swap(plain);
    return true;
}

bool DecodePng(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
               IoError* error) {
    // The header is read from the bytes in memory, or from the head the
    // stream gives again first.
    const uint8_t* head = input.stream ? input.stream->head : input.data;
    const size_t headSize = input.stream ? (input.stream->headAt == 0 ? input.stream->headSize : 0) : input.size;
    if (PngRowsTakes(head, headSize)) return DecodePngRows(input, head, options, sink, error);
#ifdef _WIN32
    // The other PNGs are read whole, then by stb from their plain copy: a
    // stream's bytes are made their plain copy in place, which stb's checks
    // then take as they are.
    if (!input.stream) return DecodeWithStb(input.data, input.size, options, sink, error);
    std::vector<uint8_t> bytes;
    int64_t width = 0, height = 0;
    if (!ReadInputWhole(input.stream, &bytes, error) || !PlainPngInPlace(&bytes, options, &width, &height, error))
        return false;
    return DecodeWithStb(bytes.data(), bytes.size(), options, sink, error);
#else
    return DecodePngWithSpng(input, options, sink, error);
#endif
}

bool PngImageDataFault(const uint8_t* d, size_t n, IoError* error) {
    if (n < 33) return false;
    const uint32_t width = Be32(d + 16), height = Be32(d + 20);
    const int depth = d[24], type = d[25];
    const bool interlaced = d[28] == 1;
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    if (type > 6 || kChannels[type] == 0) return false;
    const uint64_t bitsPerPixel = uint64_t{static_cast<uint32_t>(kChannels[type])} * static_cast<uint32_t>(depth);
    // The image data's bytes, chunk by chunk (the plain copy holds one run).
    std::vector<std::pair<const uint8_t*, uint32_t>> pieces;
    for (size_t at = 33; n - at >= 12;) {
        const uint32_t length = Be32(d + at);
        if (n - at - 12 < length) break;
        if (ChunkIs(d + at + 4, "IDAT")) pieces.emplace_back(d + at + 8, length);
        at += 12 + size_t{length};
    }
    // The zlib header, as our reader checks it, then the deflate stream.
    uint8_t header[2];
    size_t headerBytes = 0;
    for (auto& piece : pieces) {
        while (piece.second > 0 && headerBytes < 2) {
            header[headerBytes++] = *piece.first++;
            --piece.second;
        }
    }
    if (headerBytes < 2) {
        Truncated(error);
        return true;
    }
    const uint32_t cmf = header[0], flg = header[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20)) {
        Corrupt(error, "the image data is not a zlib stream");
        return true;
    }

    // The rows of each pass: how many, and their bytes with the filter byte.
    struct Rows {
        uint64_t count, stride;
    };
    std::vector<Rows> passes;
    static const uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const uint32_t kWhole[1][4] = {{0, 0, 1, 1}};
    const auto* pass = interlaced ? kAdam7 : kWhole;
    for (size_t i = 0; i < (interlaced ? 7u : 1u); ++i) {
        const uint32_t x0 = pass[i][0], y0 = pass[i][1], dx = pass[i][2], dy = pass[i][3];
        const uint64_t across = width > x0 ? (uint64_t{width} - x0 + dx - 1) / dx : 0;
        const uint64_t down = height > y0 ? (uint64_t{height} - y0 + dy - 1) / dy : 0;
        if (across > 0 && down > 0) passes.push_back({down, 1 + (across * bitsPerPixel + 7) / 8});
    }
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    uint8_t out[1 << 15];
    size_t at = 0;                  // the pass being inflated
    uint64_t row = 0, intoRow = 0;  // its row, and the byte of that row
    uint8_t filter = 0;             // that row's filter type
    const char* fault = nullptr;
    bool ended = false;
    for (size_t p = 0; p < pieces.size() && !ended && !fault && at < passes.size(); ++p) {
        z.next_in = const_cast<Bytef*>(pieces[p].first);
        z.avail_in = pieces[p].second;
        while (!ended && !fault && at < passes.size()) {
            z.next_out = out;
            z.avail_out = sizeof out;
            const int code = inflate(&z, Z_NO_FLUSH);
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                fault = "the image data is damaged";
                break;
            }
            const size_t made = sizeof out - z.avail_out;
            for (size_t i = 0; i < made && at < passes.size();) {
                if (intoRow == 0) filter = out[i];
                const uint64_t take = std::min<uint64_t>(made - i, passes[at].stride - intoRow);
                i += static_cast<size_t>(take);
                intoRow += take;
                // A row's filter type is checked once the row is whole, as
                // our reader checks it.
                if (intoRow == passes[at].stride) {
                    if (filter > 4) {
                        fault = "a row has an unknown filter type";
                        break;
                    }
                    intoRow = 0;
                    if (++row == passes[at].count) {
                        row = 0;
                        ++at;
                    }
                }
            }
            ended = code == Z_STREAM_END;
            if (made == 0 && z.avail_in == 0) break;  // wants the next piece
            if (made == 0 && code == Z_BUF_ERROR) break;
        }
    }
    inflateEnd(&z);
    if (fault) {
        Corrupt(error, fault);
        return true;
    }
    if (at < passes.size()) {
        Truncated(error);
        return true;
    }
    return false;
}
