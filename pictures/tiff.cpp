// TIFF through libtiff, read and written in memory.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <tiffio.h>

#include "pictures/formats.h"

namespace {

// A TIFF file in memory, read from `data` or written into `bytes`, or a
// file read where the library asks (`input`, a seekable stream).
struct TiffStream {
    // Used only when both `input` and `bytes` are null, and never written through.
    const uint8_t* data = nullptr;
    // A null pointer here makes the stream read-only, since TiffWrite then refuses every call.
    std::vector<uint8_t>* bytes = nullptr;
    InputStream* input = nullptr;
    uint64_t size = 0;
    // TiffSeek moves only this number; `input` itself is repositioned later, by the next read that
    // needs it.
    uint64_t at = 0;
    // The starting value matches no real position, so the first read always seeks.
    uint64_t inputAt = UINT64_MAX;  // where the next read of `input` starts
};

// Gives back fewer bytes than asked near the end and 0 at or past it: with size 100 and `at` 90, a
// request for 20 returns 10.
tmsize_t TiffRead(thandle_t h, void* buffer, tmsize_t length) {
    auto* s = static_cast<TiffStream*>(h);
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count if
    // `at` had been moved past the end.
    if (length < 0 || s->at >= s->size) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(length), s->size - s->at);
    if (s->input) {
        // Consecutive reads follow on from each other and skip the seek.
        if (s->inputAt != s->at && !SeekInput(s->input, s->at)) return -1;
        const size_t got = ReadInput(s->input, buffer, static_cast<size_t>(n));
        s->at += got;
        s->inputAt = s->at;
        return static_cast<tmsize_t>(got);
    }
    // The address is fetched on each call because a resize in TiffWrite may move the vector's
    // storage.
    const uint8_t* base = s->bytes ? s->bytes->data() : s->data;
    std::memcpy(buffer, base + s->at, static_cast<size_t>(n));
    s->at += n;
    return static_cast<tmsize_t>(n);
}

// Overwrites or extends at the current position. After a seek past the end the gap becomes zeros:
// with 8 bytes held and `at` 10, writing 4 gives 14 bytes, of which 8 and 9 are zero.
tmsize_t TiffWrite(thandle_t h, void* buffer, tmsize_t length) {
    auto* s = static_cast<TiffStream*>(h);
    if (!s->bytes || length < 0) return -1;
    const uint64_t end = s->at + static_cast<uint64_t>(length);
    // An exception must not travel through libtiff's C frames, so lack of memory becomes an
    // ordinary write error.
    try {
        if (end > s->bytes->size()) s->bytes->resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(s->bytes->data() + s->at, buffer, static_cast<size_t>(length));
    s->at = end;
    // The library goes back to patch offsets it wrote earlier; such a write ends before the end of
    // the file and must not shrink the size.
    s->size = std::max<uint64_t>(s->size, end);
    return length;
}

toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffStream*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->at;
    if (whence == SEEK_END) base = s->size;
    const uint64_t to = base + offset;
    // A sum below its base has wrapped past 64 bits; the position is then left as it was.
    if (to < base) return static_cast<toff_t>(-1);
    s->at = to;
    return to;
}

// Nothing to release: the stream belongs to whoever called OpenTiff.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffStream*>(h)->size; }
// Returning 0 declines memory mapping, so the library has to go through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// Opens a TIFF stream; no single allocation of the library's may pass
// `maxAlloc` bytes (0: no bound).
TIFF* OpenTiff(TiffStream* stream, const char* mode, uint64_t maxAlloc = 0) {
    // libtiff prints its errors and warnings; the failure is reported here.
    static const bool quiet = [] {
        // The handlers are global to the process; the static initialiser sets them once, even when
        // several threads open pictures together.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    // The bound is clamped before the cast so that it fits a signed size: 3,000,000,000 becomes
    // 2,147,483,647.
    if (maxAlloc > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(std::min<uint64_t>(maxAlloc, INT32_MAX)));
    // The library keeps the `stream` pointer and hands it to each callback, so the stream must
    // outlive the returned handle.
    TIFF* tiff = TIFFClientOpenExt("picture", mode, stream, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                   TiffMap, TiffUnmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// The most bytes a byte of data compressed by `compression` can become:
// deflate's longest match in two bits, LZW's longest string of 4096 bytes
// in a 12-bit code, PackBits' run of 128 bytes in 2; 0 for the schemes that
// have no such bound (JPEG, the fax codes, ...).
uint64_t MostExpansion(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    case COMPRESSION_LZW: return 2731;
    case COMPRESSION_PACKBITS: return 64;
    default: return 0;
    }
}

// Whether the file holds the image data its directory declares: every strip
// or tile inside the file, and, where the compression bounds how much a
// byte can become, enough bytes for the picture's rows. A file that fails is
// refused as truncated before its picture is made.
bool TiffDataWhole(TIFF* tiff, uint64_t fileSize, uint32_t height, IoError* error) {
    const uint32_t pieces = TIFFNumberOfStrips(tiff);
    uint64_t data = 0;
    for (uint32_t i = 0; i < pieces; ++i) {
        int failed = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &failed);
        const uint64_t count = TIFFGetStrileByteCountWithErr(tiff, i, &failed);
        if (failed) return Fail(error, IoFailure::kCorrupt, "the TIFF directory's strips cannot be read");
        if (offset > fileSize || count > fileSize - offset)
            return Fail(error, IoFailure::kTruncated,
                        "the TIFF file is truncated: its image data runs past its end");
        data += count;
    }
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    const uint64_t most = MostExpansion(compression);
    if (most == 0 || TIFFIsTiled(tiff) || planar != PLANARCONFIG_CONTIG) return true;
    const uint64_t rows = uint64_t(TIFFScanlineSize64(tiff)) * height;
    if (data < rows / most)
        return Fail(error, IoFailure::kTruncated,
                    "the TIFF file is truncated: its " + std::to_string(data) +
                        " bytes of image data cannot hold the " + std::to_string(rows) + " bytes of its rows");
    return true;
}

}  // namespace

bool DecodeTiff(const DecodeInput& in, const DecodeOptions& options, const PictureSink& sink,
                IoError* error) {
    // A file is read where the library asks; a pipe, whose directory may
    // come after the pixels, is read whole first.
    std::vector<uint8_t> whole;
    TiffStream stream;
    if (in.stream && in.stream->seekable) {
        struct stat status;
        if (fstat(fileno(in.stream->file), &status) != 0)
            return Fail(error, IoFailure::kUnreadable, std::strerror(errno));
        stream.input = in.stream;
        stream.size = static_cast<uint64_t>(status.st_size);
    } else if (in.stream) {
        if (!ReadInputWhole(in.stream, &whole, error)) return false;
        stream.data = whole.data();
        stream.size = whole.size();
    } else {
        stream.data = in.data;
        stream.size = in.size;
    }
    TIFF* tiff = OpenTiff(&stream, "rm", InputByteLimit(PictureFormat::kTiff, options.maxPixels));
    if (!tiff) return Fail(error, IoFailure::kCorrupt, "the TIFF header cannot be read (or it is truncated)");
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, photometric = PHOTOMETRIC_RGB, extra = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    if (!CheckInputSize(in, width, height, options, error)) {
        TIFFClose(tiff);
        return false;
    }
    const bool gray = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                      samples - extra == 1;
    const bool alpha = extra > 0;
    if (!TiffDataWhole(tiff, stream.size, height, error)) {
        TIFFClose(tiff);
        return false;
    }
    Picture picture;
    std::vector<uint32_t> raster;
    PictureInfo info;
    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    info.channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
    uint16_t bits = 8, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    // 8-bit gray or RGB, with or without plain alpha, top row first: the
    // scanlines are the picture's rows as they are.
    const bool plain = bits == 8 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff) &&
                       orientation == ORIENTATION_TOPLEFT && samples == info.channels &&
                       (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB) &&
                       (!alpha || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
    // The picture whole, the RGBA raster unless its rows are plain, the
    // library's buffer of a strip or tile (at most the file), and a pipe's
    // bytes read whole.
    const uint64_t pixels = uint64_t(width) * height;
    if (!ReserveDecoding(in, sink, info, pixels * ((plain ? 0 : 4) + uint64_t(info.channels)) + stream.size +
                                             whole.size(),
                         error)) {
        TIFFClose(tiff);
        return false;
    }
    try {
        if (!plain) raster.assign(static_cast<size_t>(width) * height, 0);
        picture.width = info.width;
        picture.height = info.height;
        picture.channels = info.channels;
        picture.pixels.assign(static_cast<size_t>(pixels) * static_cast<size_t>(picture.channels), 0);
    } catch (const std::bad_alloc&) {
        TIFFClose(tiff);
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }
    if (plain) {
        const size_t rowBytes = static_cast<size_t>(width) * samples;
        if (static_cast<size_t>(TIFFScanlineSize(tiff)) != rowBytes) {
            TIFFClose(tiff);
            return Fail(error, IoFailure::kCorrupt, "the TIFF rows have an unexpected size");
        }
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff, picture.pixels.data() + y * rowBytes, y, 0) != 1) {
                TIFFClose(tiff);
                return Fail(error, IoFailure::kCorrupt, "the TIFF data cannot be decoded (or it is truncated)");
            }
        }
        TIFFClose(tiff);
        return EmitOriented(picture, 1, sink, error);
    }
    // Anything else (other depths, palettes, CMYK, YCbCr, tiles, other
    // orientations) through the library's RGBA reader.
    const int read = TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 1);
    TIFFClose(tiff);
    if (!read) return Fail(error, IoFailure::kCorrupt, "the TIFF data cannot be decoded (or it is truncated)");
    uint8_t* out = picture.pixels.data();
    for (const uint32_t p : raster) {
        if (gray) {
            *out++ = static_cast<uint8_t>(TIFFGetR(p));
        } else {
            *out++ = static_cast<uint8_t>(TIFFGetR(p));
            *out++ = static_cast<uint8_t>(TIFFGetG(p));
            *out++ = static_cast<uint8_t>(TIFFGetB(p));
        }
        if (alpha) *out++ = static_cast<uint8_t>(TIFFGetA(p));
    }
    raster = std::vector<uint32_t>();
    return EmitOriented(picture, 1, sink, error);
}

// Pulls rows from the source one at a time, so just one uncompressed row is held here. On failure
// `bytes` may already contain part of a file.
bool EncodeTiff(const RowSource& source, const EncodeOptions&, std::vector<uint8_t>* bytes,
                IoError* error) {
    const PictureInfo& info = source.info;
    TiffStream stream;
    stream.bytes = bytes;
    TIFF* tiff = OpenTiff(&stream, "w");
    if (!tiff) return Fail(error, IoFailure::kNoMemory, "cannot start a TIFF file");
    // Channels 1 to 4 mean gray, gray with alpha, RGB, and RGB with alpha.
    const bool gray = info.channels <= 2;
    const bool alpha = info.channels == 2 || info.channels == 4;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(info.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(info.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, info.channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // This tag belongs to the deflate codec and is known only once the compression has been set. A
    // low level favours speed over size.
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 2);
    if (alpha) {
        const uint16_t types[1] = {EXTRASAMPLE_UNASSALPHA};
        // The library checks the count against the samples per pixel, which must therefore be set
        // first.
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    // The default is worked out from the row size, so width, depth and samples must already be
    // set.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<uint8_t> row(static_cast<size_t>(info.width) * static_cast<size_t>(info.channels));
    bool ok = true;
    for (int32_t y = 0; ok && y < info.height; ++y) {
        source.row(source.context, y, row.data());
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    // Called first so that it runs even after a failed row, while `&& ok` keeps that earlier
    // failure. TIFFClose returns no status, so writing the directory here is what reveals an
    // error.
    ok = TIFFWriteDirectory(tiff) == 1 && ok;
    TIFFClose(tiff);
    if (!ok) return Fail(error, IoFailure::kCorrupt, "cannot encode the picture as TIFF");
    return true;
}
