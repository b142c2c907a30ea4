// Pictures in and out of files: any picture stb_image reads, PNG out.
#pragma once

#include <string>
#include <vector>

#include "host/picture.h"

// Decodes a picture from the bytes of a file. On failure returns false with
// the decoder's reason in `error`.
bool DecodePicture(const std::vector<uint8_t>& bytes, Picture* picture, std::string* error);

// Encodes `picture` as PNG. Returns false when the encoder fails.
bool EncodePng(const Picture& picture, std::vector<uint8_t>* bytes);

// Reads a whole file. On failure returns false with the reason in `error`.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes `bytes` to `path` without ever leaving `path` half written: they go
// to a new file beside it, which replaces `path` only once it is complete.
// `proceed`, when given, is asked once the new file is complete; false
// abandons it. On failure `path` is as it was and the new file is gone.
bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string* error, bool (*proceed)() = nullptr);
