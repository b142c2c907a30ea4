// The pictures façade: reading files and bytes into rows, and rows into
// the bytes of a format, through the table of formats.
#include "pictures/pictures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "pictures/file_names.h"
#include "pictures/formats.h"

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

// --- files ---------------------------------------------------------------------------

namespace {

// Appends what is left of `file` to `bytes`; false on a read error, with
// errno saying which.
bool AppendRest(std::FILE* file, std::vector<uint8_t>* bytes) {
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
    return std::ferror(file) == 0;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    bytes->clear();
    const bool failed = !AppendRest(file, bytes);
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        *error = std::strerror(readErrno);
        return false;
    }
    return true;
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
    // Formats read as they are decoded, from files that can be read again
    // from the start.
    if (RowOfFormat(format)->readsFile && std::fseek(file, 0, SEEK_SET) == 0) {
        DecodeInput input;
        input.file = file;
        return DecodeInputOf(input, format, options, sink, error);
    }
    // Others, and pipes, are read whole: the bytes already read, then the rest.
    std::vector<uint8_t> bytes;
    bool read = false;
    try {
        bytes.assign(head, head + got);
        read = AppendRest(file, &bytes);
    } catch (const std::bad_alloc&) {
        return Fail(error, IoFailure::kNoMemory, "out of memory for the file's bytes");
    }
    if (!read) return Fail(error, IoFailure::kUnreadable, std::strerror(errno));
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
        return RowOfFormat(options.format)->write(source, options, bytes, error);
    } catch (const std::bad_alloc&) {
        bytes->clear();
        return Fail(error, IoFailure::kNoMemory, "out of memory while encoding");
    }
}

bool EncodePng(const Picture& picture, std::vector<uint8_t>* bytes) {
    IoError error;
    EncodeOptions options;
    options.format = PictureFormat::kPng;
    return EncodePicture(RowSourceOf(picture), options, bytes, &error);
}
