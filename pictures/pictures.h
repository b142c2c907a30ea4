// Pictures in and out of files. Reading: PNG (every bit depth and colour
// type), JPEG (turned upright by its EXIF orientation), WebP, TIFF, BMP and
// GIF (first frame) on the native build; PNG, JPEG, BMP and GIF on the win32
// build. Writing by the file name's extension: PNG, JPEG, WebP, TIFF and BMP
// (PNG, JPEG and BMP on win32).
//
// Every decoder is told the largest picture it may make and checks the size
// its header promises before any large allocation; a file that ends before
// its picture does is refused as truncated, and bytes a picture does not
// define (palette indices past the palette) come out black, never as memory
// contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pictures/picture_pixels.h"

// The most pixels a picture may have unless the caller raises the limit:
// 100 megapixels, a 10000 x 10000 picture (300 MB an RGB frame).
constexpr uint64_t kDefaultMaxPixels = 100000000;

enum class PictureFormat { kUnknown, kPng, kJpeg, kWebp, kTiff, kBmp, kGif };

// "PNG", "JPEG", ...
const char* FormatName(PictureFormat format);

// The format a file's first bytes show.
PictureFormat FormatOfBytes(const uint8_t* data, size_t size);

// The format a file name's extension asks for (.png, .jpg/.jpeg, .webp,
// .tif/.tiff, .bmp; any letter case), kUnknown for any other.
PictureFormat FormatOfPath(const std::string& path);

// The format to write to `path`: PNG for "-" (standard output) and for an
// existing file that is no regular file (a device such as /dev/null or NUL,
// a FIFO), else by the extension.
PictureFormat OutputFormatOf(const std::string& path);

// Whether this build reads or writes `format`.
bool CanReadFormat(PictureFormat format);
bool CanWriteFormat(PictureFormat format);

// The extensions of the formats this build writes, with their dots: every
// one, or (`every` false) the usual one of each format.
std::vector<std::string> WrittenExtensions(bool every);

// Why a read or write failed.
enum class IoFailure {
    kNone,
    kUnreadable,  // the file cannot be opened or read
    kNotPicture,  // not a picture, or one of a kind this build does not read
    kTruncated,   // the file ends before its picture does
    kTooLarge,    // more pixels than the limit
    kNoMemory,    // out of memory
    kCorrupt,     // the decoder or encoder failed on the data
};

struct IoError {
    IoFailure failure = IoFailure::kNone;
    std::string message;  // what went wrong, in words, without the file name
};

// A picture's size as it is shown (after any EXIF rotation) and its
// channels: 1 gray, 2 gray + alpha, 3 RGB, 4 RGB + alpha, 8 bits each.
struct PictureInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
};

// Receives a decoded picture row by row, top to bottom.
struct PictureSink {
    void* context = nullptr;
    // Once the size is known and within the limit; false stops the decoder,
    // with the reason in `error`.
    bool (*begin)(void* context, const PictureInfo& info, IoError* error) = nullptr;
    // Row y, info.width pixels of info.channels bytes.
    void (*row)(void* context, int32_t y, const uint8_t* pixels) = nullptr;
    // Where a decoder may write row y itself (info.width pixels of
    // info.channels bytes) before handing that address to `row`; null, or
    // answering null, when the rows must come through `row` alone.
    uint8_t* (*rowAt)(void* context, int32_t y) = nullptr;
    // Told, before `begin`, of memory the decoder allocates for the picture
    // beyond a few rows (a whole picture decoded before its rows are given,
    // a progressive JPEG's coefficients, the file's bytes read whole), before
    // it allocates it: `info` as the picture will be begun, at most, and
    // `bytes`, all that memory. False stops the decoder, with the reason in
    // `error`. May be null; decoders that keep no more than a few rows never
    // call it.
    bool (*reserve)(void* context, const PictureInfo& info, uint64_t bytes, IoError* error) = nullptr;
};

struct DecodeOptions {
    uint64_t maxPixels = kDefaultMaxPixels;
};

// A sink that keeps the picture whole in `picture`.
PictureSink CollectingSink(Picture* picture);

// Decodes the picture in `size` bytes at `data` into `sink`.
bool DecodePictureBytes(const uint8_t* data, size_t size, const DecodeOptions& options,
                        const PictureSink& sink, IoError* error);

// Decodes the picture file at `path` ("-": standard input) into `sink`.
// PNG, JPEG, GIF and TIFF files are read as they are decoded (TIFF from a
// pipe whole first), the other formats whole first; either way no more bytes
// are read than a picture of the size the header promises (or of the pixel
// limit, while none is promised) can need with its metadata, and an input
// past that is refused as too large.
bool DecodePictureFile(const std::string& path, const DecodeOptions& options,
                       const PictureSink& sink, IoError* error);

// The same for an open file or stream, from where it stands.
bool DecodePictureStream(std::FILE* file, const DecodeOptions& options, const PictureSink& sink,
                         IoError* error);

// Decodes a picture from the bytes of a file, within the default pixel limit
// unless `options` says otherwise. On failure returns false with the reason
// in `error`.
bool DecodePicture(const std::vector<uint8_t>& bytes, Picture* picture, std::string* error,
                   const DecodeOptions& options = DecodeOptions());

// Gives an encoder the rows of a picture, any row in any order, also from
// several threads at once.
struct RowSource {
    PictureInfo info;
    void* context = nullptr;
    // Writes row y (info.width pixels of info.channels bytes) to `out`.
    void (*row)(void* context, int32_t y, uint8_t* out) = nullptr;
    // Where the source holds row y as `row` would write it, or null when it
    // holds it otherwise; may itself be null.
    const uint8_t* (*direct)(void* context, int32_t y) = nullptr;
};

struct EncodeOptions {
    PictureFormat format = PictureFormat::kPng;
    int32_t quality = -1;  // JPEG and lossy WebP, 1 to 100; -1: JPEG 90, WebP lossless
    // PNG: a picture of at most 256 colours becomes an indexed PNG of the
    // smallest bit depth (gray pictures keep gray, at the smallest depth that
    // holds their levels exactly). The pixels read back are the same.
    bool fitPng = true;
    // Threads the encoder may keep busy at once (0: as many as help).
    int32_t threads = 0;
};

// About the most memory encoding a picture of `info` in `format` takes
// beyond its rows: the encoder's buffers and the file's bytes.
uint64_t EncodingBytes(PictureFormat format, const PictureInfo& info);

// Encodes the picture of `source` in `options.format` into `bytes`.
bool EncodePicture(const RowSource& source, const EncodeOptions& options,
                   std::vector<uint8_t>* bytes, IoError* error);

// Encodes `picture` as PNG. Returns false when the encoder fails.
bool EncodePng(const Picture& picture, std::vector<uint8_t>* bytes);

// A RowSource over a whole picture in memory; `picture` must outlive it.
RowSource RowSourceOf(const Picture& picture);

// Reads a whole file. On failure returns false with the reason in `error`.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes `bytes` to `path`:
//  - "-" is standard output;
//  - a path that is not a regular file (a device such as /dev/null, a FIFO)
//    is opened and written into as it is, never replaced;
//  - otherwise (a new file, or a regular file, whatever its count of hard
//    links) the bytes go to a new file of a random name beside it, created
//    exclusively (an existing name or a planted symlink is never opened),
//    given the old file's mode, and renamed over `path` once complete:
//    `path` is never left half written. A file's other hard links keep the
//    old bytes, as with `sed -i`. A symlink at `path` is followed: the file
//    it names is replaced.
// `proceed`, when given, is asked once the new file is complete; false
// abandons it. On failure a replaced `path` is as it was and the new file is
// gone.
bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string* error, bool (*proceed)() = nullptr);
