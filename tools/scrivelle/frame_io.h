// Pictures read straight into a host frame and written straight from one:
// the rows go through a row buffer, never a whole second picture, so a run
// holds little more than its two frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/picture.h"
#include "tools/scrivelle/png_io.h"

struct FrameDeleter {
    void operator()(CFrame* frame) const { FrameDestroy(frame); }
};
using FramePtr = std::unique_ptr<CFrame, FrameDeleter>;

// A picture as a frame of one kind, with its alpha (a frame has none) kept
// beside it.
struct FramePicture {
    FramePtr frame;
    int32_t kind = 0;
    PictureInfo info;            // the picture as read
    std::vector<uint8_t> alpha;  // width x height, empty when it has none
    FramePtr copy;               // a second frame of the same pixels, when asked for
};

// Reads the picture file at `path` into a frame: of `kind`, or for -1 gray
// for gray pictures and RGB for colour ones. `withCopy`: `copy` too, made
// as the picture is read (an effect's destination starts as one). On
// failure neither frame is kept.
bool ReadPictureIntoFrame(const std::string& path, const DecodeOptions& options, int32_t kind,
                          FramePicture* picture, IoError* error, bool withCopy = false);
// The same from bytes in memory.
bool DecodePictureIntoFrame(const uint8_t* data, size_t size, const DecodeOptions& options,
                            int32_t kind, FramePicture* picture, IoError* error,
                            bool withCopy = false);

// The rows of `frame` (of `picture`'s kind and size) as picture pixels:
// gray frames give gray ones, RGB and ink frames colour ones, with
// `picture`'s alpha when it has one.
struct FrameRows {
    CFrame* frame;
    const FramePicture* picture;
};
// `rows` and what it names must outlive the source.
RowSource RowSourceOfFrame(const FrameRows* rows);
