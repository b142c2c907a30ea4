// The decoders and encoders behind png_io.h, and what they share: the
// pixel limit, failures in words, and the EXIF orientation of JPEG files.
#pragma once

#include <cstdio>

#include "tools/scrivelle/png_io.h"

// Bytes in memory, or (file non-null) a file read as it is decoded.
struct DecodeInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::FILE* file = nullptr;
};

// Sets `error` and returns false.
bool Fail(IoError* error, IoFailure failure, const std::string& message);

// False, with a message naming the limit, when width x height is not a
// picture of 1 to `maxPixels` pixels.
bool CheckPictureSize(int64_t width, int64_t height, const DecodeOptions& options,
                      IoError* error);

// A sink that keeps the picture whole in `picture`.
PictureSink CollectingSink(Picture* picture);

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
// stb_image_write's PNG and JPEG encoders.
bool EncodeWithStb(const RowSource& source, const EncodeOptions& options,
                   std::vector<uint8_t>* bytes, IoError* error);

// A BMP: 8-bit gray with a gray palette, 24-bit RGB, or 32-bit with alpha.
bool EncodeBmp(const RowSource& source, std::vector<uint8_t>* bytes, IoError* error);

#ifndef _WIN32
// The native build's libraries: libspng, libjpeg-turbo, libwebp, libtiff and
// giflib.
bool DecodePng(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
               IoError* error);
bool DecodeJpeg(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                IoError* error);
bool DecodeWebp(const uint8_t* data, size_t size, const DecodeOptions& options,
                const PictureSink& sink, IoError* error);
bool DecodeTiff(const uint8_t* data, size_t size, const DecodeOptions& options,
                const PictureSink& sink, IoError* error);
bool DecodeGif(const uint8_t* data, size_t size, const DecodeOptions& options,
               const PictureSink& sink, IoError* error);
bool EncodePngFitted(const RowSource& source, const EncodeOptions& options,
                     std::vector<uint8_t>* bytes, IoError* error);
bool EncodeJpeg(const RowSource& source, const EncodeOptions& options,
                std::vector<uint8_t>* bytes, IoError* error);
bool EncodeWebp(const RowSource& source, const EncodeOptions& options,
                std::vector<uint8_t>* bytes, IoError* error);
bool EncodeTiff(const RowSource& source, const EncodeOptions& options,
                std::vector<uint8_t>* bytes, IoError* error);
#endif
