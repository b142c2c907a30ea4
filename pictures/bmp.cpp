// BMP: written here on every build (8-bit gray with a gray palette, 24-bit
// RGB, or 32-bit with alpha), read through the guarded stb reader.
#include <cstdint>
#include <vector>

#include "pictures/bytes.h"
#include "pictures/formats.h"

// Appends a whole file to an `out` that must be empty, since the offsets and sizes written count
// from the file's first byte: file header, info header, palette for gray, then the pixel rows. The
// options have no effect on the result.
bool EncodeBmp(const RowSource& source, const EncodeOptions&, std::vector<uint8_t>* out, IoError* error) {
    const PictureInfo& info = source.info;
    // Two channels count as gray too: only the first byte of such a pixel is written and the
    // second is dropped.
    const bool gray = info.channels <= 2;
    const bool alpha = info.channels == 4;
    const uint32_t bits = gray ? 8 : alpha ? 32 : 24;
    const uint32_t headerSize = alpha ? 108 : 40;  // BITMAPV4HEADER carries the alpha mask
    const uint32_t paletteSize = gray ? 256 * 4 : 0;
    // Rows are padded to a multiple of four bytes: 5 RGB pixels take 15 bytes, and (15 + 3) & ~3
    // gives 16. The 64-bit product cannot wrap before it is tested against the 32-bit size fields.
    const uint64_t stride = (static_cast<uint64_t>(info.width) * bits / 8 + 3) & ~uint64_t{3};
    const uint64_t imageSize = stride * static_cast<uint64_t>(info.height);
    const uint32_t offset = 14 + headerSize + paletteSize;
    if (imageSize + offset > UINT32_MAX)
        return Fail(error, IoFailure::kTooLarge, "the picture is too large for a BMP file");
    out->reserve(static_cast<size_t>(offset + imageSize));
    out->push_back('B');
    out->push_back('M');
    PutLe32(out, static_cast<uint32_t>(offset + imageSize));
    PutLe32(out, 0);
    PutLe32(out, offset);
    PutLe32(out, headerSize);
    PutLe32(out, static_cast<uint32_t>(info.width));
    PutLe32(out, static_cast<uint32_t>(info.height));  // bottom-up
    PutLe16(out, 1);
    PutLe16(out, bits);
    PutLe32(out, alpha ? 3 : 0);  // BI_BITFIELDS or BI_RGB
    PutLe32(out, static_cast<uint32_t>(imageSize));
    PutLe32(out, 2835);  // 72 dots an inch
    PutLe32(out, 2835);
    PutLe32(out, gray ? 256 : 0);
    PutLe32(out, 0);
    // These fields extend the 40-byte header to the promised 108: four masks (16), the colour
    // space (4) and 48 zero bytes. Read as a little-endian number, the masks match pixels stored
    // as B, G, R, A.
    if (alpha) {
        PutLe32(out, 0x00FF0000);
        PutLe32(out, 0x0000FF00);
        PutLe32(out, 0x000000FF);
        PutLe32(out, 0xFF000000);
        PutLe32(out, 0x73524742);  // LCS_sRGB
        out->insert(out->end(), 36 + 12, 0);  // endpoints and gamma, unused for sRGB
    }
    // Entry i is gray level i, so gray samples serve as palette indices unchanged. Without a
    // palette the loop runs zero times.
    for (uint32_t i = 0; i < paletteSize / 4; ++i) {
        const uint8_t level = static_cast<uint8_t>(i);
        out->insert(out->end(), {level, level, level, 0});
    }
    const size_t n = static_cast<size_t>(info.channels);
    std::vector<uint8_t> row(static_cast<size_t>(info.width) * n);
    // The positive height in the header means the bottom row comes first, so the source is asked
    // for its rows in descending order.
    for (int32_t y = info.height - 1; y >= 0; --y) {
        source.row(source.context, y, row.data());
        const size_t start = out->size();
        for (int32_t x = 0; x < info.width; ++x) {
            const uint8_t* p = &row[static_cast<size_t>(x) * n];
            if (gray) {
                out->push_back(p[0]);
            } else {
                out->insert(out->end(), {p[2], p[1], p[0]});
                if (alpha) out->push_back(p[3]);
            }
        }
        out->resize(start + static_cast<size_t>(stride), 0);
    }
    return true;
}
