#include "tools/scrivelle/png_io.h"

#include "tools/scrivelle/file_names.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/scrivelle/codecs.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <random>
#endif

// --- formats ---------------------------------------------------------------------

const char* FormatName(PictureFormat format) {
    switch (format) {
    case PictureFormat::kPng: return "PNG";
    case PictureFormat::kJpeg: return "JPEG";
    case PictureFormat::kWebp: return "WebP";
    case PictureFormat::kTiff: return "TIFF";
    case PictureFormat::kBmp: return "BMP";
    case PictureFormat::kGif: return "GIF";
    case PictureFormat::kUnknown: break;
    }
    return "unknown";
}

PictureFormat FormatOfBytes(const uint8_t* d, size_t n) {
    auto starts = [&](const char* magic, size_t at = 0) {
        const size_t length = std::strlen(magic);
        return n >= at + length && std::memcmp(d + at, magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return PictureFormat::kPng;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return PictureFormat::kJpeg;
    if (starts("RIFF") && starts("WEBP", 8)) return PictureFormat::kWebp;
    if (starts("II*") || starts("MM")) {
        if (n >= 4 && ((d[0] == 'I' && d[2] == 42 && d[3] == 0) || (d[0] == 'M' && d[2] == 0 && d[3] == 42)))
            return PictureFormat::kTiff;
    }
    if (starts("BM")) return PictureFormat::kBmp;
    if (starts("GIF87a") || starts("GIF89a")) return PictureFormat::kGif;
    return PictureFormat::kUnknown;
}

PictureFormat FormatOfPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return PictureFormat::kUnknown;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return PictureFormat::kPng;
    if (ext == "jpg" || ext == "jpeg") return PictureFormat::kJpeg;
    if (ext == "webp") return PictureFormat::kWebp;
    if (ext == "tif" || ext == "tiff") return PictureFormat::kTiff;
    if (ext == "bmp") return PictureFormat::kBmp;
    if (ext == "gif") return PictureFormat::kGif;
    return PictureFormat::kUnknown;
}

PictureFormat OutputFormatOf(const std::string& path) {
    if (path == "-") return PictureFormat::kPng;
    const PictureFormat format = FormatOfPath(path);
    if (format != PictureFormat::kUnknown) return format;
#ifdef _WIN32
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return format;
    const bool special = GetFileType(file) != FILE_TYPE_DISK;
    CloseHandle(file);
    return special ? PictureFormat::kPng : format;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return PictureFormat::kPng;
    return format;
#endif
}

bool CanReadFormat(PictureFormat format) {
#ifdef _WIN32
    return format == PictureFormat::kPng || format == PictureFormat::kJpeg ||
           format == PictureFormat::kBmp || format == PictureFormat::kGif;
#else
    return format != PictureFormat::kUnknown;
#endif
}

bool CanWriteFormat(PictureFormat format) {
#ifdef _WIN32
    return format == PictureFormat::kPng || format == PictureFormat::kJpeg ||
           format == PictureFormat::kBmp;
#else
    return format != PictureFormat::kUnknown && format != PictureFormat::kGif;
#endif
}

// --- what the codecs share ---------------------------------------------------------

bool Fail(IoError* error, IoFailure failure, const std::string& message) {
    error->failure = failure;
    error->message = message;
    return false;
}

bool CheckPictureSize(int64_t width, int64_t height, const DecodeOptions& options, IoError* error) {
    if (width <= 0 || height <= 0)
        return Fail(error, IoFailure::kCorrupt, "the picture's header gives it no pixels");
    if (width > INT32_MAX || height > INT32_MAX ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > options.maxPixels) {
        return Fail(error, IoFailure::kTooLarge,
                    "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                        " pixels, more than the limit of " + std::to_string(options.maxPixels) +
                        " pixels; --max-pixels raises it");
    }
    return true;
}

namespace {

bool CollectBegin(void* context, const PictureInfo& info, IoError* error) {
    auto* picture = static_cast<Picture*>(context);
    picture->width = info.width;
    picture->height = info.height;
    picture->channels = info.channels;
    const uint64_t bytes = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) *
                           static_cast<uint64_t>(info.channels);
    if (bytes > SIZE_MAX / 2) return Fail(error, IoFailure::kNoMemory, "out of memory");
    try {
        picture->pixels.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }
    return true;
}

void CollectRow(void* context, int32_t y, const uint8_t* pixels) {
    auto* picture = static_cast<Picture*>(context);
    const size_t rowBytes = static_cast<size_t>(picture->width) * static_cast<size_t>(picture->channels);
    std::memcpy(picture->pixels.data() + static_cast<size_t>(y) * rowBytes, pixels, rowBytes);
}

const uint8_t* PictureDirectRow(void* context, int32_t y) {
    const auto* picture = static_cast<const Picture*>(context);
    return picture->pixels.data() +
           static_cast<size_t>(y) * static_cast<size_t>(picture->width) * static_cast<size_t>(picture->channels);
}

void PictureRow(void* context, int32_t y, uint8_t* out) {
    const auto* picture = static_cast<const Picture*>(context);
    const size_t rowBytes = static_cast<size_t>(picture->width) * static_cast<size_t>(picture->channels);
    std::memcpy(out, picture->pixels.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
}

}  // namespace

PictureSink CollectingSink(Picture* picture) {
    PictureSink sink;
    sink.context = picture;
    sink.begin = CollectBegin;
    sink.row = CollectRow;
    return sink;
}

RowSource RowSourceOf(const Picture& picture) {
    RowSource source;
    source.info.width = picture.width;
    source.info.height = picture.height;
    source.info.channels = picture.channels;
    source.context = const_cast<Picture*>(&picture);
    source.row = PictureRow;
    source.direct = PictureDirectRow;
    return source;
}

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

namespace {

uint32_t Get16(const uint8_t* p, bool big) {
    return big ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
}
uint32_t Get32(const uint8_t* p, bool big) {
    return big ? (Get16(p, true) << 16 | Get16(p + 2, true)) : (Get16(p + 2, false) << 16 | Get16(p, false));
}

}  // namespace

int OrientationOfExif(const uint8_t* tiff, size_t size) {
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
        if (at + 12 > size) break;
        if (Get16(tiff + at, big) == 0x0112) {  // Orientation, a SHORT
            const uint32_t value = Get16(tiff + at + 8, big);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

int OrientationOfJpeg(const uint8_t* d, size_t n) {
    size_t at = 2;
    while (at + 4 <= n) {
        if (d[at] != 0xFF) return 1;
        const uint8_t marker = d[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // image data: no EXIF before it
        const size_t length = (size_t{d[at + 2]} << 8) | d[at + 3];
        if (length < 2 || at + 2 + length > n) return 1;
        if (marker == 0xE1 && length >= 8 && std::memcmp(d + at + 4, "Exif\0\0", 6) == 0)
            return OrientationOfExif(d + at + 10, length - 8);
        at += 2 + length;
    }
    return 1;
}

// --- decoding ------------------------------------------------------------------------

namespace {

bool NotPicture(IoError* error, PictureFormat format) {
    if (format == PictureFormat::kUnknown)
        return Fail(error, IoFailure::kNotPicture, "not a picture in a format scrivelle reads");
    return Fail(error, IoFailure::kNotPicture,
                std::string(FormatName(format)) + " pictures are not read by this build");
}

bool DecodeInputOf(const DecodeInput& input, PictureFormat format, const DecodeOptions& options,
                   const PictureSink& sink, IoError* error) {
    if (!CanReadFormat(format)) return NotPicture(error, format);
#ifdef _WIN32
    (void)input.file;
    return DecodeWithStb(input.data, input.size, options, sink, error);
#else
    switch (format) {
    case PictureFormat::kPng: return DecodePng(input, options, sink, error);
    case PictureFormat::kJpeg: return DecodeJpeg(input, options, sink, error);
    case PictureFormat::kWebp: return DecodeWebp(input.data, input.size, options, sink, error);
    case PictureFormat::kTiff: return DecodeTiff(input.data, input.size, options, sink, error);
    case PictureFormat::kGif: return DecodeGif(input.data, input.size, options, sink, error);
    case PictureFormat::kBmp: return DecodeWithStb(input.data, input.size, options, sink, error);
    case PictureFormat::kUnknown: break;
    }
    return NotPicture(error, format);
#endif
}

}  // namespace

bool DecodePictureBytes(const uint8_t* data, size_t size, const DecodeOptions& options,
                        const PictureSink& sink, IoError* error) {
    if (size == 0) return Fail(error, IoFailure::kNotPicture, "the file is empty");
    DecodeInput input;
    input.data = data;
    input.size = size;
    return DecodeInputOf(input, FormatOfBytes(data, size), options, sink, error);
}

bool DecodePictureFile(const std::string& path, const DecodeOptions& options,
                       const PictureSink& sink, IoError* error) {
    const bool standardInput = path == "-";
#ifdef _WIN32
    if (standardInput) _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::FILE* file = standardInput ? stdin : OpenFile(path, "rb");
    if (!file) return Fail(error, IoFailure::kUnreadable, std::strerror(errno));
    struct Closer {
        std::FILE* file;
        bool close;
        ~Closer() {
            if (close) std::fclose(file);
        }
    } closer{file, !standardInput};
    uint8_t head[16];
    const size_t got = std::fread(head, 1, sizeof head, file);
    if (got == 0) {
        if (std::ferror(file)) return Fail(error, IoFailure::kUnreadable, std::strerror(errno));
        return Fail(error, IoFailure::kNotPicture, "the file is empty");
    }
    const PictureFormat format = FormatOfBytes(head, got);
    if (!CanReadFormat(format)) return NotPicture(error, format);
#ifndef _WIN32
    // PNG and JPEG files that can be read again from the start are decoded
    // as they are read.
    if ((format == PictureFormat::kPng || format == PictureFormat::kJpeg) &&
        std::fseek(file, 0, SEEK_SET) == 0) {
        DecodeInput input;
        input.file = file;
        return DecodeInputOf(input, format, options, sink, error);
    }
#endif
    // Others, and pipes, are read whole: the bytes already read, then the rest.
    std::vector<uint8_t> bytes;
    try {
        bytes.assign(head, head + got);
        uint8_t buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the file's bytes");
    }
    if (std::ferror(file)) return Fail(error, IoFailure::kUnreadable, std::strerror(errno));
    return DecodePictureBytes(bytes.data(), bytes.size(), options, sink, error);
}

bool DecodePicture(const std::vector<uint8_t>& bytes, Picture* picture, std::string* error,
                   const DecodeOptions& options) {
    IoError failure;
    Picture decoded;
    if (!DecodePictureBytes(bytes.data(), bytes.size(), options, CollectingSink(&decoded), &failure)) {
        *error = failure.message;
        return false;
    }
    *picture = std::move(decoded);
    return true;
}

// --- encoding ------------------------------------------------------------------------

bool EncodePicture(const RowSource& source, const EncodeOptions& options,
                   std::vector<uint8_t>* bytes, IoError* error) {
    bytes->clear();
    if (!CanWriteFormat(options.format)) {
        return Fail(error, IoFailure::kNotPicture,
                    std::string(FormatName(options.format)) + " pictures are not written by this build");
    }
    try {
        switch (options.format) {
        case PictureFormat::kBmp: return EncodeBmp(source, bytes, error);
#ifdef _WIN32
        default: return EncodeWithStb(source, options, bytes, error);
#else
        case PictureFormat::kPng: return EncodePngFitted(source, options, bytes, error);
        case PictureFormat::kJpeg: return EncodeJpeg(source, options, bytes, error);
        case PictureFormat::kWebp: return EncodeWebp(source, options, bytes, error);
        case PictureFormat::kTiff: return EncodeTiff(source, options, bytes, error);
        default: break;
#endif
        }
    } catch (const std::bad_alloc&) {
        bytes->clear();
        return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
    }
    return Fail(error, IoFailure::kNotPicture, "no encoder");
}

bool EncodePng(const Picture& picture, std::vector<uint8_t>* bytes) {
    IoError error;
    EncodeOptions options;
    options.format = PictureFormat::kPng;
    return EncodePicture(RowSourceOf(picture), options, bytes, &error);
}

namespace {

void Put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

bool EncodeBmp(const RowSource& source, std::vector<uint8_t>* out, IoError* error) {
    const PictureInfo& info = source.info;
    const bool gray = info.channels <= 2;
    const bool alpha = info.channels == 4;
    const uint32_t bits = gray ? 8 : alpha ? 32 : 24;
    const uint32_t headerSize = alpha ? 108 : 40;  // BITMAPV4HEADER carries the alpha mask
    const uint32_t paletteSize = gray ? 256 * 4 : 0;
    const uint64_t stride = (static_cast<uint64_t>(info.width) * bits / 8 + 3) & ~uint64_t{3};
    const uint64_t imageSize = stride * static_cast<uint64_t>(info.height);
    const uint32_t offset = 14 + headerSize + paletteSize;
    if (imageSize + offset > UINT32_MAX)
        return Fail(error, IoFailure::kTooLarge, "the picture is too large for a BMP file");
    out->reserve(static_cast<size_t>(offset + imageSize));
    out->push_back('B');
    out->push_back('M');
    Put32(out, static_cast<uint32_t>(offset + imageSize));
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, headerSize);
    Put32(out, static_cast<uint32_t>(info.width));
    Put32(out, static_cast<uint32_t>(info.height));  // bottom-up
    Put16(out, 1);
    Put16(out, bits);
    Put32(out, alpha ? 3 : 0);  // BI_BITFIELDS or BI_RGB
    Put32(out, static_cast<uint32_t>(imageSize));
    Put32(out, 2835);  // 72 dots an inch
    Put32(out, 2835);
    Put32(out, gray ? 256 : 0);
    Put32(out, 0);
    if (alpha) {
        Put32(out, 0x00FF0000);
        Put32(out, 0x0000FF00);
        Put32(out, 0x000000FF);
        Put32(out, 0xFF000000);
        Put32(out, 0x73524742);  // LCS_sRGB
        out->insert(out->end(), 36 + 12, 0);  // endpoints and gamma, unused for sRGB
    }
    for (uint32_t i = 0; i < paletteSize / 4; ++i) {
        const uint8_t level = static_cast<uint8_t>(i);
        out->insert(out->end(), {level, level, level, 0});
    }
    const size_t n = static_cast<size_t>(info.channels);
    std::vector<uint8_t> row(static_cast<size_t>(info.width) * n);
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

// --- files ---------------------------------------------------------------------------

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    const bool failed = std::ferror(file) != 0;
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        *error = std::strerror(readErrno);
        return false;
    }
    return true;
}

namespace {

#ifdef _WIN32

std::string WindowsError(DWORD code) {
    char text[256] = {0};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr) == 0) {
        return "Windows error " + std::to_string(code);
    }
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

bool WriteAll(HANDLE file, const std::vector<uint8_t>& bytes, std::string* error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            *error = WindowsError(GetLastError());
            return false;
        }
        done += wrote;
    }
    return true;
}

bool WriteToStdout(const std::vector<uint8_t>& bytes, std::string* error) {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    if (!ok || std::fflush(stdout) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool WriteReplacing(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error,
                    bool (*proceed)()) {
    if (path == "-") return WriteToStdout(bytes, error);
    // An existing target that is not a disk file (a device such as NUL or
    // CON, a pipe), or one with several hard links, is written in place.
    HANDLE existing = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(existing);
        BY_HANDLE_FILE_INFORMATION info;
        const bool linked = type == FILE_TYPE_DISK && GetFileInformationByHandle(existing, &info) &&
                            info.nNumberOfLinks > 1;
        if (type != FILE_TYPE_DISK || linked) {
            bool ok = !proceed || proceed();
            if (!ok) *error = "abandoned";
            if (ok && linked) {
                ok = SetFilePointer(existing, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                     SetEndOfFile(existing);
                if (!ok) *error = WindowsError(GetLastError());
            }
            ok = ok && WriteAll(existing, bytes, error);
            CloseHandle(existing);
            return ok;
        }
        CloseHandle(existing);
    }
    // A new file of a random name beside the target, made with CREATE_NEW:
    // a name that exists already, a link included, is never opened.
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    static volatile LONG counter = 0;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const unsigned long long tag =
            (static_cast<unsigned long long>(now.QuadPart) * 6364136223846793005ull) ^
            (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
            static_cast<unsigned long long>(InterlockedIncrement(&counter)) * 0x9E3779B97F4A7C15ull;
        char name[40];
        std::snprintf(name, sizeof name, ".scrivelle-%016llx.tmp", tag);
        temp = folder + name;
        file = CreateFileW(WideFromUtf8(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        *error = WindowsError(GetLastError());
        return false;
    }
    bool ok = WriteAll(file, bytes, error);
    CloseHandle(file);
    if (ok && proceed && !proceed()) {
        ok = false;
        *error = "abandoned";
    }
    if (ok && !MoveFileExW(WideFromUtf8(temp).c_str(), WideFromUtf8(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ok = false;
        *error = "cannot replace it (" + WindowsError(GetLastError()) + ")";
    }
    if (!ok) DeleteFileW(WideFromUtf8(temp).c_str());
    return ok;
}

#else

bool WriteAllFd(int fd, const std::vector<uint8_t>& bytes, std::string* error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            *error = std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The process's file-creation mask: from /proc where Linux shows it, else
// by setting it and back (which other threads could see for a moment).
mode_t Umask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A name beside `path` that nobody can guess: 16 random hex digits.
std::string TempNameBeside(const std::string& path) {
    thread_local std::mt19937_64 random{std::random_device{}() ^
                                        (static_cast<uint64_t>(::getpid()) << 32)};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    char name[40];
    std::snprintf(name, sizeof name, ".scrivelle-%016llx.tmp",
                  static_cast<unsigned long long>(random()));
    return folder + name;
}

bool WriteReplacing(const std::string& given, const std::vector<uint8_t>& bytes, std::string* error,
                    bool (*proceed)()) {
    if (given == "-") {
        std::fflush(stdout);
        return WriteAllFd(STDOUT_FILENO, bytes, error);
    }
    // A symlink at the target: the file it names is the one replaced.
    std::string path = given;
    struct stat link;
    if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(given.c_str(), nullptr);
        if (resolved) {
            path = resolved;
            std::free(resolved);
        }
    }
    struct stat target;
    const bool exists = ::stat(path.c_str(), &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) {
        *error = "it is a folder";
        return false;
    }
    if (exists && (!S_ISREG(target.st_mode) || target.st_nlink > 1)) {
        // A device, FIFO or socket is written into, never replaced; so is a
        // file with several links, so that they all keep seeing it.
        if (proceed && !proceed()) {
            *error = "abandoned";
            return false;
        }
        const bool regular = S_ISREG(target.st_mode);
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0));
        if (fd < 0) {
            *error = std::strerror(errno);
            return false;
        }
        bool ok = WriteAllFd(fd, bytes, error);
        if (::close(fd) != 0 && ok) {
            *error = std::strerror(errno);
            ok = false;
        }
        return ok;
    }

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TempNameBeside(path);
        // O_EXCL with O_CREAT: an existing name, a symlink planted there
        // included, is refused, never followed.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // The replaced file's mode and, where allowed, its owner; a new file
    // gets the mode the umask gives.
    const mode_t mode = exists ? (target.st_mode & 07777) : (0666 & ~Umask());
    if (exists && (target.st_uid != ::geteuid() || target.st_gid != ::getegid())) {
        if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
            // Only a privileged process may give a file away; it stays ours.
        }
    }
    bool ok = ::fchmod(fd, mode) == 0;  // after fchown, which may clear set-id bits
    if (!ok) *error = std::strerror(errno);
    ok = ok && WriteAllFd(fd, bytes, error);
    if (::close(fd) != 0 && ok) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (ok && proceed && !proceed()) {
        ok = false;
        *error = "abandoned";
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

#endif

}  // namespace

bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string* error, bool (*proceed)()) {
    return WriteReplacing(path, bytes, error, proceed);
}
