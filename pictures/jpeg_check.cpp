// The walk of a JPEG file made before stb_image decodes it (stb.cpp): stb
// trusts a file's segments and fills a picture whose data ends early with
// gray, so the file's structure and the Huffman codes of its scans are
// walked here first, and a file that does not hold its whole picture is
// refused as truncated.
#include <array>
#include <cstring>
#include <vector>

#include "pictures/bytes.h"
#include "pictures/formats.h"

namespace {

bool Truncated(IoError* error, const char* format) {
    return Fail(error, IoFailure::kTruncated, std::string("the ") + format + " file is truncated");
}
bool Corrupt(IoError* error, const std::string& why) {
    return Fail(error, IoFailure::kCorrupt, why);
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

}  // namespace

// JPEG: every segment inside the file, Huffman tables of at most 256 codes,
// a baseline or progressive frame header within the limit, scans whose work
// is bounded as the native decoder bounds it, and the end marker after the
// image data. stb fills a picture whose data ends early with gray, so that
// is refused as truncated here: a scan whose Huffman codes (and, in a
// progressive scan, its runs of empty bands and correction bits) run into a
// marker before its last block, a progressive scan with fewer bits than its
// blocks need at the least (one a block in a DC scan), and a progressive
// picture some of whose coefficients never came to their last bit.
bool CheckJpegForStb(const uint8_t* d, size_t n, const DecodeOptions& options, int64_t* width,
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
