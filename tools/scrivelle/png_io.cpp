/*
 * Turns picture files into pixels in memory and back into PNG bytes, and moves whole files between
 * disk and byte vectors. Decoding and encoding work on memory alone, with stb's own file access
 * compiled out, so paths are opened through OpenFile. A caller reads bytes and then decodes them,
 * or encodes and then writes. Writing goes through a temporary file that is closed before it takes
 * the target's name.
 */
#include "tools/scrivelle/png_io.h"

#include "tools/scrivelle/file_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

bool DecodePicture(const std::vector<uint8_t>& bytes, Picture* picture, std::string* error) {
    if (bytes.empty()) {
        *error = "the file is empty";
        return false;
    }
    // stb takes the length as an int, so a larger size would not survive the cast below.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        *error = "the file is too large";
        return false;
    }
    const auto* data = bytes.data();
    const int size = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, size, &width, &height, &channels)) {
        *error = stbi_failure_reason();
        return false;
    }
    // Asking for the channel count just reported keeps the picture's own layout, so the buffer
    // holds width * height * channels bytes.
    stbi_uc* pixels = stbi_load_from_memory(data, size, &width, &height, &channels, channels);
    if (!pixels) {
        *error = stbi_failure_reason();
        return false;
    }
    picture->width = width;
    picture->height = height;
    picture->channels = channels;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) *
                         static_cast<size_t>(channels);
    picture->pixels.assign(pixels, pixels + count);
    stbi_image_free(pixels);
    return true;
}

namespace {

// The encoder's output callback: `context` is the vector EncodePng passed, and each call appends
// to it.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::string TempPathBeside(const std::string& path) {
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(getpid());
#endif
    // The same directory keeps the later rename on one file system, and the process id separates
    // concurrent programs: out.png in process 4321 gives out.png.partial-4321.
    return path + ".partial-" + std::to_string(pid);
}

bool ReplaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

bool EncodePng(const Picture& picture, std::vector<uint8_t>* bytes) {
    bytes->clear();
    // Rows are packed without padding: 640 pixels of 3 channels take 1920 bytes.
    const int stride = picture.width * picture.channels;
    return stbi_write_png_to_func(AppendBytes, bytes, picture.width, picture.height,
                                  picture.channels, picture.pixels.data(), stride) != 0;
}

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
    // fread returns 0 both at the end and on an error; only ferror tells them apart. errno is kept
    // before fclose can change it.
    const bool failed = std::ferror(file) != 0;
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        *error = std::strerror(readErrno);
        return false;
    }
    return true;
}

bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string* error, bool (*proceed)()) {
    const std::string temp = TempPathBeside(path);
    std::FILE* file = OpenFile(temp, "wb");
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int savedErrno = errno;
    // Buffered bytes may reach the disk only at fclose, so a full disk can first show here. An
    // earlier write error keeps its own errno.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // The reason is taken before the cleanup below, which may overwrite the error code.
    std::string reason;
    if (!ok) {
        reason = std::strerror(savedErrno);
    } else if (proceed && !proceed()) {
        ok = false;
        reason = "abandoned";
    } else if (!ReplaceFile(temp, path)) {
        ok = false;
#ifdef _WIN32
        reason = "cannot replace it (Windows error " + std::to_string(GetLastError()) + ")";
#else
        reason = std::strerror(errno);
#endif
    }
    if (!ok) {
#ifdef _WIN32
        _wremove(WideFromUtf8(temp).c_str());
#else
        std::remove(temp.c_str());
#endif
        *error = reason;
    }
    return ok;
}
