// The pictures façade: reading files and bytes into rows, and rows into
// the bytes of a format, through the table of formats.
#include "pictures/pictures.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "pictures/file_names.h"
#include "pictures/formats.h"

// Turns files, streams and byte buffers into rows for a sink, and rows into a format's bytes,
// leaving the work of each format to its row in the table of formats. A stream is recognised by
// the head read from it, given a byte limit, and then decoded either as it is read or after being
// collected whole. Decoders pull its bytes through ReadInput, which holds them to that limit; the
// limit only falls once the header's size is known. Failures travel as a false result with the
// reason in an IoError, and this first helper fills that in so that callers can return it
// directly.
bool Fail(IoError* error, IoFailure failure, const std::string& message) {
    error->failure = failure;
    error->message = message;
    return false;
}

// Width and height are each held to INT32_MAX before they are multiplied, so the product stays
// below 2^62 and cannot wrap. With a limit of 100000000, 10000x10000 passes and 10001x10000 is
// refused.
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

// Asks the sink for `bytes` plus, when the input was read whole into memory, the file bytes still
// held beside them. A decoder needing 3000000 bytes for a file of 500000 read whole asks for
// 3500000. A sink without `reserve` accepts any amount.
bool ReserveDecoding(const DecodeInput& input, const PictureSink& sink, const PictureInfo& info,
                     uint64_t bytes, IoError* error) {
    if (!sink.reserve) return true;
    return sink.reserve(sink.context, info, bytes + (input.readWhole ? input.size : 0), error);
}

// Tells early whether the input left after offset `at` could expand to `bytes`, when one input
// byte yields at most `most` of them; `most` must not be zero. True means only that truncation is
// not proven: a stream whose length cannot be learned passes too.
bool InputCanHold(const DecodeInput& input, uint64_t at, uint64_t bytes, uint64_t most, const char* format,
                  IoError* error) {
    uint64_t length = input.size;
    if (input.stream) {
        struct stat status;
        if (!input.stream->seekable || fstat(fileno(input.stream->file), &status) != 0 || status.st_size < 0)
            return true;
        length = static_cast<uint64_t>(status.st_size);
    }
    // An offset past the end leaves zero bytes rather than a wrapped, huge count.
    const uint64_t left = length > at ? length - at : 0;
    // Division rounded up, without the overflow that adding to `bytes` first could cause: 1000
    // bytes at 3 per input byte need 333 + 1 = 334.
    if (left >= bytes / most + (bytes % most != 0)) return true;
    return Fail(error, IoFailure::kTruncated,
                std::string("the ") + format + " file is truncated: its image data, at most " +
                    std::to_string(left) + " bytes, cannot hold the " + std::to_string(bytes) +
                    " bytes of its picture");
}

// The size check for a decoder that has parsed the real header. On a stream it also lowers the
// byte limit to what that size can need, which may put it below what was already handed out.
bool CheckInputSize(const DecodeInput& input, int64_t width, int64_t height, const DecodeOptions& options,
                    IoError* error) {
    if (!CheckPictureSize(width, height, options, error)) return false;
    if (!input.stream) return true;
    PromiseSize(input.stream, width, height);
    if (input.stream->given > input.stream->limit) {
        // Marks the stream as well as failing, so DecodePictureStream replaces this message with
        // the fuller one from PastLimit.
        input.stream->pastLimit = true;
        return Fail(error, IoFailure::kTooLarge, "the file is longer than its picture can need");
    }
    return true;
}

namespace {

// Sizes the picture for the rows that follow; CollectRow relies on the width and channels stored
// here, so it must run first.
bool CollectBegin(void* context, const PictureInfo& info, IoError* error) {
    auto* picture = static_cast<Picture*>(context);
    picture->width = info.width;
    picture->height = info.height;
    picture->channels = info.channels;
    const uint64_t bytes = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) *
                           static_cast<uint64_t>(info.channels);
    // Keeps the cast to size_t from dropping high bits where size_t has 32 bits, and reports a
    // hopeless size as a failure instead of leaving it to `assign`, whose length_error the handler
    // below would not catch.
    if (bytes > SIZE_MAX / 2) return Fail(error, IoFailure::kNoMemory, "out of memory");
    try {
        // Zero filled, so a row that is never delivered reads as zeros.
        picture->pixels.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the picture");
    }
    return true;
}

// Rows are packed, so row y starts at y * rowBytes: at width 4 with 3 channels, row 2 starts at
// byte 24. Nothing checks y here; it must lie in 0 to height - 1.
void CollectRow(void* context, int32_t y, const uint8_t* pixels) {
    auto* picture = static_cast<Picture*>(context);
    const size_t rowBytes = static_cast<size_t>(picture->width) * static_cast<size_t>(picture->channels);
    std::memcpy(picture->pixels.data() + static_cast<size_t>(y) * rowBytes, pixels, rowBytes);
}

// The picture's rows already have the layout an encoder expects, so it can read them in place. The
// address holds only while the picture's pixels are neither resized nor freed.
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

// `rowAt` and `reserve` stay null: each row is copied in through CollectRow, and ReserveDecoding
// succeeds without asking.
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
    // The context pointer is not const, but both callbacks cast it back to a const Picture and
    // only read, so several threads may fetch rows at once.
    source.context = const_cast<Picture*>(&picture);
    source.row = PictureRow;
    source.direct = PictureDirectRow;
    return source;
}

// --- files ---------------------------------------------------------------------------

namespace {

// Appends what is left of `file` to `bytes`; false on a read error, with
// errno saying which.
bool AppendRest(std::FILE* file, std::vector<uint8_t>* bytes) {
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
    // fread gives 0 both at the end and on an error; only ferror tells them apart.
    return std::ferror(file) == 0;
}

}  // namespace

// If the file cannot be opened `bytes` keeps its old contents; if a read fails it holds what was
// read up to then.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    bytes->clear();
    const bool failed = !AppendRest(file, bytes);
    // Saved before fclose, which may change errno.
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        *error = std::strerror(readErrno);
        return false;
    }
    return true;
}

// --- input streams -------------------------------------------------------------------

uint64_t InputByteLimit(PictureFormat format, uint64_t pixels) {
    const FormatRow* row = RowOfFormat(format);
    const uint64_t perPixel = row ? row->bytesPerPixel : 1;
    // Checked by division, before the multiplication could wrap; a limit too large to represent
    // becomes UINT64_MAX, in effect none.
    if (pixels > (UINT64_MAX - kMetadataBytes) / perPixel) return UINT64_MAX;
    return pixels * perPixel + kMetadataBytes;
}

// Records the size a header claims and tightens the byte limit to match. An impossible size is
// ignored, leaving width at 0, which elsewhere means that nothing has been promised yet.
void PromiseSize(InputStream* stream, int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return;
    stream->width = width;
    stream->height = height;
    // A size beyond the pixel limit is still recorded, but earns no more bytes than the pixel
    // limit allows. PastLimit later uses the recorded size to choose its message.
    const uint64_t pixels = std::min(static_cast<uint64_t>(width) * static_cast<uint64_t>(height),
                                     stream->maxPixels);
    // The minimum means that a promise can lower the limit but never raise it.
    stream->limit = std::min(stream->limit, InputByteLimit(stream->format, pixels));
}

// Fills `out` from the buffered head first, then from the file, never handing out more than the
// limit in total. A short count means the end, the limit or a read error; `pastLimit` and
// `readErrno` tell which.
size_t ReadInput(InputStream* stream, void* out, size_t size) {
    auto* to = static_cast<uint8_t*>(out);
    // The limit may have dropped below `given` since the last read, where a plain subtraction
    // would wrap to a huge room.
    const uint64_t room = stream->limit > stream->given ? stream->limit - stream->given : 0;
    const bool cut = size > room;
    if (cut) size = static_cast<size_t>(room);
    size_t done = 0;
    if (stream->headAt < stream->headSize) {
        done = std::min(size, stream->headSize - stream->headAt);
        std::memcpy(to, stream->head + stream->headAt, done);
        stream->headAt += done;
    }
    // fread may return less than asked before the end, so reading goes on until it returns
    // nothing.
    while (done < size) {
        const size_t got = std::fread(to + done, 1, size - done, stream->file);
        if (got == 0) break;
        done += got;
    }
    // EIO stands in when errno is 0, since a zero `readErrno` means that no read failed.
    if (done < size && std::ferror(stream->file)) stream->readErrno = errno ? errno : EIO;
    // Cut at the limit: past it only when the stream has more.
    if (cut && done == size && stream->readErrno == 0) {
        uint8_t more;
        // The probe takes a byte from the file that no caller receives. An input ending exactly at
        // the limit yields none and is not marked.
        if (std::fread(&more, 1, 1, stream->file) == 1) stream->pastLimit = true;
    }
    // Counts bytes handed out, not the file position: SeekInput does not reset it, so bytes read
    // again count again.
    stream->given += done;
    return done;
}

// Moves the file to an absolute offset. On failure the head position is untouched; on success the
// rest of the head is dropped even if the offset lies within it, because the file can supply those
// bytes again.
bool SeekInput(InputStream* stream, uint64_t offset) {
    if (!stream->seekable) return false;
#ifdef _WIN32
    const bool moved = _fseeki64(stream->file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    const bool moved = fseeko(stream->file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
    if (moved) stream->headAt = stream->headSize;  // the file itself is read from here on
    return moved;
}

namespace {

// The failure of a read cut at the stream's limit.
bool PastLimit(const InputStream& stream, IoError* error) {
    const std::string name = FormatName(stream.format);
    std::string why = "the file holds more than the " + std::to_string(stream.limit) + " bytes that ";
    // Names the picture's size only when that size set the limit. With no size promised, or one
    // over the pixel limit, the pixel limit did, and the message says how to raise it.
    if (stream.width > 0 &&
        static_cast<uint64_t>(stream.width) * static_cast<uint64_t>(stream.height) <= stream.maxPixels) {
        why += "a " + std::to_string(stream.width) + "x" + std::to_string(stream.height) + " " + name +
               " picture can need";
    } else {
        why += "any " + name + " picture within the limit of " + std::to_string(stream.maxPixels) +
               " pixels can need; --max-pixels raises it";
    }
    return Fail(error, IoFailure::kTooLarge, why);
}

}  // namespace

// Collects the stream for decoders that need all bytes at once, in chunks growing from 64 KiB to
// 16 MiB. `bytes` should come in empty, since reading appends to it.
bool ReadInputWhole(InputStream* stream, std::vector<uint8_t>* bytes, IoError* error) {
    const PictureFormat format = stream->format;
    // Looks for the header's size in everything read so far, and again after each chunk until one
    // is found, because the size may lie beyond the head. Once width is set it does nothing.
    auto promise = [&] {
        int64_t width = 0, height = 0;
        if (stream->width == 0 && !bytes->empty() && RowOfFormat(format)->promised(bytes->data(), bytes->size(), &width, &height))
            PromiseSize(stream, width, height);
    };
    try {
        promise();
        // A file whose length is known and past the limit is refused unread.
        uint64_t length = 0;
        struct stat status;
        if (stream->seekable && fstat(fileno(stream->file), &status) == 0 && status.st_size > 0) {
            length = static_cast<uint64_t>(status.st_size);
            if (length > stream->limit)
                return PastLimit(*stream, error);
            bytes->reserve(static_cast<size_t>(std::min<uint64_t>(length, stream->limit)));
        }
        size_t chunk = 1 << 16;
        for (;;) {
            const size_t at = bytes->size();
            // Grown by doubling, never far past the limit.
            if (at + chunk > bytes->capacity()) {
                // The extra chunk keeps the cap from falling below at + chunk, as `at` never
                // exceeds the limit. From a pipe, capacity goes 65536, then 196608, since 65536 +
                // 131072 is more than twice 65536.
                const uint64_t most = std::min<uint64_t>(stream->limit, SIZE_MAX / 2) + chunk;
                bytes->reserve(static_cast<size_t>(
                    std::min<uint64_t>(std::max<uint64_t>(2 * bytes->capacity(), at + chunk), most)));
            }
            bytes->resize(at + chunk);
            const size_t got = ReadInput(stream, bytes->data() + at, chunk);
            // Cuts off the unfilled tail, so the vector holds exactly the bytes received before
            // its header is examined again.
            bytes->resize(at + got);
            // Tested before the short count below, or a failed read would pass for the end of the
            // file.
            if (stream->readErrno) return Fail(error, IoFailure::kUnreadable, std::strerror(stream->readErrno));
            promise();
            // The promise just made may have lowered the limit under what was already read, which
            // ReadInput could not have noticed.
            if (stream->pastLimit || stream->given > stream->limit) {
                stream->pastLimit = true;
                return PastLimit(*stream, error);
            }
            // ReadInput keeps reading until it is satisfied, so with errors and the limit ruled
            // out a short chunk is the end.
            if (got < chunk) return true;
            chunk = std::min<size_t>(chunk * 2, 1 << 24);
        }
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the file's bytes");
    }
}

// --- decoding ------------------------------------------------------------------------

namespace {

bool NotPicture(IoError* error, PictureFormat format) {
    if (format == PictureFormat::kUnknown)
        return Fail(error, IoFailure::kNotPicture, "not a picture in a format scrivelle reads");
    return Fail(error, IoFailure::kNotPicture,
                std::string(FormatName(format)) + " pictures are not read by this build");
}

// The readable check must come first: it guards the use of the format's table row.
bool DecodeInputOf(const DecodeInput& input, PictureFormat format, const DecodeOptions& options,
                   const PictureSink& sink, IoError* error) {
    if (!CanReadFormat(format)) return NotPicture(error, format);
    return RowOfFormat(format)->read(input, options, sink, error);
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
    // In text mode Windows would translate line ends and stop at a Ctrl-Z byte, damaging picture
    // data.
    if (standardInput) _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::FILE* file = standardInput ? stdin : OpenFile(path, "rb");
    if (!file) return Fail(error, IoFailure::kUnreadable, std::strerror(errno));
    const bool ok = DecodePictureStream(file, options, sink, error);
    // Standard input belongs to the process and stays open.
    if (!standardInput) std::fclose(file);
    return ok;
}

bool DecodePictureStream(std::FILE* file, const DecodeOptions& options, const PictureSink& sink,
                         IoError* error) {
    auto stream = std::unique_ptr<InputStream>(new (std::nothrow) InputStream);
    if (!stream) return Fail(error, IoFailure::kNoMemory, "out of memory");
    stream->file = file;
    stream->maxPixels = options.maxPixels;
    struct stat status;
    const int descriptor = fileno(file);
    // Only a regular file counts as seekable; for pipes and devices the length is not trusted and
    // SeekInput refuses.
    stream->seekable = descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    // This read bypasses ReadInput, so the head is not yet in `given`; it is counted when
    // ReadInput hands it out, and works for pipes that cannot be rewound.
    stream->headSize = std::fread(stream->head, 1, sizeof stream->head, file);
    if (stream->headSize < sizeof stream->head && std::ferror(file))
        return Fail(error, IoFailure::kUnreadable, std::strerror(errno));
    if (stream->headSize == 0) return Fail(error, IoFailure::kNotPicture, "the file is empty");
    const PictureFormat format = FormatOfBytes(stream->head, stream->headSize);
    if (!CanReadFormat(format)) return NotPicture(error, format);
    stream->format = format;
    // Must be set before PromiseSize, which takes the minimum of this and its own figure.
    stream->limit = InputByteLimit(format, options.maxPixels);
    int64_t width = 0, height = 0;
    if (RowOfFormat(format)->promised(stream->head, stream->headSize, &width, &height))
        PromiseSize(stream.get(), width, height);
    // Where the format can tell from the head the fewest bytes its file must have, a file bound to
    // pass the limit is refused before more is read.
    const auto fewest = RowOfFormat(format)->fewestBytes;
    if (fewest && fewest(stream->head, stream->headSize) > stream->limit) return PastLimit(*stream, error);

    bool ok;
    if (RowOfFormat(format)->readsStream) {
        DecodeInput input;
        input.stream = stream.get();
        ok = DecodeInputOf(input, format, options, sink, error);
    } else {
        // The file's bytes are held before they are read, with the least
        // the picture its header promises can take (gray); the decoder's
        // reservation adds the rest.
        struct stat length;
        ok = true;
        if (sink.reserve && stream->seekable && stream->width > 0 && fstat(descriptor, &length) == 0 &&
            length.st_size > 0) {
            DecodeInput whole;
            whole.size = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(length.st_size), SIZE_MAX));
            whole.readWhole = true;
            PictureInfo least;
            least.width = static_cast<int32_t>(stream->width);
            least.height = static_cast<int32_t>(stream->height);
            least.channels = 1;
            // For a 4000x3000 picture in a file of 5000000 bytes, the sink is asked about
            // 4000x3000 with 1 channel and 0 + 5000000 bytes.
            ok = CheckPictureSize(stream->width, stream->height, options, error) &&
                 ReserveDecoding(whole, sink, least, 0, error);
        }
        std::vector<uint8_t> bytes;
        ok = ok && ReadInputWhole(stream.get(), &bytes, error);
        if (ok && bytes.empty()) ok = Fail(error, IoFailure::kNotPicture, "the file is empty");
        if (ok) {
            DecodeInput input;
            input.data = bytes.data();
            input.size = bytes.size();
            // Makes ReserveDecoding add the size of `bytes`, which stays allocated until the
            // decoder returns.
            input.readWhole = true;
            ok = DecodeInputOf(input, format, options, sink, error);
        }
    }
    // A read cut at the limit, or failed, fails the picture whatever the
    // decoder made of the bytes it got.
    if (stream->pastLimit) return PastLimit(*stream, error);
    if (stream->readErrno) return Fail(error, IoFailure::kUnreadable, std::strerror(stream->readErrno));
    return ok;
}

bool DecodePicture(const std::vector<uint8_t>& bytes, Picture* picture, std::string* error,
                   const DecodeOptions& options) {
    IoError failure;
    // Decoded aside and moved over at the end, so a failure leaves the caller's picture unchanged.
    Picture decoded;
    if (!DecodePictureBytes(bytes.data(), bytes.size(), options, CollectingSink(&decoded), &failure)) {
        *error = failure.message;
        return false;
    }
    *picture = std::move(decoded);
    return true;
}

// --- encoding ------------------------------------------------------------------------

uint64_t EncodingBytes(PictureFormat format, const PictureInfo& info) {
    // Widened before multiplying: 50000 x 50000 is 2500000000, too much for int32_t.
    const uint64_t pixels = uint64_t(info.width) * uint64_t(info.height);
    const uint64_t raw = pixels * uint64_t(info.channels);
    switch (format) {
#ifdef _WIN32
    // stb_image_write takes the picture whole, then filters (PNG) and
    // compresses it into a buffer that grows as it is written.
    case PictureFormat::kPng: return 3 * raw;
    case PictureFormat::kJpeg: return raw + raw / 2;
#else
    // The file's bytes, in a buffer that grows as they are written. A
    // rendered picture is mostly its two stroke colours, which compress far
    // below its raw pixels.
    case PictureFormat::kPng: return raw / 2;
    case PictureFormat::kJpeg: return raw / 8;
    case PictureFormat::kTiff: return raw + raw / 2;
    // The pixels copied whole, and the library's own ARGB planes.
    case PictureFormat::kWebp: return pixels * 4 * 4;
#endif
    // For 100x100 RGB this gives 30000 + 400 + 1024 = 31424; the four bytes a row more than cover
    // BMP's padding of rows to a multiple of four.
    case PictureFormat::kBmp: return raw + 4 * uint64_t(info.height) + 1024;
    default: return raw;
    }
}

bool EncodePicture(const RowSource& source, const EncodeOptions& options,
                   std::vector<uint8_t>* bytes, IoError* error) {
    bytes->clear();
    if (!CanWriteFormat(options.format)) {
        return Fail(error, IoFailure::kNotPicture,
                    std::string(FormatName(options.format)) + " pictures are not written by this build");
    }
    try {
        // Writers may let bad_alloc escape while `bytes` grows; it is caught here, and the partial
        // output dropped, so callers see an ordinary failure.
        return RowOfFormat(options.format)->write(source, options, bytes, error);
    } catch (const std::bad_alloc&) {
        bytes->clear();
        return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
    }
}

// Uses the default options apart from the format, and drops the reason for a failure; callers who
// need it use EncodePicture.
bool EncodePng(const Picture& picture, std::vector<uint8_t>* bytes) {
    IoError error;
    EncodeOptions options;
    options.format = PictureFormat::kPng;
    return EncodePicture(RowSourceOf(picture), options, bytes, &error);
}
