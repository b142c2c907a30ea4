// A picture in memory: 8-bit gray or RGB, with or without alpha.
#pragma once

#include <cstdint>
#include <vector>

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;         // 1 gray, 2 gray + alpha, 3 RGB, 4 RGB + alpha
    std::vector<uint8_t> pixels;  // rows top to bottom, no padding

    bool HasAlpha() const { return channels == 2 || channels == 4; }
    bool IsGray() const { return channels <= 2; }
};
