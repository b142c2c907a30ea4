// The one set of rules by which every PNG reader of both builds takes a
// file's chunks: which files are refused and why, and which palette and
// transparency a picture gets. Our own row reader (png_rows.cpp) follows them
// as it streams a file; for every other PNG, the file is walked by them in
// memory first and the library (libspng natively, stb_image on win32) is
// given a plain copy holding only the chunks that were taken.
//
// The rules:
// - the header comes first, and its fields are of a picture PNG defines;
// - a critical chunk (IHDR, PLTE, IDAT, IEND, or one not known) whose CRC
//   fails is refused, and so is an unknown critical chunk, a second header,
//   a second palette, a palette after the image data, an indexed picture
//   without its palette, image data chunks that are not one run, an end
//   chunk that is not empty, and more text chunks than kPngMostTextChunks;
// - a chunk whose length runs past the end of the file, and a file without
//   its end chunk, are truncated;
// - other ancillary chunks, empty or damaged ones too, are passed over;
// - a transparency chunk is used when it comes before the image data (after
//   the palette of an indexed picture), its CRC holds, it is the first one
//   used, and it fits the picture: an indexed picture's at most one entry a
//   palette entry (of those the bit depth indexes) and at least one, a gray or RGB picture's one sample value
//   within the bit depth for each channel. Any other is left out, as a
//   damaged ancillary chunk is; a picture with alpha of its own takes none.
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/formats.h"

// A walk of one file's chunks after its header.
struct PngChunkWalk {
    int colourType = 0;       // 0 gray, 2 RGB, 3 indexed, 4 gray + alpha, 6 RGBA
    int bitDepth = 0;
    int paletteEntries = 0;   // of the palette taken, 0 before it
    bool sawPalette = false;
    bool sawImageData = false;
    bool imageDataOver = false;     // image data came, then another chunk
    bool lastWasImageData = false;
    bool transparencyUsed = false;
    int texts = 0;
};

enum class PngChunkUse { kImageData, kPalette, kTransparency, kEnd, kPassOver };

// Checks the header chunk's 13 bytes; false with the reason when they are
// not those of a picture PNG defines. Sets up `walk`.
bool PngHeaderTaken(const uint8_t* ihdr, PngChunkWalk* walk, IoError* error);

// A chunk met with its type and length, before its body is read: false with
// the reason when the file is refused for it, else what the chunk is. An
// image data, palette or end chunk must then have a sound CRC (else
// PngCriticalDamaged); a palette or transparency chunk's body goes to
// PngChunkBody; a chunk to pass over is skipped unread, CRC and all.
bool PngChunkMet(PngChunkWalk* walk, const uint8_t* type, uint32_t length, PngChunkUse* use,
                 IoError* error);

// The refusal of a critical chunk whose CRC fails.
bool PngCriticalDamaged(IoError* error);

// The largest palette or transparency body a reader needs to keep; a longer
// one is refused (palette) or left out (transparency) by PngChunkBody
// without its bytes.
constexpr uint32_t kPngMostKeptBody = 768;

// A palette's or transparency chunk's whole body (null when longer than
// kPngMostKeptBody) and whether its CRC held: false with the reason when the
// file is refused for it; else `*used` says whether the picture takes it.
bool PngChunkBody(PngChunkWalk* walk, PngChunkUse use, const uint8_t* body, uint32_t length, bool sound,
                  bool* used, IoError* error);

// PNG's chunk CRC over `size` bytes, continuing `crc` (0 to start).
uint32_t PngCrc(uint32_t crc, const uint8_t* bytes, size_t size);

// The PNG of `n` bytes at `d` walked by the rules, and the chunks taken
// copied to `plain` in their order: signature, header, the palette (cut or
// padded with opaque black to the entries the bit depth indexes, so that
// every index finds one), the transparency chunk used, the image data as it
// came and the end chunk. `plain` is left empty where the file is its own
// plain copy. False with the reason for a refused file. The size the header
// gives, checked against the pixel limit, is set first.
bool PlainPng(const uint8_t* d, size_t n, const DecodeOptions& options, std::vector<uint8_t>* plain,
              int64_t* width, int64_t* height, IoError* error);
// The same made of the file's own bytes, in their place where the palette
// does not outgrow them: a large file is not held twice.
bool PlainPngInPlace(std::vector<uint8_t>* bytes, const DecodeOptions& options, int64_t* width, int64_t* height,
                     IoError* error);

// Why the image data of a plain copy (PlainPng's) cannot be read, in our
// reader's words: not a zlib stream, damaged, a row of an unknown filter
// type, or (truncated) fewer rows than the header gives. True with the
// reason in `error`; false where the image data shows no fault, or cannot
// be inflated for want of memory. The libraries' refusals are worded by it,
// so that every reader names a fault alike.
bool PngImageDataFault(const uint8_t* plain, size_t size, IoError* error);
