// png_class_files FOLDER: writes the table of PNG files on which the
// readers once answered differently (tests/pictures/png_classes.h) into
// FOLDER as class-NN.png, and on standard output one line a file:
// "class-NN.png|answer|name", the answer "read" or the failure's kind.
#include <cstdio>
#include <string>

#include "tests/pictures/png_classes.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: png_class_files FOLDER\n");
        return 2;
    }
    int n = 0;
    for (const files::PngClassFile& c : files::PngClassFiles()) {
        char name[32];
        std::snprintf(name, sizeof name, "class-%02d.png", n++);
        const std::string path = std::string(argv[1]) + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(c.bytes.data(), 1, c.bytes.size(), f) != c.bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s|%s|%s\n", name, c.failure == IoFailure::kNone ? "read" : "refused", c.name.c_str());
    }
    return 0;
}
