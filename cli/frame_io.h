// Pictures read straight into a host frame and written straight from one:
// the rows go through a row buffer, never a whole second picture, so a run
// holds little more than its two frames.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/frame_pictures.h"
#include "pictures/pictures.h"

// A picture as a frame of one kind, with its alpha (a frame has none) kept
// beside it.
struct FramePicture {
    FramePtr frame;
    int32_t kind = 0;
    PictureInfo info;            // the picture as read
    std::vector<uint8_t> alpha;  // width x height, empty when it has none
    // The frame an effect writes into, when asked for: a copy of the pixels,
    // or a frame over the picture frame's own memory (in place).
    FramePtr destination;
};

// Reads a picture file's bytes in memory into a frame: of `kind`, or for -1
// gray for gray pictures and RGB for colour ones. `withCopy`: a copy of it
// too, as `destination`, made as the picture is read. On failure neither
// frame is kept.
bool DecodePictureIntoFrame(const uint8_t* data, size_t size, const DecodeOptions& options,
                            int32_t kind, FramePicture* picture, IoError* error,
                            bool withCopy = false);

// A picture read into its frame and destination on a thread of its own while
// the caller works on them, so that an effect's first pass over the rows (the
// tone analysis) keeps pace with the decoder instead of waiting for it.
struct PictureReading {
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    bool begun = false;  // the frames exist, or reading ended without them
    bool ended = false;
    bool ok = false;
    IoError error;
    // Why the reading thread could not be started; empty when it was.
    std::string threadError;
    ~PictureReading();  // waits for the reading thread
};
// Starts reading the picture file at `path` as DecodePictureIntoFrame reads
// bytes, with a destination, and returns once both frames exist and
// `picture`'s size and kind are known. `inPlaceLag` -1: the destination is a
// copy; 0 or more: it lies that many pixels behind the frame in the frame's
// own memory (FrameCreateInPlacePair), for an effect whose walk allows it
// (InPlaceLag), and holds no pixels of its own until they are written. A row
// of either frame that is not read yet is waited for by BuildLine. Both
// frames stay in `picture` until the reading ends: the reading thread works
// on them there. False when reading has failed by then (`error` says why, no
// frame is kept and there is nothing to end), or when no thread could be
// started for it (`reading->threadError` says why). `job`, when given, has
// the frames take its budget's memory, come from its kept memory, and no
// copying helper when it may keep a single thread busy.
struct JobResources;
bool BeginReadingIntoFrame(const std::string& path, const DecodeOptions& options, int32_t kind,
                           int32_t inPlaceLag, JobResources* job, FramePicture* picture,
                           PictureReading* reading, IoError* error);
// Waits for the reading to end. False when it failed: `error` says why and
// neither frame is kept. Whatever worked on the frames meanwhile saw the
// rows read before the failure, and the others answered null.
bool EndReadingIntoFrame(FramePicture* picture, PictureReading* reading, IoError* error);

// The rows of `frame` (of `picture`'s kind and size) as picture pixels:
// gray frames give gray ones, RGB and ink frames colour ones, with
// `picture`'s alpha when it has one.
struct FrameRows {
    CFrame* frame;
    const FramePicture* picture;
};
// `rows` and what it names must outlive the source.
RowSource RowSourceOfFrame(const FrameRows* rows);
