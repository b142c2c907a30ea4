// Small picture files made byte by byte, for tests that need files no
// encoder of ours writes: PNG of any colour type, bit depth and interlace,
// palettes shorter than their indices, GIF, paletted BMP, and headers that
// lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace files {

using Bytes = std::vector<uint8_t>;

inline void Be32(Bytes* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}
inline void Le16(Bytes* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
inline void Le32(Bytes* out, uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}

inline uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void PngChunk(Bytes* out, const char* type, const Bytes& body) {
    Be32(out, static_cast<uint32_t>(body.size()));
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), body.begin(), body.end());
    Be32(out, Crc32(out->data() + start, out->size() - start));
}

// A zlib stream of stored (uncompressed) blocks.
inline Bytes ZlibStored(const Bytes& data) {
    Bytes out = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(data.size() - at, 65535);
        out.push_back(at + n == data.size() ? 1 : 0);
        Le16(&out, static_cast<uint32_t>(n));
        Le16(&out, static_cast<uint32_t>(~n & 0xFFFF));
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at),
                   data.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Be32(&out, b << 16 | a);
    return out;
}

struct PngSpec {
    uint32_t width = 1, height = 1;
    uint8_t bitDepth = 8, colorType = 2;
    bool interlaced = false;
    // Samples of every pixel, row by row, each of `bitDepth` bits (16-bit
    // ones as values up to 65535).
    std::vector<uint32_t> samples;
    Bytes palette;  // PLTE body
    Bytes trns;     // tRNS body
};

inline int SamplesPerPixel(uint8_t colorType) {
    switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    default: return 4;
    }
}

// The filtered (filter 0) rows of the pixels (x0 + k dx, y0 + j dy).
inline void PngRows(const PngSpec& s, uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy, Bytes* out) {
    const uint32_t n = static_cast<uint32_t>(SamplesPerPixel(s.colorType));
    for (uint32_t y = y0; y < s.height; y += dy) {
        if (x0 >= s.width) return;
        out->push_back(0);
        uint32_t bits = 0, count = 0;
        for (uint32_t x = x0; x < s.width; x += dx) {
            for (uint32_t c = 0; c < n; ++c) {
                const uint32_t v = s.samples[(y * s.width + x) * n + c];
                if (s.bitDepth == 16) {
                    out->push_back(static_cast<uint8_t>(v >> 8));
                    out->push_back(static_cast<uint8_t>(v));
                } else if (s.bitDepth == 8) {
                    out->push_back(static_cast<uint8_t>(v));
                } else {
                    bits = bits << s.bitDepth | v;
                    count += s.bitDepth;
                    if (count == 8) {
                        out->push_back(static_cast<uint8_t>(bits));
                        bits = count = 0;
                    }
                }
            }
        }
        if (count > 0) out->push_back(static_cast<uint8_t>(bits << (8 - count)));
    }
}

// A PNG's signature and header chunk.
inline Bytes PngHead(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colorType, bool interlaced) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    Be32(&ihdr, width);
    Be32(&ihdr, height);
    ihdr.insert(ihdr.end(), {bitDepth, colorType, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
    PngChunk(&out, "IHDR", ihdr);
    return out;
}

// The zlib stream of `s`'s rows, filtered with type 0, in its passes when
// interlaced: the body of its image data chunk.
inline Bytes PngImageData(const PngSpec& s) {
    Bytes raw;
    if (s.interlaced) {
        static const uint32_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : kPass) PngRows(s, p[0], p[1], p[2], p[3], &raw);
    } else {
        PngRows(s, 0, 0, 1, 1, &raw);
    }
    return ZlibStored(raw);
}

inline Bytes Png(const PngSpec& s) {
    Bytes out = PngHead(s.width, s.height, s.bitDepth, s.colorType, s.interlaced);
    if (!s.palette.empty()) PngChunk(&out, "PLTE", s.palette);
    if (!s.trns.empty()) PngChunk(&out, "tRNS", s.trns);
    if (!s.samples.empty()) PngChunk(&out, "IDAT", PngImageData(s));
    PngChunk(&out, "IEND", {});
    return out;
}

// Where a GIF's image lies on its screen.
struct GifPlace {
    uint16_t screenWidth, screenHeight, left, top;
};

// A GIF of one image; indices are written as 8-bit LZW codes with a clear
// code before every 250, so that the code width never grows past 9 bits.
// The image fills its screen unless `place` says otherwise.
inline Bytes Gif(uint16_t width, uint16_t height, const Bytes& palette /* 256 x RGB */,
                 const Bytes& indices, int transparent = -1, GifPlace place = {0, 0, 0, 0}) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    Le16(&out, place.screenWidth ? place.screenWidth : width);
    Le16(&out, place.screenHeight ? place.screenHeight : height);
    out.insert(out.end(), {0xF7, 0, 0});  // a 256-colour global table
    Bytes table = palette;
    table.resize(768, 0);
    out.insert(out.end(), table.begin(), table.end());
    if (transparent >= 0)
        out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<uint8_t>(transparent), 0});
    out.push_back(0x2C);
    Le16(&out, place.left);
    Le16(&out, place.top);
    Le16(&out, width);
    Le16(&out, height);
    out.push_back(0);
    out.push_back(8);  // LZW minimum code size
    Bytes data;
    uint32_t bits = 0, count = 0;
    auto put = [&](uint32_t code) {
        bits |= code << count;
        count += 9;
        while (count >= 8) {
            data.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i % 250 == 0) put(256);
        put(indices[i]);
    }
    put(257);
    if (count > 0) data.push_back(static_cast<uint8_t>(bits));
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at),
                   data.begin() + static_cast<ptrdiff_t>(at + n));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

// One scan of a progressive JPEG: its band of coefficients and the bit
// positions of its successive approximation.
struct JpegScan {
    uint8_t first, last, high, low;
};

// The start of a JPEG of one gray component up to its first scan: a
// quantisation table of ones, the frame header of `frame` (SOF0 or SOF2) and
// Huffman tables of one one-bit code each, for a DC difference of 0 and for
// the end of a block or band; the DC code `dcCodeBits` long.
inline Bytes GrayJpegHead(uint8_t frame, uint16_t width, uint16_t height, int dcCodeBits = 1) {
    Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    out.insert(out.end(), 64, 1);
    out.insert(out.end(), {0xFF, frame, 0, 11, 8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                           static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0});
    for (const uint8_t table : {0x00, 0x10}) {
        const int bits = table == 0x00 ? dcCodeBits : 1;
        out.insert(out.end(), {0xFF, 0xC4, 0, 20, table});
        for (int length = 1; length <= 16; ++length) out.push_back(length == bits ? 1 : 0);
        out.push_back(0);
    }
    return out;
}

// A progressive JPEG of one gray component, every block flat mid-gray: one
// Huffman code for a DC difference of 0 (`dcCodeBits` long) and one of one
// bit for the end of a band, so that a first DC scan takes `dcCodeBits` a
// block and every other scan one bit a block.
inline Bytes ProgressiveGrayJpeg(uint16_t width, uint16_t height, const std::vector<JpegScan>& scans,
                                 int dcCodeBits = 1) {
    Bytes out = GrayJpegHead(0xC2, width, height, dcCodeBits);
    const size_t blocks = size_t{(width + 7u) / 8u} * ((height + 7u) / 8u);
    for (const JpegScan& scan : scans) {
        out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, scan.first, scan.last,
                               static_cast<uint8_t>(scan.high << 4 | scan.low)});
        const size_t bits = blocks * (scan.first == 0 && scan.high == 0 ? dcCodeBits : 1);
        out.insert(out.end(), bits / 8, 0);
        if (bits % 8) out.push_back(static_cast<uint8_t>(0xFF >> (bits % 8)));  // padded with ones
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A baseline JPEG of one gray component, every block flat mid-gray (two
// bits a block: a DC difference of 0 and the end of the block), with a
// restart marker after every `restartInterval` blocks (0: none).
inline Bytes BaselineGrayJpeg(uint16_t width, uint16_t height, uint16_t restartInterval) {
    Bytes out = GrayJpegHead(0xC0, width, height);
    if (restartInterval > 0)
        out.insert(out.end(), {0xFF, 0xDD, 0, 4, static_cast<uint8_t>(restartInterval >> 8),
                               static_cast<uint8_t>(restartInterval)});
    out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
    const size_t blocks = size_t{(width + 7u) / 8u} * ((height + 7u) / 8u);
    const size_t run = restartInterval > 0 ? restartInterval : blocks;
    for (size_t at = 0, marker = 0; at < blocks; at += run, ++marker) {
        if (at > 0) out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xD0 + (marker - 1) % 8)});
        const size_t bits = 2 * std::min(run, blocks - at);
        out.insert(out.end(), bits / 8, 0);
        if (bits % 8) out.push_back(static_cast<uint8_t>(0xFF >> (bits % 8)));
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A BMP header (file header and 40-byte info header) for an uncompressed
// picture of `bits` a pixel whose pixels would start right after it.
inline Bytes BmpHeader(int32_t width, int32_t height, uint16_t bits, uint32_t fileSize) {
    Bytes out = {'B', 'M'};
    Le32(&out, fileSize);
    Le32(&out, 0);
    Le32(&out, 54);
    Le32(&out, 40);
    Le32(&out, static_cast<uint32_t>(width));
    Le32(&out, static_cast<uint32_t>(height));
    Le16(&out, 1);
    Le16(&out, bits);
    Le32(&out, 0);
    Le32(&out, 0);
    Le32(&out, 2835);
    Le32(&out, 2835);
    Le32(&out, 0);
    Le32(&out, 0);
    return out;
}

// A BMP of `bits` (1, 4 or 8) a pixel: the palette `palette` (RGB triples,
// as many as given) after a header of `headerSize` bytes (12, the OS/2
// header whose entries take 3 bytes; or 40), then the rows of `indices`
// bottom-up, each padded to 4 bytes.
inline Bytes PalettedBmp(int32_t width, int32_t height, uint16_t bits, uint32_t headerSize,
                         const Bytes& palette, const Bytes& indices) {
    const uint32_t entrySize = headerSize == 12 ? 3 : 4;
    const uint32_t offset = 14 + headerSize + static_cast<uint32_t>(palette.size() / 3) * entrySize;
    const uint32_t stride = (static_cast<uint32_t>(width) * bits + 31) / 32 * 4;
    Bytes out = {'B', 'M'};
    Le32(&out, offset + stride * static_cast<uint32_t>(height));
    Le32(&out, 0);
    Le32(&out, offset);
    Le32(&out, headerSize);
    if (headerSize == 12) {
        Le16(&out, static_cast<uint32_t>(width));
        Le16(&out, static_cast<uint32_t>(height));
        Le16(&out, 1);
        Le16(&out, bits);
    } else {
        Le32(&out, static_cast<uint32_t>(width));
        Le32(&out, static_cast<uint32_t>(height));
        Le16(&out, 1);
        Le16(&out, bits);
        out.resize(14 + headerSize, 0);  // no compression; sizes and counts left to the reader
    }
    for (size_t i = 0; i + 3 <= palette.size(); i += 3) {
        out.insert(out.end(), {palette[i + 2], palette[i + 1], palette[i]});
        if (entrySize == 4) out.push_back(0);
    }
    for (int32_t y = height - 1; y >= 0; --y) {
        Bytes row(stride, 0);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t bit = static_cast<uint32_t>(x) * bits;
            const uint8_t index = indices[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            row[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace files
