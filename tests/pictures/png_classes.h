// PNG files of the kinds on which the readers once answered differently:
// transparency chunks damaged, misplaced, too long or repeated; chunks out
// of their order; empty ancillary chunks; image data without its end chunk;
// chunks that run past the end of the file; faults in the image data. Each is made twice: as a file
// our own row reader takes (8 bits a sample, not interlaced) and as one the
// build's library reads (4 or 16 bits, interlaced), and each comes with the
// one answer every reader of both builds gives. The in-process tests and
// the cross-build comparison of the two programs read the same table.
#pragma once

#include <string>
#include <vector>

#include "pictures/pictures.h"
#include "tests/pictures/picture_files.h"

namespace files {

struct PngClassFile {
    std::string name;
    Bytes bytes;
    IoFailure failure;   // kNone: read
    int channels = 0;    // when read
    int firstAlpha = -1; // when read with alpha: the first pixel's
};

namespace detail {

struct Chunk {
    const char* type;
    Bytes body;
    bool damaged = false;  // its CRC fails
};

inline Bytes Assemble(const Bytes& head, const std::vector<Chunk>& chunks) {
    Bytes out = head;
    for (const Chunk& c : chunks) {
        PngChunk(&out, c.type, c.body);
        if (c.damaged) out.back() ^= 1;
    }
    return out;
}

}  // namespace detail

inline std::vector<PngClassFile> PngClassFiles() {
    using detail::Chunk;
    using F = IoFailure;
    std::vector<PngClassFile> out;
    for (const bool ours : {true, false}) {
        const std::string reader = ours ? " (own reader)" : " (library)";
        // Indexed, 5 x 3, four palette entries; pixel (0, 0) is index 0.
        PngSpec indexed;
        indexed.width = 5;
        indexed.height = 3;
        indexed.colorType = 3;
        indexed.bitDepth = ours ? 8 : 4;
        indexed.interlaced = !ours;
        for (uint32_t y = 0; y < indexed.height; ++y)
            for (uint32_t x = 0; x < indexed.width; ++x) indexed.samples.push_back((x + y) % 4);
        const Bytes head = PngHead(indexed.width, indexed.height, indexed.bitDepth, 3, indexed.interlaced);
        const Chunk plte{"PLTE", {200, 0, 0, 0, 200, 0, 0, 0, 200, 90, 90, 90}};
        const Chunk trns{"tRNS", {0, 128}};
        const Bytes data = PngImageData(indexed);
        const Chunk idat{"IDAT", data};
        const Chunk iend{"IEND", {}};
        const Bytes firstHalf(data.begin(), data.begin() + static_cast<ptrdiff_t>(data.size() / 2));
        const Bytes secondHalf(data.begin() + static_cast<ptrdiff_t>(data.size() / 2), data.end());
        const auto add = [&](const char* name, const std::vector<Chunk>& chunks, F failure, int channels = 0,
                             int firstAlpha = -1) {
            out.push_back({name + reader, detail::Assemble(head, chunks), failure, channels, firstAlpha});
        };
        add("indexed with its transparency", {plte, trns, idat, iend}, F::kNone, 4, 0);
        // Transparency chunks left out: damaged, before the palette, after
        // the image data, longer than the palette, empty.
        add("damaged transparency", {plte, {"tRNS", {0, 128}, true}, idat, iend}, F::kNone, 3);
        add("transparency before the palette", {trns, plte, idat, iend}, F::kNone, 3);
        add("transparency after the image data", {plte, idat, trns, iend}, F::kNone, 3);
        add("transparency longer than the palette", {plte, {"tRNS", {0, 1, 2, 3, 4}}, idat, iend}, F::kNone, 3);
        add("empty transparency", {plte, {"tRNS", {}}, idat, iend}, F::kNone, 3);
        // Repeated: the first one used counts.
        add("transparency twice", {plte, trns, {"tRNS", {9}}, idat, iend}, F::kNone, 4, 0);
        add("transparency too long, then one that fits", {plte, {"tRNS", {9, 9, 9, 9, 9}}, trns, idat, iend},
            F::kNone, 4, 0);
        add("damaged transparency, then a sound one", {plte, {"tRNS", {9}, true}, trns, idat, iend}, F::kNone, 4,
            0);
        // Critical chunks out of their order.
        add("a second palette", {plte, plte, idat, iend}, F::kCorrupt);
        add("a palette after the image data", {plte, idat, plte, iend}, F::kCorrupt);
        add("image data split by a text chunk",
            {plte, {"IDAT", firstHalf}, {"tEXt", {'k', 0, 'v'}}, {"IDAT", secondHalf}, iend}, F::kCorrupt);
        add("an end chunk that is not empty", {plte, idat, {"IEND", {'x', 'y'}}}, F::kCorrupt);
        // Empty ancillary chunks, known and unknown, are passed over.
        add("empty ancillary chunks",
            {{"gAMA", {}}, {"iCCP", {}}, plte, {"bKGD", {}}, {"tEXt", {}}, {"zTXt", {}}, {"teSt", {}}, idat,
             {"tIME", {}}, iend},
            F::kNone, 3);
        // Whole image data without its end chunk, or with half of it.
        add("no end chunk", {plte, idat}, F::kTruncated);
        Bytes cutEnd = detail::Assemble(head, {plte, idat, iend});
        cutEnd.resize(cutEnd.size() - 6);
        out.push_back({"an end chunk cut short" + reader, cutEnd, F::kTruncated});
        // A chunk whose length runs past the end of the file.
        for (const uint32_t length : {100u, 0x7000000u}) {
            Bytes past = detail::Assemble(head, {plte, idat});
            Be32(&past, length);
            past.insert(past.end(), {'t', 'e', 'S', 't', 1, 2, 3});
            out.push_back({"a chunk of " + std::to_string(length) + " bytes past the end" + reader, past,
                           F::kTruncated});
        }
        Bytes dataPast = detail::Assemble(head, {plte});
        Be32(&dataPast, 0x7000000u);
        dataPast.insert(dataPast.end(), {'I', 'D', 'A', 'T'});
        dataPast.insert(dataPast.end(), data.begin(), data.end());
        out.push_back({"image data past the end" + reader, dataPast, F::kTruncated});

        // Faults in the image data, named alike by every reader.
        Bytes notZlib = data;
        notZlib[0] = 0x79;
        add("image data that is no zlib stream", {plte, {"IDAT", notZlib}, iend}, F::kCorrupt);
        Bytes damaged = data;
        damaged[5] ^= 0xFF;  // the first stored block's length no longer matches its complement
        add("damaged image data", {plte, {"IDAT", damaged}, iend}, F::kCorrupt);
        PngSpec badFilter = indexed;
        Bytes filtered;
        PngRows(badFilter, 0, 0, 1, 1, &filtered);
        filtered[0] = 5;
        add("a row of an unknown filter type", {plte, {"IDAT", ZlibStored(filtered)}, iend}, F::kCorrupt);
        // The rows without the last one (in an interlaced picture the last
        // pass's, which are whole rows too).
        Bytes rows;
        if (indexed.interlaced) {
            static const uint32_t kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
            for (const auto& p : kPass) PngRows(indexed, p[0], p[1], p[2], p[3], &rows);
        } else {
            PngRows(indexed, 0, 0, 1, 1, &rows);
        }
        rows.resize(rows.size() - 1 - (indexed.width * indexed.bitDepth + 7) / 8);
        add("image data of fewer rows than the header gives", {plte, {"IDAT", ZlibStored(rows)}, iend},
            F::kTruncated);
        add("a zlib stream cut short", {plte, {"IDAT", Bytes(data.begin(), data.end() - 6)}, iend}, F::kTruncated);

        // Transparent colours of RGB and gray pictures, 8 bits or 16.
        PngSpec rgb;
        rgb.width = 3;
        rgb.height = 2;
        rgb.colorType = 2;
        rgb.bitDepth = ours ? 8 : 16;
        rgb.interlaced = !ours;
        const uint32_t top = ours ? 255 : 65535;
        rgb.samples = {top, 0, 0, 0, top, 0, 0, 0, top, top, 0, 0, 0, top, 0, 0, 0, top};
        const Bytes rgbHead = PngHead(rgb.width, rgb.height, rgb.bitDepth, 2, rgb.interlaced);
        const Chunk rgbData{"IDAT", PngImageData(rgb)};
        Bytes red;
        for (const uint32_t v : {top, 0u, 0u}) {
            red.push_back(static_cast<uint8_t>(v >> 8));
            red.push_back(static_cast<uint8_t>(v));
        }
        const auto addRgb = [&](const char* name, const std::vector<Chunk>& chunks, int channels, int firstAlpha) {
            out.push_back({name + reader, detail::Assemble(rgbHead, chunks), F::kNone, channels, firstAlpha});
        };
        addRgb("RGB with a transparent colour", {{"tRNS", red}, rgbData, iend}, 4, 0);
        addRgb("RGB with a transparency of a gray picture", {{"tRNS", {0, 0}}, rgbData, iend}, 3, -1);
        addRgb("RGB with a damaged transparency", {{"tRNS", red, true}, rgbData, iend}, 3, -1);
        addRgb("RGB with a suggested palette", {{"PLTE", {1, 2, 3}}, {"tRNS", red}, rgbData, iend}, 4, 0);

        // A gray key past the bit depth (4 or 16 bits: 16 past 4 bits is
        // every value 16-bit samples can take but 16).
        PngSpec gray;
        gray.width = 2;
        gray.height = 2;
        gray.colorType = 0;
        gray.bitDepth = ours ? 8 : 4;
        gray.interlaced = !ours;
        gray.samples = {0, 1, 2, 3};
        const Bytes grayHead = PngHead(gray.width, gray.height, gray.bitDepth, 0, gray.interlaced);
        const Chunk grayData{"IDAT", PngImageData(gray)};
        out.push_back({"gray with a transparent level" + reader,
                       detail::Assemble(grayHead, {{"tRNS", {0, 0}}, grayData, iend}), F::kNone, 2, 0});
        out.push_back({"gray with a transparent level past its depth" + reader,
                       detail::Assemble(grayHead, {{"tRNS", {1, 0}}, grayData, iend}), F::kNone, 1});
        // RGBA has alpha of its own: a transparency chunk is left out.
        PngSpec rgba;
        rgba.colorType = 6;
        rgba.bitDepth = ours ? 8 : 16;
        rgba.interlaced = !ours;
        rgba.samples = {1, 2, 3, 77};
        const Bytes rgbaHead = PngHead(1, 1, rgba.bitDepth, 6, rgba.interlaced);
        out.push_back({"RGBA with a transparency chunk" + reader,
                       detail::Assemble(rgbaHead, {{"tRNS", {0, 1, 0, 2, 0, 3}}, {"IDAT", PngImageData(rgba)},
                                                   iend}),
                       F::kNone, 4, ours ? 77 : 0});
    }
    return out;
}

}  // namespace files
