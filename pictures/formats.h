// What the formats behind pictures.h share: the table of formats, the pixel
// limit, failures in words and the EXIF orientation of JPEG files. Each
// format's reader and writer lives in a file of its own.
#pragma once

#include <cstdio>

#include "pictures/pictures.h"

// Bytes in memory, or (file non-null) a file read as it is decoded.
struct DecodeInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::FILE* file = nullptr;
};

// A format's reader and writer.
using ReadFn = bool (*)(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                        IoError* error);
using WriteFn = bool (*)(const RowSource& source, const EncodeOptions& options,
                         std::vector<uint8_t>* bytes, IoError* error);

// One picture format: how its files begin, the extensions that name it (lower
// case, without the dot, the usual one first), and this build's reader and
// writer, null when it has none.
struct FormatRow {
    PictureFormat format;
    const char* name;
    bool (*matches)(const uint8_t* data, size_t size);  // tests a file's first bytes
    const char* extensions[3];                          // null after the last
    ReadFn read;
    bool readsFile;  // `read` takes a file (DecodeInput::file) and reads it as it decodes
    WriteFn write;
};

// Every format, in the order their signatures are tested.
extern const FormatRow kFormats[];
extern const size_t kFormatCount;

// The row of `format`, null for kUnknown.
const FormatRow* RowOfFormat(PictureFormat format);

// Whether `path` names an existing file that is neither a regular file nor a
// folder: a device or a FIFO.
bool IsSpecialFile(const std::string& path);

// Sets `error` and returns false.
bool Fail(IoError* error, IoFailure failure, const std::string& message);

// False, with a message naming the limit, when width x height is not a
// picture of 1 to `maxPixels` pixels.
bool CheckPictureSize(int64_t width, int64_t height, const DecodeOptions& options,
                      IoError* error);


// Gives `picture`, stored as a camera wrote it, to `sink` turned upright by
// the EXIF orientation (1 to 8; 1 as it is).
bool EmitOriented(const Picture& picture, int orientation, const PictureSink& sink,
                  IoError* error);

// The EXIF orientation (1 to 8) in the TIFF body of an Exif APP1 segment
// (the bytes after "Exif\0\0"), 1 when there is none or it cannot be read.
int OrientationOfExif(const uint8_t* tiff, size_t size);
// The same for a whole JPEG file in memory.
int OrientationOfJpeg(const uint8_t* data, size_t size);

// The decoders built on stb_image, with the checks that stb does not make
// done first on the bytes: PNG, JPEG, BMP and GIF.
bool DecodeWithStb(const uint8_t* data, size_t size, const DecodeOptions& options,
                   const PictureSink& sink, IoError* error);
bool ReadWithStb(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                 IoError* error);
// stb_image_write's PNG and JPEG encoders.
bool EncodeWithStb(const RowSource& source, const EncodeOptions& options,
                   std::vector<uint8_t>* bytes, IoError* error);

// A BMP: 8-bit gray with a gray palette, 24-bit RGB, or 32-bit with alpha.
bool EncodeBmp(const RowSource& source, const EncodeOptions& options, std::vector<uint8_t>* bytes,
               IoError* error);

#ifndef _WIN32
// The native build's libraries: libspng, libjpeg-turbo, libwebp, libtiff and
// giflib.
bool DecodePng(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
               IoError* error);
bool DecodeJpeg(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                IoError* error);
bool DecodeWebp(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                IoError* error);
bool DecodeTiff(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                IoError* error);
bool DecodeGif(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
               IoError* error);
bool EncodePngFitted(const RowSource& source, const EncodeOptions& options,
                     std::vector<uint8_t>* bytes, IoError* error);
bool EncodeJpeg(const RowSource& source, const EncodeOptions& options,
                std::vector<uint8_t>* bytes, IoError* error);
bool EncodeWebp(const RowSource& source, const EncodeOptions& options,
                std::vector<uint8_t>* bytes, IoError* error);
bool EncodeTiff(const RowSource& source, const EncodeOptions& options,
                std::vector<uint8_t>* bytes, IoError* error);

// The indexed PNG writer: when the colour picture of `source` has at most 256
// colours, writes it as an indexed PNG and sets `written`; else leaves
// `bytes` alone for the writer of whole pixels. Its passes share the rows
// among at most `threads` threads (0: as many as help).
bool EncodeIndexedPngIfFew(const RowSource& source, std::vector<uint8_t>* bytes, IoError* error,
                           bool* written, int32_t threads);
// Packs `width` values below 2^depth (1, 2, 4 or 8) into PNG's big-endian
// bit order.
void PackSamples(const uint8_t* values, int32_t width, int depth, uint8_t* out);
#endif
