// A PNG file's whole decode into rows by each reader the build has for it:
// our own reader (DecodePng: ISA-L's inflate natively, zlib's on win32) and
// stb_image behind the chunk rules (the win32 build's reader of the PNGs
// ours does not take). Best of several rounds, in ms, and the two pictures
// checked equal. Not run by the tests; tools/wine-png-bench.sh runs the
// win32 one under Wine.
//
//   png_read_bench FILE.png [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pictures/formats.h"
#include "pictures/pictures.h"

namespace {

using ReadBytes = bool (*)(const std::vector<uint8_t>& file, Picture* picture, IoError* error);

bool Ours(const std::vector<uint8_t>& file, Picture* picture, IoError* error) {
    DecodeInput input;
    input.data = file.data();
    input.size = file.size();
    return DecodePng(input, DecodeOptions(), CollectingSink(picture), error);
}

bool Stb(const std::vector<uint8_t>& file, Picture* picture, IoError* error) {
    return DecodeWithStb(file.data(), file.size(), DecodeOptions(), CollectingSink(picture), error);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: png_read_bench FILE.png [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<uint8_t> file;
    std::string why;
    if (!ReadFileBytes(argv[1], &file, &why)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], why.c_str());
        return 2;
    }
    const struct {
        const char* name;
        ReadBytes read;
    } readers[] = {{"own reader", Ours}, {"stb_image", Stb}};
    Picture first;
    for (const auto& reader : readers) {
        double best = 1e30;
        Picture picture;
        for (int round = 0; round < rounds; ++round) {
            picture = Picture();
            IoError error;
            const auto start = std::chrono::steady_clock::now();
            if (!reader.read(file, &picture, &error)) {
                std::fprintf(stderr, "%s: %s\n", reader.name, error.message.c_str());
                return 1;
            }
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            if (took.count() < best) best = took.count();
        }
        std::printf("%-12s %8.1f ms  %dx%d, %d channels\n", reader.name, best, picture.width, picture.height,
                    picture.channels);
        if (first.pixels.empty()) {
            first = std::move(picture);
        } else if (picture.pixels != first.pixels || picture.channels != first.channels) {
            std::fprintf(stderr, "the readers give different pictures\n");
            return 1;
        }
    }
    return 0;
}
