// The table of picture formats: a format is one row here and one file of its
// own holding its reader and writer.
#include "pictures/formats.h"

#include <cctype>
#include <cstring>

namespace {

bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t at = 0) {
    const size_t length = std::strlen(magic);
    return size >= at + length && std::memcmp(data + at, magic, length) == 0;
}

bool IsPng(const uint8_t* d, size_t n) { return StartsWith(d, n, "\x89PNG\r\n\x1a\n"); }
bool IsJpeg(const uint8_t* d, size_t n) { return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }
bool IsWebp(const uint8_t* d, size_t n) { return StartsWith(d, n, "RIFF") && StartsWith(d, n, "WEBP", 8); }
bool IsTiff(const uint8_t* d, size_t n) {
    return n >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                      (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}
bool IsBmp(const uint8_t* d, size_t n) { return StartsWith(d, n, "BM"); }
bool IsGif(const uint8_t* d, size_t n) { return StartsWith(d, n, "GIF87a") || StartsWith(d, n, "GIF89a"); }

}  // namespace

// The native build reads and writes through each format's own library; the
// win32 build through stb_image and stb_image_write.
#ifdef _WIN32
#define BY_BUILD(native, win32) win32
#else
#define BY_BUILD(native, win32) native
#endif

const FormatRow kFormats[] = {
    {PictureFormat::kPng, "PNG", IsPng, {"png"}, BY_BUILD(DecodePng, ReadWithStb), BY_BUILD(true, false),
     BY_BUILD(EncodePngFitted, EncodeWithStb)},
    {PictureFormat::kJpeg, "JPEG", IsJpeg, {"jpg", "jpeg"}, BY_BUILD(DecodeJpeg, ReadWithStb),
     BY_BUILD(true, false), BY_BUILD(EncodeJpeg, EncodeWithStb)},
    {PictureFormat::kWebp, "WebP", IsWebp, {"webp"}, BY_BUILD(DecodeWebp, nullptr), false,
     BY_BUILD(EncodeWebp, nullptr)},
    {PictureFormat::kTiff, "TIFF", IsTiff, {"tif", "tiff"}, BY_BUILD(DecodeTiff, nullptr), false,
     BY_BUILD(EncodeTiff, nullptr)},
    {PictureFormat::kBmp, "BMP", IsBmp, {"bmp"}, ReadWithStb, false, EncodeBmp},
    {PictureFormat::kGif, "GIF", IsGif, {"gif"}, BY_BUILD(DecodeGif, ReadWithStb), false, nullptr},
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

PictureFormat FormatOfBytes(const uint8_t* data, size_t size) {
    for (const FormatRow& row : kFormats)
        if (row.matches(data, size)) return row.format;
    return PictureFormat::kUnknown;
}

PictureFormat FormatOfPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return PictureFormat::kUnknown;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const FormatRow& row : kFormats)
        for (const char* const* e = row.extensions; e != std::end(row.extensions) && *e; ++e)
            if (ext == *e) return row.format;
    return PictureFormat::kUnknown;
}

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
