// The EXIF orientation of JPEG files, and pictures turned upright by it.
#include <cstring>
#include <new>
#include <vector>

#include "pictures/bytes.h"
#include "pictures/formats.h"

// Calls sink.begin once with the upright size, then sink.row for each row from the top down,
// gathering every row from the stored pixels. Turning needs pixels from anywhere in the picture,
// hence a whole Picture in memory. Failure to allocate the row is reported after begin has already
// succeeded.
bool EmitOriented(const Picture& picture, int orientation, const PictureSink& sink, IoError* error) {
    // Orientations 5 to 8 swap the axes. For each upright pixel (u, v) the
    // stored pixel it comes from:
    //   1 (u, v)        2 (W-1-u, v)      3 (W-1-u, H-1-v)  4 (u, H-1-v)
    //   5 (v, u)        6 (v, H-1-u)      7 (W-1-v, H-1-u)  8 (W-1-v, u)
    // with W, H the stored width and height.
    if (orientation < 1 || orientation > 8) orientation = 1;
    const bool swap = orientation >= 5;
    PictureInfo info;
    info.width = swap ? picture.height : picture.width;
    info.height = swap ? picture.width : picture.height;
    info.channels = picture.channels;
    if (!sink.begin(sink.context, info, error)) return false;
    const int32_t W = picture.width, H = picture.height;
    const size_t n = static_cast<size_t>(picture.channels);
    std::vector<uint8_t> row;
    try {
        row.resize(static_cast<size_t>(info.width) * n);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory");
    }
    for (int32_t v = 0; v < info.height; ++v) {
        for (int32_t u = 0; u < info.width; ++u) {
            int32_t x = u, y = v;
            // With W = 4, H = 3 and orientation 6 the upright picture is 3 x 4, and its pixel (0,
            // 0) comes from x = 0, y = 3 - 1 - 0 = 2: the stored bottom left corner becomes the
            // top left.
            switch (orientation) {
            case 2: x = W - 1 - u; break;
            case 3: x = W - 1 - u; y = H - 1 - v; break;
            case 4: y = H - 1 - v; break;
            case 5: x = v; y = u; break;
            case 6: x = v; y = H - 1 - u; break;
            case 7: x = W - 1 - v; y = H - 1 - u; break;
            case 8: x = W - 1 - v; y = u; break;
            default: break;
            }
            std::memcpy(&row[static_cast<size_t>(u) * n],
                        &picture.pixels[(static_cast<size_t>(y) * static_cast<size_t>(W) +
                                         static_cast<size_t>(x)) * n],
                        n);
        }
        sink.row(sink.context, v, row.data());
    }
    return true;
}

int OrientationOfExif(const uint8_t* tiff, size_t size) {
    // The header's 8 bytes hold the byte order and, at byte 4, the directory's offset. This test
    // also keeps `size - 2` below from wrapping.
    if (size < 8) return 1;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        big = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        big = true;
    } else {
        return 1;
    }
    const uint32_t ifd = Get32(tiff + 4, big);
    if (ifd > size - 2) return 1;
    const uint32_t entries = Get16(tiff + ifd, big);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t at = size_t{ifd} + 2 + size_t{i} * 12;
        // An entry that runs past the end stops the search; complete entries before it have
        // already been looked at.
        if (at + 12 > size) break;
        if (Get16(tiff + at, big) == 0x0112) {  // Orientation, a SHORT
            // A SHORT fills the first two bytes of the entry's four-byte value field in either
            // byte order.
            const uint32_t value = Get16(tiff + at + 8, big);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

// Walks the segments from byte 2, just after the start-of-image marker, until an Exif segment, the
// image data or a malformed segment settles the answer.
int OrientationOfJpeg(const uint8_t* d, size_t n) {
    size_t at = 2;
    while (at + 4 <= n) {
        if (d[at] != 0xFF) return 1;
        const uint8_t marker = d[at + 1];
        // Extra 0xFF bytes may pad the space before a marker, so one is skipped at a time.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // image data: no EXIF before it
        // The length counts its own two bytes but not the marker's, so a value below 2 is
        // malformed and the next segment starts at `at + 2 + length`.
        const size_t length = (size_t{d[at + 2]} << 8) | d[at + 3];
        if (length < 2 || at + 2 + length > n) return 1;
        // The TIFF body follows marker, length and signature (2 + 2 + 6 = 10 bytes), leaving
        // length - 8 bytes. Requiring length >= 8 keeps that from wrapping. An APP1 segment with
        // another signature, such as XMP, is stepped over.
        if (marker == 0xE1 && length >= 8 && std::memcmp(d + at + 4, "Exif\0\0", 6) == 0)
            return OrientationOfExif(d + at + 10, length - 8);
        at += 2 + length;
    }
    return 1;
}
