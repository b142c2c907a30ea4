// stb_image's PNG, JPEG, BMP and GIF decoders, guarded. stb trusts a file's
// headers: it reads zeros past the end of a truncated file, sizes buffers
// from header fields alone, reads palette entries a PNG or BMP never gave
// from uninitialised memory, and has undefined behaviour on some crafted
// fields.
// So each file's structure is walked here first (every length inside the
// file, header sizes within the pixel limit, the fields stb mishandles
// refused) and stb decodes only files that pass; a PNG or BMP palette is
// padded with black to 256 entries, and every buffer stb allocates starts
// zeroed.
#include <cstdlib>
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "pictures/bytes.h"
#include "pictures/formats.h"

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

// PNG's chunk checksum, CRC-32.
uint32_t Crc32(const uint8_t* data, size_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// PNG: chunk lengths inside the file, IHDR first, an IEND at the end, and
// the checksums of the critical chunks (those the picture is made of) right,
// and no more text chunks than the native decoder reads; a damaged ancillary
// chunk is left out, as stb leaves them all. A palette
// shorter than 256 entries is padded with black, so that indices past it
// give black (stb keeps the palette in an uninitialised buffer).
bool CheckPng(const uint8_t* d, size_t n, const DecodeOptions& options, std::vector<uint8_t>* fixed,
              int64_t* width, int64_t* height, IoError* error) {
    size_t at = 8;
    bool sawIhdr = false;
    size_t plteAt = 0, plteLength = 0;
    int texts = 0;
    for (;;) {
        if (n - at < 12) return Truncated(error, "PNG");
        const uint32_t length = Be32(d + at);
        if (length > 0x7FFFFFFFu) return Corrupt(error, "a PNG chunk has a length past 2^31");
        if (n - at - 12 < length) return Truncated(error, "PNG");
        const uint8_t* type = d + at + 4;
        const uint8_t* body = d + at + 8;
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && Crc32(type, length + 4) != Be32(body + length))
            return Corrupt(error, "PNG: invalid chunk checksum");
        if (!sawIhdr) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13)
                return Corrupt(error, "the PNG file does not start with its header");
            *width = Be32(body);
            *height = Be32(body + 4);
            if (!CheckPictureSize(*width, *height, options, error)) return false;
            sawIhdr = true;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (length % 3 != 0 || length > 768 || length == 0)
                return Corrupt(error, "the PNG palette has a bad length");
            plteAt = at;
            plteLength = length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        } else if (std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                   std::memcmp(type, "iTXt", 4) == 0) {
            if (++texts > kPngMostTextChunks) return Corrupt(error, "the PNG file has too many text chunks");
        }
        at += 12 + length;
    }
    if (plteAt != 0 && plteLength < 768) {
        fixed->reserve(n + 768 - plteLength);
        fixed->assign(d, d + plteAt);
        const uint8_t header[8] = {0, 0, 3, 0, 'P', 'L', 'T', 'E'};
        fixed->insert(fixed->end(), header, header + 8);
        fixed->insert(fixed->end(), d + plteAt + 8, d + plteAt + 8 + plteLength);
        fixed->insert(fixed->end(), 768 - plteLength, 0);
        fixed->insert(fixed->end(), 4, 0);  // the CRC, which stb does not check
        fixed->insert(fixed->end(), d + plteAt + 12 + plteLength, d + n);
    }
    return true;
}

// A JPEG Huffman table as the walk below decodes it: the codes of each
// length are consecutive from `first`, their symbols from `start` on.
struct HuffmanTable {
    bool defined = false;
    uint8_t counts[17] = {0};
    uint32_t first[17] = {0};
    uint32_t start[17] = {0};
    uint8_t symbols[256] = {0};
};

void DefineHuffmanTable(const uint8_t* counts, const uint8_t* symbols, size_t codes, HuffmanTable* table) {
    table->defined = true;
    uint32_t code = 0, at = 0;
    for (int length = 1; length <= 16; ++length) {
        table->counts[length] = counts[length - 1];
        table->first[length] = code;
        table->start[length] = at;
        code = (code + counts[length - 1]) << 1;
        at += counts[length - 1];
    }
    std::memcpy(table->symbols, symbols, codes);
}

// The bits of a scan's image data, FF 00 read as FF; running into a marker
// when bits are needed is running out of data.
struct ScanBits {
    const uint8_t* d;
    size_t n;
    size_t at;
    uint32_t byte = 0;
    int left = 0;

    bool Bit(uint32_t* bit) {
        if (left == 0) {
            if (at >= n || (d[at] == 0xFF && (at + 1 >= n || d[at + 1] != 0x00))) return false;
            byte = d[at];
            at += d[at] == 0xFF ? 2 : 1;
            left = 8;
        }
        *bit = byte >> --left & 1;
        return true;
    }
    bool Bits(int count) {
        uint32_t bit;
        for (int i = 0; i < count; ++i)
            if (!Bit(&bit)) return false;
        return true;
    }
};

// How the walk of a scan ended: it found all its blocks, it ran out of data
// first, or it cannot tell (a bad code, which the decoders pass over).
enum class ScanEnd { kWhole, kShort, kUnknown };

// Decodes one symbol of `table`.
ScanEnd HuffmanSymbol(ScanBits* bits, const HuffmanTable& table, uint32_t* symbol) {
    uint32_t code = 0, bit;
    for (int length = 1; length <= 16; ++length) {
        if (!bits->Bit(&bit)) return ScanEnd::kShort;
        code = code << 1 | bit;
        if (code - table.first[length] < table.counts[length]) {
            *symbol = table.symbols[table.start[length] + code - table.first[length]];
            return ScanEnd::kWhole;
        }
    }
    return ScanEnd::kUnknown;
}

// Walks the Huffman codes of one block of a sequential scan.
ScanEnd SequentialBlock(ScanBits* bits, const HuffmanTable& dc, const HuffmanTable& ac) {
    uint32_t symbol;
    ScanEnd end = HuffmanSymbol(bits, dc, &symbol);
    if (end != ScanEnd::kWhole) return end;
    if (symbol > 16) return ScanEnd::kUnknown;
    if (!bits->Bits(static_cast<int>(symbol))) return ScanEnd::kShort;
    for (int k = 1; k < 64;) {
        end = HuffmanSymbol(bits, ac, &symbol);
        if (end != ScanEnd::kWhole) return end;
        const int run = static_cast<int>(symbol >> 4), size = static_cast<int>(symbol & 15);
        if (size == 0) {
            if (run != 15) break;  // the end of the block
            k += 16;
            continue;
        }
        if (!bits->Bits(size)) return ScanEnd::kShort;
        k += run + 1;
    }
    return ScanEnd::kWhole;
}

// Walks the Huffman codes of one block of a progressive scan's first DC bits.
ScanEnd DcFirstBlock(ScanBits* bits, const HuffmanTable& dc) {
    uint32_t symbol;
    const ScanEnd end = HuffmanSymbol(bits, dc, &symbol);
    if (end != ScanEnd::kWhole) return end;
    if (symbol > 16) return ScanEnd::kUnknown;
    return bits->Bits(static_cast<int>(symbol)) ? ScanEnd::kWhole : ScanEnd::kShort;
}

// Walks one block's band `first` to `last` of a progressive AC scan, the
// first bits of its coefficients or (`refine`) one more bit of each: a run
// of empty bands over blocks (`endRun` left of it), and in a refinement a
// correction bit for each coefficient already nonzero (`nonzero`, a bit per
// coefficient, which gains the coefficients the scan makes nonzero).
ScanEnd AcBand(ScanBits* bits, const HuffmanTable& ac, int first, int last, bool refine, uint64_t* endRun,
               uint64_t* nonzero) {
    int k = first;
    if (*endRun == 0) {
        for (; k <= last; ++k) {
            uint32_t symbol;
            const ScanEnd end = HuffmanSymbol(bits, ac, &symbol);
            if (end != ScanEnd::kWhole) return end;
            int run = static_cast<int>(symbol >> 4);
            const int size = static_cast<int>(symbol & 15);
            if (size == 0 && run != 15) {
                // A run of empty bands, this block's rest its first.
                uint32_t extra = 0, bit;
                for (int i = 0; i < run; ++i) {
                    if (!bits->Bit(&bit)) return ScanEnd::kShort;
                    extra = extra << 1 | bit;
                }
                *endRun = (uint64_t{1} << run) + extra;
                break;
            }
            if (!refine) {
                k += run;
                if (size == 0) continue;  // sixteen zeros
                if (k > last) return ScanEnd::kUnknown;
                if (!bits->Bits(size)) return ScanEnd::kShort;
                *nonzero |= uint64_t{1} << k;
                continue;
            }
            if (size > 1) return ScanEnd::kUnknown;
            if (size == 1 && !bits->Bits(1)) return ScanEnd::kShort;
            // Passes `run` zero coefficients (the new one lands on the next
            // zero), reading a correction bit for each nonzero one on the way.
            for (; k <= last; ++k) {
                if (*nonzero >> k & 1) {
                    if (!bits->Bits(1)) return ScanEnd::kShort;
                } else if (--run < 0) {
                    break;
                }
            }
            if (size == 1) {
                if (k > last) return ScanEnd::kUnknown;
                *nonzero |= uint64_t{1} << k;
            }
        }
        if (*endRun == 0) return ScanEnd::kWhole;
    }
    if (refine)
        for (; k <= last; ++k)
            if ((*nonzero >> k & 1) && !bits->Bits(1)) return ScanEnd::kShort;
    --*endRun;
    return ScanEnd::kWhole;
}

// JPEG: every segment inside the file, Huffman tables of at most 256 codes,
// a baseline or progressive frame header within the limit, scans whose work
// is bounded as the native decoder bounds it, and the end marker after the
// image data. stb fills a picture whose data ends early with gray, so that
// is refused as truncated here: a scan whose Huffman codes (and, in a
// progressive scan, its runs of empty bands and correction bits) run into a
// marker before its last block, a progressive scan with fewer bits than its
// blocks need at the least (one a block in a DC scan), and a progressive
// picture some of whose coefficients never came to their last bit.
bool CheckJpeg(const uint8_t* d, size_t n, const DecodeOptions& options, int64_t* width,
               int64_t* height, IoError* error) {
    size_t at = 2;
    bool sawFrame = false;
    // The frame's components: id and blocks, counted as libjpeg counts them.
    struct Component {
        uint8_t id;
        int h, v;
        uint64_t across, down, blocks;
    };
    HuffmanTable tables[2][4];  // DC and AC
    uint32_t restartInterval = 0;
    int hMax = 1, vMax = 1;
    std::vector<Component> frameComponents;
    uint64_t pictureBlocks = 0, scannedBlocks = 0;
    int scans = 0;
    bool progressive = false;
    // Per component and coefficient, the last bit received (-1 none yet).
    std::vector<std::array<int, 64>> coefficientBits;
    uint64_t scanBytes = 0, scanLeastBits = 0;  // of the scan being walked
    // Per component and block of a progressive picture, which AC
    // coefficients are nonzero so far: a refinement scan reads a correction
    // bit for each of them. Walking stops for good once a scan cannot be told.
    std::vector<std::vector<uint64_t>> nonzero;
    bool walkable = true;
    // Walks the blocks of the scan whose header is `header` and whose data
    // starts at `from`, MCU by MCU, over its restart markers: sequential
    // blocks, or the band `first` to `last` of a progressive scan that
    // refines (`refine`) or starts its coefficients.
    const auto WalkScan = [&](const uint8_t* data, size_t size, size_t from, const uint8_t* header,
                              size_t inScan, int first, int last, bool refine) {
        std::vector<size_t> scanned;
        std::vector<const HuffmanTable*> dc, ac;
        for (size_t c = 0; c < inScan; ++c) {
            for (size_t f = 0; f < frameComponents.size(); ++f) {
                if (frameComponents[f].id != header[1 + 2 * c]) continue;
                scanned.push_back(f);
                dc.push_back(&tables[0][(header[2 + 2 * c] >> 4) & 3]);
                ac.push_back(&tables[1][header[2 + 2 * c] & 3]);
            }
        }
        if (scanned.size() != inScan || scanned.empty()) return ScanEnd::kUnknown;
        const bool dcScan = !progressive || first == 0, acScan = !progressive || first > 0;
        if (progressive && (first > last || (dcScan && last != 0) || (acScan && inScan != 1)))
            return ScanEnd::kUnknown;
        for (size_t c = 0; c < scanned.size(); ++c)
            if ((dcScan && !(progressive && refine) && !dc[c]->defined) || (acScan && !ac[c]->defined))
                return ScanEnd::kUnknown;
        // A bit a coefficient, a sixteenth of what stb keeps of each block.
        // Without the memory the scan goes unwalked; stb then fails alike.
        if (progressive && acScan) {
            try {
                nonzero.resize(frameComponents.size());
                nonzero[scanned[0]].resize(static_cast<size_t>(frameComponents[scanned[0]].blocks));
            } catch (const std::bad_alloc&) {
                return ScanEnd::kUnknown;
            }
        }
        // One component: its blocks, one an MCU; more: MCUs of h x v blocks each.
        const bool single = scanned.size() == 1;
        const uint64_t mcus = single ? frameComponents[scanned[0]].blocks
                                     : ((static_cast<uint64_t>(*width) + 8 * hMax - 1) / (8 * hMax)) *
                                           ((static_cast<uint64_t>(*height) + 8 * vMax - 1) / (8 * vMax));
        ScanBits bits{data, size, from};
        uint64_t endRun = 0;  // blocks left in a progressive run of empty bands
        for (uint64_t mcu = 0; mcu < mcus; ++mcu) {
            if (restartInterval > 0 && mcu > 0 && mcu % restartInterval == 0) {
                // A restart marker: the bits left over are padding.
                bits.left = 0;
                endRun = 0;
                for (;;) {
                    if (bits.at + 1 >= size) return ScanEnd::kShort;
                    const uint8_t next = data[bits.at + 1];
                    if (data[bits.at] != 0xFF || next == 0xFF) {
                        ++bits.at;
                    } else if (next == 0x00) {
                        bits.at += 2;
                    } else if (next >= 0xD0 && next <= 0xD7) {
                        bits.at += 2;
                        break;
                    } else {
                        return ScanEnd::kShort;
                    }
                }
            }
            for (size_t c = 0; c < scanned.size(); ++c) {
                const int count = single ? 1 : frameComponents[scanned[c]].h * frameComponents[scanned[c]].v;
                for (int b = 0; b < count; ++b) {
                    ScanEnd end;
                    if (!progressive)
                        end = SequentialBlock(&bits, *dc[c], *ac[c]);
                    else if (dcScan)
                        end = refine ? (bits.Bits(1) ? ScanEnd::kWhole : ScanEnd::kShort)
                                     : DcFirstBlock(&bits, *dc[c]);
                    else
                        end = AcBand(&bits, *ac[c], first, last, refine, &endRun,
                                     &nonzero[scanned[0]][static_cast<size_t>(mcu)]);
                    if (end != ScanEnd::kWhole) return end;
                }
            }
        }
        return ScanEnd::kWhole;
    };
    for (;;) {
        // Find the next marker; inside image data, FF 00 is a data byte and
        // FF D0 to FF D7 are restart markers.
        if (at >= n) return Truncated(error, "JPEG");
        if (d[at] != 0xFF) {
            ++at;
            ++scanBytes;
            continue;
        }
        if (at + 1 >= n) return Truncated(error, "JPEG");
        const uint8_t marker = d[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            scanBytes += marker == 0x00 ? 1 : 0;
            at += 2;
            continue;
        }
        if (scanBytes * 8 < scanLeastBits) return Truncated(error, "JPEG");
        scanBytes = scanLeastBits = 0;
        if (marker == 0xD9) {
            if (!sawFrame) return Corrupt(error, "the JPEG file has no frame header");
            for (const auto& bits : coefficientBits)
                for (const int bit : bits)
                    if (bit != 0) return Truncated(error, "JPEG");
            return true;
        }
        if (marker == 0xD8) return Corrupt(error, "the JPEG file starts twice");
        if (n - at < 4) return Truncated(error, "JPEG");
        const size_t length = Be16(d + at + 2);
        if (length < 2) return Corrupt(error, "a JPEG segment has a bad length");
        if (n - at - 2 < length) return Truncated(error, "JPEG");
        const uint8_t* body = d + at + 4;
        const size_t bodyLength = length - 2;
        if (marker == 0xC4) {  // Huffman tables
            size_t p = 0;
            while (p < bodyLength) {
                if (bodyLength - p < 17) return Corrupt(error, "a JPEG Huffman table is cut short");
                if ((body[p] >> 4) > 1 || (body[p] & 15) > 3)
                    return Corrupt(error, "a JPEG Huffman table has a bad class or number");
                size_t codes = 0;
                for (int i = 1; i <= 16; ++i) codes += body[p + static_cast<size_t>(i)];
                if (codes > 256) return Corrupt(error, "a JPEG Huffman table has more than 256 codes");
                if (bodyLength - p - 17 < codes) return Corrupt(error, "a JPEG Huffman table is cut short");
                DefineHuffmanTable(body + p + 1, body + p + 17, codes, &tables[body[p] >> 4][body[p] & 15]);
                p += 17 + codes;
            }
        } else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            if (bodyLength < 6) return Corrupt(error, "the JPEG frame header is cut short");
            if (body[0] != 8) return Corrupt(error, "only 8-bit JPEG pictures are read");
            *height = Be16(body + 1);
            *width = Be16(body + 3);
            if (*height == 0) return Corrupt(error, "the JPEG frame header gives no height");
            if (!CheckPictureSize(*width, *height, options, error)) return false;
            const size_t components = body[5];
            if (components != 1 && components != 3 && components != 4)
                return Corrupt(error, "the JPEG picture has an unusual number of components");
            if (bodyLength < 6 + 3 * components) return Corrupt(error, "the JPEG frame header is cut short");
            if (sawFrame) return Corrupt(error, "the JPEG file has two frame headers");
            for (size_t c = 0; c < components; ++c) {
                hMax = std::max(hMax, body[7 + 3 * c] >> 4);
                vMax = std::max(vMax, body[7 + 3 * c] & 15);
            }
            for (size_t c = 0; c < components; ++c) {
                const int h = body[7 + 3 * c] >> 4, v = body[7 + 3 * c] & 15;
                const uint64_t across = (static_cast<uint64_t>(*width) * h + 8 * hMax - 1) / (8 * hMax);
                const uint64_t down = (static_cast<uint64_t>(*height) * v + 8 * vMax - 1) / (8 * vMax);
                frameComponents.push_back({body[6 + 3 * c], h, v, across, down, across * down});
                pictureBlocks += across * down;
            }
            progressive = marker == 0xC2;
            if (progressive) {
                std::array<int, 64> none;
                none.fill(-1);
                coefficientBits.assign(components, none);
            }
            sawFrame = true;
        } else if ((marker >= 0xC3 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC) {
            return Corrupt(error, "lossless and arithmetic-coded JPEG pictures are not read");
        } else if (marker == 0xDD && bodyLength >= 2) {
            restartInterval = Be16(body);
        } else if (marker == 0xDA) {
            if (!sawFrame) return Corrupt(error, "the JPEG image data comes before its frame header");
            const size_t inScan = bodyLength > 0 ? body[0] : 0;
            if (bodyLength < 1 + 2 * inScan) return Corrupt(error, "the JPEG scan header is cut short");
            if (bodyLength < 4 + 2 * inScan) return Corrupt(error, "the JPEG scan header is cut short");
            const uint8_t* band = body + 1 + 2 * inScan;
            const int first = band[0], last = std::min(band[1], uint8_t{63}), low = band[2] & 15;
            uint64_t blocks = 0;
            for (size_t c = 0; c < inScan; ++c) {
                for (size_t f = 0; f < frameComponents.size(); ++f) {
                    if (frameComponents[f].id != body[1 + 2 * c]) continue;
                    blocks += frameComponents[f].blocks;
                    if (progressive)
                        for (int k = first; k <= last; ++k) coefficientBits[f][static_cast<size_t>(k)] = low;
                }
            }
            scannedBlocks += blocks;
            scanLeastBits = progressive && first == 0 ? blocks : 0;
            const size_t data = at + 2 + length;
            if (!progressive && WalkScan(d, n, data, body, inScan, 0, 63, false) == ScanEnd::kShort)
                return Truncated(error, "JPEG");
            if (!JpegScansAllowed(++scans, scannedBlocks, pictureBlocks))
                return Corrupt(error, "the JPEG file has more scans than its picture can need");
            // A progressive scan may spend no bits on a block, so it is
            // walked only once its work is known to be within the bound.
            if (progressive && walkable) {
                const ScanEnd end = WalkScan(d, n, data, body, inScan, first, last, (band[2] >> 4) != 0);
                if (end == ScanEnd::kShort) return Truncated(error, "JPEG");
                walkable = end == ScanEnd::kWhole;
            }
        }
        at += 2 + length;
    }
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
    case PictureFormat::kPng: checked = CheckPng(data, size, options, &fixed, &width, &height, error); break;
    case PictureFormat::kJpeg: checked = CheckJpeg(data, size, options, &width, &height, error); break;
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
