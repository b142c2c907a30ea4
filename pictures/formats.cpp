// The table of picture formats: a format is one row here and one file of its
// own holding its reader and writer.
#include "pictures/formats.h"

#include <cctype>
#include <cstring>

#include "pictures/bytes.h"

namespace {

// The size test comes first, so memcmp never reads past the head. The length comes from strlen, so
// a magic cannot hold a zero byte, which is why IsTiff compares its bytes one by one.
bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t at = 0) {
    const size_t length = std::strlen(magic);
    return size >= at + length && std::memcmp(data + at, magic, length) == 0;
}

bool IsPng(const uint8_t* d, size_t n) { return StartsWith(d, n, "\x89PNG\r\n\x1a\n"); }
bool IsJpeg(const uint8_t* d, size_t n) { return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }
// RIFF begins other containers too, such as WAV, so the form type at byte 8 decides; the size in
// bytes 4 to 7 is not looked at.
bool IsWebp(const uint8_t* d, size_t n) { return StartsWith(d, n, "RIFF") && StartsWith(d, n, "WEBP", 8); }
bool IsTiff(const uint8_t* d, size_t n) {
    return n >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                      (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}
bool IsBmp(const uint8_t* d, size_t n) { return StartsWith(d, n, "BM"); }
bool IsGif(const uint8_t* d, size_t n) { return StartsWith(d, n, "GIF87a") || StartsWith(d, n, "GIF89a"); }

// The size each format's header promises, from the file's first bytes.

bool PngSize(const uint8_t* d, size_t n, int64_t* w, int64_t* h) {
    // 8 signature bytes, 4 of chunk length and 4 of chunk type put the width at byte 16 and the
    // height at 20, ending at 24.
    if (n < 24 || !StartsWith(d, n, "IHDR", 12)) return false;
    *w = Be32(d + 16);
    *h = Be32(d + 20);
    return true;
}

// Hops from marker to marker until a frame header shows the size. False also covers a frame header
// that lies beyond the bytes given, so a longer head may still succeed.
bool JpegSize(const uint8_t* d, size_t n, int64_t* w, int64_t* h) {
    size_t at = 2;
    while (at + 4 <= n) {
        if (d[at] != 0xFF) return false;
        const uint8_t marker = d[at + 1];
        // Any number of FF fill bytes may precede a marker, so this moves one byte only: the
        // second FF may be the one that starts the marker.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // TEM and RST0 to RST7 stand alone; reading a length after them would lose the walk's
        // place.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // A frame header: SOF0 to SOF15 but DHT, JPG and DAC.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Marker 2, length 2, precision 1, height 2 and width 2 make 9 bytes, height before
            // width.
            if (at + 9 > n) return false;
            *h = Be16(d + at + 5);
            *w = Be16(d + at + 7);
            return true;
        }
        if (marker == 0xDA || marker == 0xD9) return false;  // image data before any frame
        // The length counts its own two bytes but not the marker: an APP0 of length 16 at byte 2
        // leads to 20. Even a length of 0 moves on by 2, so the loop ends.
        at += 2 + Be16(d + at + 2);
    }
    return false;
}

bool WebpSize(const uint8_t* d, size_t n, int64_t* w, int64_t* h) {
    if (StartsWith(d, n, "VP8 ", 12) && n >= 30) {
        *w = Le16(d + 26) & 0x3FFF;
        *h = Le16(d + 28) & 0x3FFF;
        return true;
    }
    if (StartsWith(d, n, "VP8L", 12) && n >= 25) {
        // Two 14-bit fields, each one less than the size: 802915 is 49 << 14 | 99, giving 100 x
        // 50.
        const uint32_t bits = Le32(d + 21);
        *w = (bits & 0x3FFF) + 1;
        *h = (bits >> 14 & 0x3FFF) + 1;
        return true;
    }
    if (StartsWith(d, n, "VP8X", 12) && n >= 30) {
        *w = (Le32(d + 24) & 0xFFFFFF) + 1;
        *h = (Le32(d + 27) & 0xFFFFFF) + 1;
        return true;
    }
    return false;
}

bool TiffSize(const uint8_t* d, size_t n, int64_t* w, int64_t* h) {
    if (n < 8) return false;
    const bool big = d[0] == 'M';
    const uint32_t ifd = Get32(d + 4, big);
    // Subtracting from n, at least 8 here, cannot wrap, whereas adding to an offset taken from the
    // file could. An offset below 8 would point into the header itself.
    if (ifd < 8 || n < 2 || ifd > n - 2) return false;
    const uint32_t count = Get16(d + ifd, big);
    bool sawWidth = false, sawHeight = false;
    for (uint32_t i = 0; i < count && !(sawWidth && sawHeight); ++i) {
        const size_t at = ifd + 2 + size_t{i} * 12;
        if (at + 12 > n) return false;
        const uint32_t tag = Get16(d + at, big), type = Get16(d + at + 2, big);
        if ((tag != 256 && tag != 257) || (type != 3 && type != 4)) continue;
        // A 16-bit value sits in the first two bytes of the 4-byte field. In a big-endian file 640
        // is 02 80 00 00, which read as 32 bits would give 41943040.
        const int64_t value = type == 3 ? Get16(d + at + 8, big) : Get32(d + at + 8, big);
        (tag == 256 ? *w : *h) = value;
        (tag == 256 ? sawWidth : sawHeight) = true;
    }
    return sawWidth && sawHeight;
}

// The directory's offset plus its 2-byte entry count, widened first so that an offset near 2^32
// does not wrap.
uint64_t TiffFewestBytes(const uint8_t* d, size_t n) {
    return n < 8 ? 0 : uint64_t{Get32(d + 4, d[0] == 'M')} + 2;
}

bool BmpSize(const uint8_t* d, size_t n, int64_t* w, int64_t* h) {
    if (n < 26) return false;
    if (Le32(d + 14) == 12) {  // the OS/2 header, of unsigned sizes
        *w = Le16(d + 18);
        *h = Le16(d + 20);
    } else {
        *w = static_cast<int32_t>(Le32(d + 18));
        *h = static_cast<int32_t>(Le32(d + 22));
    }
    // A negative height marks rows stored top-down. The value is 64-bit by now, so even
    // -2147483648 can be negated.
    if (*h < 0) *h = -*h;
    return true;
}

bool GifSize(const uint8_t* d, size_t n, int64_t* w, int64_t* h) {
    // This is the logical screen's size, not that of a frame.
    if (n < 10) return false;
    *w = Le16(d + 6);
    *h = Le16(d + 8);
    return true;
}

}  // namespace

// The native build reads and writes through each format's own library; the
// win32 build through stb_image and stb_image_write.
#ifdef _WIN32
#define BY_BUILD(native, win32) win32
#else
// The argument not chosen vanishes before compiling, so a row may name functions that the other
// build does not declare.
#define BY_BUILD(native, win32) native
#endif

// The most bytes a pixel may take: 16-bit RGBA PNG and TIFF, CMYK JPEG, RGBA
// WebP and BMP, 12-bit LZW codes in GIF; twice that for data that
// compresses badly.
const FormatRow kFormats[] = {
    {PictureFormat::kPng, "PNG", IsPng, {"png"}, DecodePng, true,
     BY_BUILD(EncodePngFitted, EncodeWithStb), PngSize, 16, nullptr},
    {PictureFormat::kJpeg, "JPEG", IsJpeg, {"jpg", "jpeg"}, BY_BUILD(DecodeJpeg, ReadWithStb),
     BY_BUILD(true, false), BY_BUILD(EncodeJpeg, EncodeWithStb), JpegSize, 8, nullptr},
    {PictureFormat::kWebp, "WebP", IsWebp, {"webp"}, BY_BUILD(DecodeWebp, nullptr), false,
     BY_BUILD(EncodeWebp, nullptr), WebpSize, 8, nullptr},
    {PictureFormat::kTiff, "TIFF", IsTiff, {"tif", "tiff"}, BY_BUILD(DecodeTiff, nullptr), BY_BUILD(true, false),
     BY_BUILD(EncodeTiff, nullptr), TiffSize, 16, TiffFewestBytes},
    {PictureFormat::kBmp, "BMP", IsBmp, {"bmp"}, ReadWithStb, false, EncodeBmp, BmpSize, 8, nullptr},
    {PictureFormat::kGif, "GIF", IsGif, {"gif"}, BY_BUILD(DecodeGif, ReadWithStb), BY_BUILD(true, false), nullptr,
     GifSize, 4, nullptr},
};
const size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

const FormatRow* RowOfFormat(PictureFormat format) {
    for (const FormatRow& row : kFormats)
        if (row.format == format) return &row;
    return nullptr;
}

const char* FormatName(PictureFormat format) {
    const FormatRow* row = RowOfFormat(format);
    return row ? row->name : "unknown";
}

// The first matching row wins, so table order matters if two signatures could fit the same bytes.
PictureFormat FormatOfBytes(const uint8_t* data, size_t size) {
    for (const FormatRow& row : kFormats)
        if (row.matches(data, size)) return row.format;
    return PictureFormat::kUnknown;
}

PictureFormat FormatOfPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return PictureFormat::kUnknown;
    std::string ext = path.substr(dot + 1);
    // Bytes of UTF-8 names above 127 may be negative as char, which tolower must not be given.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const FormatRow& row : kFormats)
        for (const char* const* e = row.extensions; e != std::end(row.extensions) && *e; ++e)
            if (ext == *e) return row.format;
    return PictureFormat::kUnknown;
}

// A known extension wins even for a device or FIFO; PNG is the fallback only for special files
// without one, such as /dev/stdout. Other names stay kUnknown.
PictureFormat OutputFormatOf(const std::string& path) {
    if (path == "-") return PictureFormat::kPng;
    const PictureFormat format = FormatOfPath(path);
    if (format != PictureFormat::kUnknown) return format;
    return IsSpecialFile(path) ? PictureFormat::kPng : format;
}

bool CanReadFormat(PictureFormat format) {
    const FormatRow* row = RowOfFormat(format);
    return row && row->read;
}

bool CanWriteFormat(PictureFormat format) {
    const FormatRow* row = RowOfFormat(format);
    return row && row->write;
}

// With `every` false each writable format gives its usual extension only: natively .png, .jpg,
// .webp, .tif and .bmp; true adds .jpeg and .tiff.
std::vector<std::string> WrittenExtensions(bool every) {
    std::vector<std::string> extensions;
    for (const FormatRow& row : kFormats) {
        if (!row.write) continue;
        for (const char* const* e = row.extensions; e != std::end(row.extensions) && *e; ++e) {
            extensions.push_back(std::string(".") + *e);
            if (!every) break;
        }
    }
    return extensions;
}
