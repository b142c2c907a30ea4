// Reading a fuzzer's bytes as the fields of a test case. Past the end every
// field reads as 0, so each input, however short, is a case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    int32_t Int32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(value);
    }

    // A value from 0 to count - 1.
    uint32_t Below(uint32_t count) { return count == 0 ? 0 : Byte() % count; }

    // Text up to the next NUL byte or `most` bytes, whichever comes first.
    std::string Text(size_t most) {
        std::string text;
        while (at_ < size_ && text.size() < most) {
            const char c = static_cast<char>(data_[at_++]);
            if (c == '\0') break;
            text += c;
        }
        return text;
    }

    // The bytes not read yet.
    const uint8_t* Rest() const { return data_ + at_; }
    size_t RestSize() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Stops the run with a message when `condition` does not hold: under
// libFuzzer the input is then kept as a crash.
#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) FuzzCheckFailed(#condition, __FILE__, __LINE__);            \
    } while (0)

[[noreturn]] void FuzzCheckFailed(const char* condition, const char* file, int line);
