// What the formats behind pictures.h share: the table of formats, the pixel
// limit, failures in words and the EXIF orientation of JPEG files. Each
// format's reader and writer lives in a file of its own.
#pragma once

#include <cstdio>

#include "pictures/pictures.h"

// The most bytes a picture's file may hold beyond what its pixels take:
// metadata such as colour profiles, EXIF and XMP.
constexpr uint64_t kMetadataBytes = 64u << 20;

// Bytes read from a file before its format is known.
constexpr size_t kHeadBytes = 64;

// A file or standard input read as a stream: the head, read to find the
// format, is given again first, and at most `limit` bytes are given in all,
// so that neither a huge file nor an endless stream is read past what its
// picture can need.
struct InputStream {
    std::FILE* file = nullptr;
    PictureFormat format = PictureFormat::kUnknown;
    uint8_t head[kHeadBytes] = {0};
    size_t headSize = 0;
    size_t headAt = 0;
    bool seekable = false;  // a regular file, which can be read again from any offset
    uint64_t given = 0;     // bytes given so far
    uint64_t limit = 0;     // the most bytes that will be given
    uint64_t maxPixels = kDefaultMaxPixels;
    int64_t width = 0;  // the promised picture's size, 0 while unknown
    int64_t height = 0;
    bool pastLimit = false;  // a read was cut at the limit
    int readErrno = 0;       // the errno of a failed read, 0 for none
};

// Gives up to `size` bytes of `stream` into `out`; fewer at its end, at its
// limit (setting pastLimit) or on a read error (setting readErrno).
size_t ReadInput(InputStream* stream, void* out, size_t size);

// Moves a seekable stream to byte `offset` of the file; false when it cannot.
bool SeekInput(InputStream* stream, uint64_t offset);

// The most bytes a file of `format` holding `pixels` pixels may have.
uint64_t InputByteLimit(PictureFormat format, uint64_t pixels);

// Lowers the stream's limit to what a width x height picture (or one of the
// pixel limit, when larger) can need.
void PromiseSize(InputStream* stream, int64_t width, int64_t height);

// Reads the rest of the stream into `bytes`, after the bytes it holds
// already; false, with the reason in `error`, on a read error or past the
// limit (which the size promised by the bytes read lowers as they come).
bool ReadInputWhole(InputStream* stream, std::vector<uint8_t>* bytes, IoError* error);

// Bytes in memory, or (stream non-null) a stream read as it is decoded.
struct DecodeInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    InputStream* stream = nullptr;
    bool readWhole = false;  // `data` is the file, read whole for the decoder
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
    bool readsStream;  // `read` takes a stream (DecodeInput::stream) and reads it as it decodes
    WriteFn write;
    // The picture size the first `size` bytes of a file promise; false while
    // they do not show it yet.
    bool (*promised)(const uint8_t* data, size_t size, int64_t* width, int64_t* height);
    // The most bytes a pixel may take in the format's files: the largest
    // pixel stored raw, with room for compression that grows the data.
    uint32_t bytesPerPixel;
    // The fewest bytes a file of this head can hold, 0 when it does not say
    // (TIFF: its first directory's offset); may itself be null.
    uint64_t (*fewestBytes)(const uint8_t* head, size_t size);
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

// Tells the sink, when it asks (PictureSink::reserve), of `bytes` the
// decoder is about to allocate for a picture of `info`, the bytes of a file
// read whole into memory (`input`) counted with them; false when the sink
// refuses.
bool ReserveDecoding(const DecodeInput& input, const PictureSink& sink, const PictureInfo& info,
                     uint64_t bytes, IoError* error);

// Deflate turns a byte into at most this many: a match of 258 bytes in two
// bits.
constexpr uint64_t kMostInflated = 1032;

// Whether the input, from byte `at` on, is long enough for data that
// becomes `bytes` bytes with each of its bytes becoming at most `most`; false,
// as truncated, when it cannot be: a file that promises a large picture and
// holds next to nothing is found out before the picture is made. The length
// of a pipe is not known: true.
bool InputCanHold(const DecodeInput& input, uint64_t at, uint64_t bytes, uint64_t most, const char* format,
                  IoError* error);

// CheckPictureSize for the size a header promises; a stream is then read no
// further than a picture of that size can need.
bool CheckInputSize(const DecodeInput& input, int64_t width, int64_t height,
                    const DecodeOptions& options, IoError* error);


// Gives `picture`, stored as a camera wrote it, to `sink` turned upright by
// the EXIF orientation (1 to 8; 1 as it is).
bool EmitOriented(const Picture& picture, int orientation, const PictureSink& sink,
                  IoError* error);

// The EXIF orientation (1 to 8) in the TIFF body of an Exif APP1 segment
// (the bytes after "Exif\0\0"), 1 when there is none or it cannot be read.
int OrientationOfExif(const uint8_t* tiff, size_t size);
// The same for a whole JPEG file in memory.
int OrientationOfJpeg(const uint8_t* data, size_t size);

// A JPEG's scans, each costing the blocks of the components it holds, may
// cost at most kJpegScanWork times the picture's blocks (as if each of the
// 64 coefficients of every block came in a scan of its own) and number at
// most kJpegMaxScans: a progressive file of thousands of tiny scans would
// otherwise cost a pass over the picture for each.
constexpr int kJpegMaxScans = 500;
constexpr uint64_t kJpegScanWork = 64;
inline bool JpegScansAllowed(int scans, uint64_t scannedBlocks, uint64_t pictureBlocks) {
    return scans <= kJpegMaxScans && scannedBlocks <= kJpegScanWork * pictureBlocks;
}

// libspng refuses a PNG of more text chunks (tEXt, zTXt, iTXt) than this;
// the win32 build refuses it too.
constexpr int kPngMostTextChunks = 1000;

// The decoders built on stb_image, with the checks that stb does not make
// done first on the bytes: PNG, JPEG, BMP and GIF.
bool DecodeWithStb(const uint8_t* data, size_t size, const DecodeOptions& options,
                   const PictureSink& sink, IoError* error);
bool ReadWithStb(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                 IoError* error);
// The walk of a JPEG's segments and scans that lets stb decode only files
// that hold their whole picture (jpeg_check.cpp): false with the reason, or
// the size its frame header gives.
bool CheckJpegForStb(const uint8_t* d, size_t n, const DecodeOptions& options, int64_t* width,
                     int64_t* height, IoError* error);
// stb_image_write's PNG and JPEG encoders.
bool EncodeWithStb(const RowSource& source, const EncodeOptions& options,
                   std::vector<uint8_t>* bytes, IoError* error);

// A BMP: 8-bit gray with a gray palette, 24-bit RGB, or 32-bit with alpha.
bool EncodeBmp(const RowSource& source, const EncodeOptions& options, std::vector<uint8_t>* bytes,
               IoError* error);

// PNG in both builds: our own reader where it takes the file, the build's
// library (libspng natively, stb on win32) otherwise, all by the chunk
// rules of png_chunks.h.
bool DecodePng(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
               IoError* error);
// Our own reader of 8-bit PNGs that are not interlaced (png_rows.cpp):
// whether the file's first `size` bytes show a header it takes, and the
// decode of such a file, `head` being those bytes.
bool PngRowsTakes(const uint8_t* head, size_t size);
// Undoes filter `type` (0 to 4) on a row of `n` bytes at `x` in place, of
// `samples` (1 to 4) bytes a pixel, `up` being the row above unfiltered
// (zeros above the first).
void UnfilterPngRow(size_t samples, int type, uint8_t* x, const uint8_t* up, size_t n);
bool DecodePngRows(const DecodeInput& input, const uint8_t* head, const DecodeOptions& options,
                   const PictureSink& sink, IoError* error);

#ifndef _WIN32
// The native build's libraries: libspng, libjpeg-turbo, libwebp, libtiff and
// giflib. libspng reads the PNGs that PngRowsTakes does not take, from the
// file's plain copy (PlainPng).
bool DecodePngWithSpng(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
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
