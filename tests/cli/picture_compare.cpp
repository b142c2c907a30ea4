// picture_compare A B: exit 0 when the two picture files hold the same
// picture (size, channels and every byte of every pixel), 1 when they do
// not (saying where they first differ), 2 when one cannot be read.
#include <cstdio>
#include <string>
#include <vector>

#include "pictures/pictures.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture_compare A B\n");
        return 2;
    }
    Picture pictures[2];
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!ReadFileBytes(argv[1 + i], &bytes, &error) || !DecodePicture(bytes, &pictures[i], &error)) {
            std::fprintf(stderr, "%s: %s\n", argv[1 + i], error.c_str());
            return 2;
        }
    }
    const Picture& a = pictures[0];
    const Picture& b = pictures[1];
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
        std::fprintf(stderr, "%dx%d with %d channels against %dx%d with %d\n", a.width, a.height,
                     a.channels, b.width, b.height, b.channels);
        return 1;
    }
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (a.pixels[i] != b.pixels[i]) {
            const size_t pixel = i / static_cast<size_t>(a.channels);
            std::fprintf(stderr, "pixel (%zu, %zu) differs\n", pixel % static_cast<size_t>(a.width),
                         pixel / static_cast<size_t>(a.width));
            return 1;
        }
    }
    return 0;
}
