#include "cli/frame_io.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "cli/job_plan.h"
#include "cli/progress.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host/sync/count_gate.h"
#endif

namespace {

#ifndef _WIN32
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Has the kernel give a frame's pages their memory now, without writing to
// them, so that whoever writes there next need not wait for it. Kernels
// without the call leave the pages to be had when written.
void PopulateFrame(CFrame* frame) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(FramePixels(frame));
    // To the last row's last pixel: rows may be apart by more than a row.
    const uintptr_t end = start +
                          static_cast<uintptr_t>(FrameStride(frame)) * static_cast<uintptr_t>(FrameHeight(frame) - 1) +
                          static_cast<uintptr_t>(FrameWidth(frame)) * static_cast<uintptr_t>(FrameBytesPerPixel(frame));
    const uintptr_t first = (start + page - 1) & ~(page - 1), last = end & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

// Pictures of fewer pixels are read without a helper thread.
constexpr int64_t kHelpedPixels = int64_t{1} << 20;
#endif

// Reads a picture into its frame and, when asked, makes the destination: a
// copy of the pixels, or a frame over the frame's own memory (in place). For
// large pictures natively, a helper thread has the frames' memory mapped
// while the decoder works and copies each row the decoder has finished into
// the copy, so that both frames are ready when the decoder is; elsewhere each
// row is copied as it comes.
struct FrameSink {
    FramePicture* picture;
    int32_t requestedKind;
    bool withDestination;
    int32_t inPlaceLag = -1;  // 0 or more: the destination lies that many pixels behind
    // Set when the frames are worked on while they are read: their rows are
    // then announced as they come (FrameRowsFilled), and the reader is told
    // once they exist.
    PictureReading* reading = nullptr;
    // The job's memory and threads; null for a read on its own.
    JobResources* job = nullptr;
    // Bytes the decoder said it allocates for the picture (reserve), held in
    // the budget with the frames.
    uint64_t decoderBytes = 0;
    // The picture's memory has been held once: the reading holds some.
    bool holding = false;
    // The input is a regular file, which can be read again from its start.
    bool rereadable = false;

    FrameSink(FramePicture* p, int32_t kind, bool destination)
        : picture(p), requestedKind(kind), withDestination(destination) {}
    bool InPlace() const { return withDestination && inPlaceLag >= 0; }
#ifndef _WIN32
    std::thread helper;
    // Rows 0 to count - 1 are complete in the frame; ended when the decoder
    // is done with it, whether every row came or not.
    CountGate rowsDone;
    std::atomic<bool> stop{false};

    void Help() {
        CFrame* frame = picture->frame.get();
        CFrame* copy = InPlace() ? nullptr : picture->destination.get();
        PopulateFrame(frame);
        if (!copy) return;
        PopulateFrame(copy);
        const int32_t height = FrameHeight(frame);
        const size_t stride = static_cast<size_t>(FrameStride(frame));
        // Woken once some rows have come rather than for every row.
        const int32_t step = std::max(1, height / 64);
        int32_t copied = 0;
        while (copied < height && !stop.load(std::memory_order_acquire)) {
            const int32_t done = CountGateWait(&rowsDone, std::min(height, copied + step));
            if (done > copied) {
                std::memcpy(FramePixels(copy) + static_cast<size_t>(copied) * stride,
                            FramePixels(frame) + static_cast<size_t>(copied) * stride,
                            static_cast<size_t>(done - copied) * stride);
                copied = done;
                if (reading) FrameRowsFilled(copy, copied);
            }
            // Ended: the rows that came are copied, no more are coming.
            if (rowsDone.ended.load(std::memory_order_acquire) && CountGateCount(&rowsDone) == copied) return;
        }
    }

    // Ends the helper once the rows that came are copied, or at once on
    // failure.
    void Finish(bool failed) {
        if (!helper.joinable()) return;
        if (failed) stop.store(true, std::memory_order_release);
        CountGateEnd(&rowsDone);
        helper.join();
    }

    ~FrameSink() { Finish(true); }
#endif
};

// Tells the reader that the frames exist, or that reading ended before they
// did.
void SayBegun(PictureReading* reading) {
    std::lock_guard<std::mutex> hold(reading->lock);
    reading->begun = true;
    reading->changed.notify_all();
}

// All the memory a picture of `info` holds in the job: its frames (the
// destination in the picture frame's memory or a copy), its alpha, what its
// decoder said it allocates, and what its encoding will take.
uint64_t PictureBytes(const FrameSink& sink, const PictureInfo& info) {
    const int32_t kind = sink.requestedKind >= 0 ? sink.requestedKind
                                                 : (info.channels <= 2 ? kFrameGray0 : kFrameRgb);
    const uint64_t bpp = uint64_t(BytesPerPixelOfKind(kind));
    const uint64_t pixels = uint64_t(info.width) * uint64_t(info.height);
    const uint64_t frames = sink.InPlace()
                                ? (uint64_t(info.width) + uint64_t(sink.inPlaceLag)) * uint64_t(info.height) * bpp
                                : pixels * bpp * (sink.withDestination ? 2 : 1);
    const uint64_t alpha = info.channels == 2 || info.channels == 4 ? pixels : 0;
    PictureInfo written = info;
    written.channels = (bpp == 1 ? 1 : 3) + (alpha ? 1 : 0);
    // The decoder's memory is gone before the picture is encoded, and so is
    // the picture frame when the destination is a copy.
    const uint64_t reading = frames + alpha + sink.decoderBytes;
    const uint64_t writing = (sink.InPlace() || !sink.withDestination ? frames : frames / 2) + alpha +
                             EncodingBytes(sink.job ? sink.job->output : PictureFormat::kPng, written);
    return std::max(reading, writing);
}

// `bytes` in MiB, or KiB below a MiB, rounded up (`up`) or down.
std::string SizeInWords(uint64_t bytes, bool up) {
    const uint64_t unit = bytes >= (1 << 20) ? 1 << 20 : 1 << 10;
    return std::to_string((bytes + (up ? unit - 1 : 0)) / unit) + (unit == 1 << 10 ? " KiB" : " MiB");
}

// Holds what a picture of `info` takes in the job's budget; false, with the
// reason in `error`, when the budget refuses it or a stop signal ends the
// wait.
bool HoldPicture(FrameSink* sink, const PictureInfo& info, IoError* error) {
    JobResources* job = sink->job;
    const uint64_t bytes = PictureBytes(*sink, info);
    // Held ahead, on a second reading of the picture: nothing to wait for.
    if (bytes <= job->ahead) return true;
    if (sink->holding && sink->rereadable && bytes <= job->budget->limit) {
        // Memory of the picture's own is allocated already (a file's bytes
        // read whole): the job may not wait holding it, as the jobs it waits
        // for might wait for that memory. Without room now, the reading is
        // given up, and made again once all the picture needs is held.
        if (GrowMemory(job, bytes)) return true;
        job->retry = bytes;
        error->failure = IoFailure::kNoMemory;
        error->message = "to be read again once its memory is held";
        return false;
    }
    sink->holding = true;
    const Hold held = HoldMemory(job, bytes);
    if (held == Hold::kHeld) return true;
    error->failure = IoFailure::kNoMemory;
    if (held == Hold::kStopped) {
        error->message = "stopped while waiting for memory";
        return false;
    }
    error->message = "a " + std::to_string(info.width) + "x" + std::to_string(info.height) + " picture needs " +
                     SizeInWords(bytes, true) + ", more than the memory budget of " +
                     SizeInWords(sink->job->budget->limit, false) + "; --max-memory raises it";
    return false;
}

bool FrameReserveBytes(void* context, const PictureInfo& info, uint64_t bytes, IoError* error) {
    auto* sink = static_cast<FrameSink*>(context);
    if (!sink->job || !sink->job->budget) return true;
    sink->decoderBytes = bytes;
    return HoldPicture(sink, info, error);
}

bool FrameBegin(void* context, const PictureInfo& info, IoError* error) {
    auto* sink = static_cast<FrameSink*>(context);
    // Frames already handed to the reader cannot be made anew.
    if (sink->reading && sink->picture->frame) {
        error->failure = IoFailure::kCorrupt;
        error->message = "the decoder began the picture twice";
        return false;
    }
#ifndef _WIN32
    sink->Finish(true);  // a decoder that begins again starts from nothing
#endif
    FramePicture* p = sink->picture;
    p->info = info;
    p->kind = sink->requestedKind >= 0 ? sink->requestedKind
                                       : (info.channels <= 2 ? kFrameGray0 : kFrameRgb);
    const int32_t bpp = BytesPerPixelOfKind(p->kind);
    FrameStore* store = nullptr;
    if (sink->job) {
        // The batch's budget holds all the picture takes, unless the decoder
        // had it held already (reserve); the job waits here while other jobs
        // hold too much of it.
        if (sink->job->budget && !HoldPicture(sink, info, error)) return false;
        store = sink->job->store;
    }
    if (sink->InPlace()) {
        CFrame *frame = nullptr, *destination = nullptr;
        FrameCreateInPlacePairFrom(store, info.width, info.height, bpp, sink->inPlaceLag, &frame, &destination);
        p->frame.reset(frame);
        p->destination.reset(destination);
        // A row too long to have room for the lag: a copy instead.
        if (!frame) sink->inPlaceLag = -1;
    }
    if (!sink->InPlace()) {
        p->frame.reset(FrameCreateFrom(store, info.width, info.height, bpp));
        if (sink->withDestination && p->frame)
            p->destination.reset(FrameCreateFrom(store, info.width, info.height, bpp));
    }
    if (!p->frame || (sink->withDestination && !p->destination)) {
        p->frame.reset();
        p->destination.reset();
        error->failure = IoFailure::kNoMemory;
        error->message = "out of memory for a " + std::to_string(info.width) + "x" +
                         std::to_string(info.height) + " frame";
        return false;
    }
    if (info.channels == 2 || info.channels == 4) {
        try {
            p->alpha.assign(static_cast<size_t>(info.width) * static_cast<size_t>(info.height), 0);
        } catch (const std::bad_alloc&) {
            p->frame.reset();
            p->destination.reset();
            error->failure = IoFailure::kNoMemory;
            error->message = "out of memory for the picture's alpha";
            return false;
        }
    }
#ifndef _WIN32
    // A job with a single thread to keep busy has no helper.
    if (int64_t{info.width} * info.height >= kHelpedPixels && (!sink->job || sink->job->threads != 1)) {
        CountGateStart(&sink->rowsDone, 0);
        sink->stop.store(false);
        std::string ignored;
        // Without a helper the rows are copied as they come.
        if (!StartThread(&sink->helper, [sink] { sink->Help(); }, &ignored)) CountGateEnd(&sink->rowsDone);
    }
#endif
    if (sink->reading) {
        FrameBeginFilling(p->frame.get());
        if (p->destination) FrameBeginFilling(p->destination.get());
        SayBegun(sink->reading);
    }
    return true;
}

uint8_t* FrameRowAt(void* context, int32_t y) {
    FramePicture* p = static_cast<FrameSink*>(context)->picture;
    CFrame* frame = p->frame.get();
    const int32_t bpp = FrameBytesPerPixel(frame);
    if (!p->alpha.empty() || bpp != p->info.channels || (bpp != 1 && bpp != 3)) return nullptr;
    return FramePixels(frame) + static_cast<ptrdiff_t>(y) * FrameStride(frame);
}

void FrameRow(void* context, int32_t y, const uint8_t* pixels) {
    auto* sink = static_cast<FrameSink*>(context);
    FramePicture* p = sink->picture;
    CFrame* frame = p->frame.get();
    uint8_t* to = FramePixels(frame) + static_cast<ptrdiff_t>(y) * FrameStride(frame);
    // A row decoded straight into the frame (FrameRowAt) is there already.
    if (pixels != to) FrameRowFromPixels(pixels, p->info.channels, p->info.width, to, FrameBytesPerPixel(frame));
    if (!p->alpha.empty()) {
        uint8_t* alpha = &p->alpha[static_cast<size_t>(y) * static_cast<size_t>(p->info.width)];
        const size_t n = static_cast<size_t>(p->info.channels);
        for (int32_t x = 0; x < p->info.width; ++x) alpha[x] = pixels[static_cast<size_t>(x) * n + n - 1];
    }
    if (sink->reading) FrameRowsFilled(frame, y + 1);
    if (sink->InPlace()) {
        // The destination's row is the frame's; it holds nothing of its own.
        if (sink->reading) FrameRowsFilled(p->destination.get(), y + 1);
        return;
    }
#ifndef _WIN32
    if (sink->helper.joinable()) {
        CountGateRaise(&sink->rowsDone, y + 1);
        return;
    }
#endif
    if (p->destination) {
        std::memcpy(FramePixels(p->destination.get()) + static_cast<ptrdiff_t>(y) * FrameStride(frame), to,
                    static_cast<size_t>(FrameStride(frame)));
        if (sink->reading) FrameRowsFilled(p->destination.get(), y + 1);
    }
}

void FrameSourceRow(void* context, int32_t y, uint8_t* out) {
    auto* rows = static_cast<FrameRows*>(context);
    const FramePicture& p = *rows->picture;
    const int32_t width = FrameWidth(rows->frame);
    const int32_t channels = (BytesPerPixelOfKind(p.kind) == 1 ? 1 : 3) + (p.alpha.empty() ? 0 : 1);
    PixelsFromFrameRow(FramePixels(rows->frame) + static_cast<ptrdiff_t>(y) * FrameStride(rows->frame),
                       FrameBytesPerPixel(rows->frame), width,
                       p.alpha.empty() ? nullptr : &p.alpha[static_cast<size_t>(y) * static_cast<size_t>(width)],
                       out, channels);
}

// A frame of one byte a pixel (gray) or three (RGB) without alpha holds its
// rows as picture pixels.
const uint8_t* FrameDirectRow(void* context, int32_t y) {
    auto* rows = static_cast<FrameRows*>(context);
    return FramePixels(rows->frame) + static_cast<ptrdiff_t>(y) * FrameStride(rows->frame);
}

PictureSink SinkFor(FrameSink* context) {
    PictureSink sink;
    sink.context = context;
    sink.begin = FrameBegin;
    sink.row = FrameRow;
    sink.rowAt = FrameRowAt;
    sink.reserve = FrameReserveBytes;
    return sink;
}

// The end of a read: the helper done with, and on failure no frames left.
bool Finished(FrameSink* context, bool ok) {
#ifndef _WIN32
    context->Finish(!ok);
#endif
    if (!ok) {
        context->picture->frame.reset();
        context->picture->destination.reset();
    }
    return ok;
}

}  // namespace

bool DecodePictureIntoFrame(const uint8_t* data, size_t size, const DecodeOptions& options,
                            int32_t kind, FramePicture* picture, IoError* error, bool withCopy) {
    FrameSink context{picture, kind, withCopy};
    return Finished(&context, DecodePictureBytes(data, size, options, SinkFor(&context), error));
}

PictureReading::~PictureReading() {
    if (thread.joinable()) thread.join();
}

bool BeginReadingIntoFrame(const std::string& path, const DecodeOptions& options, int32_t kind,
                           int32_t inPlaceLag, JobResources* job, FramePicture* picture,
                           PictureReading* reading, IoError* error) {
    const bool started = StartThread(&reading->thread, [=] {
        FrameSink context{picture, kind, true};
        context.inPlaceLag = inPlaceLag;
        context.reading = reading;
        context.job = job;
        struct stat status;
        context.rereadable = path != "-" && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        IoError failure;
        bool ok = false;
        try {
            ok = DecodePictureFile(path, options, SinkFor(&context), &failure);
        } catch (const std::bad_alloc&) {
            failure.failure = IoFailure::kNoMemory;
            failure.message = "while decoding";
        }
#ifndef _WIN32
        context.Finish(!ok);
#endif
        // A decoder that succeeds has given every row it will: rows it left
        // out keep the frame's cleared pixels, as when read whole. The
        // reader leaves both frames where they are until the reading ends.
        for (CFrame* frame : {picture->frame.get(), picture->destination.get()}) {
            if (!frame) continue;
            if (ok) FrameRowsFilled(frame, FrameHeight(frame));
            FrameEndFilling(frame);
        }
        std::lock_guard<std::mutex> hold(reading->lock);
        reading->ok = ok;
        reading->error = failure;
        reading->ended = true;
        reading->begun = true;
        reading->changed.notify_all();
    }, &reading->threadError);
    if (!started) {
        error->failure = IoFailure::kUnreadable;
        error->message = "no thread could be started to read it (" + reading->threadError + ")";
        return false;
    }
    std::unique_lock<std::mutex> hold(reading->lock);
    // Stopped, the reader is woken from its system calls until it gives up.
    while (!WaitUnlessStopped(reading->changed, hold, [reading] { return reading->begun; }, g_interrupted))
        reading->changed.wait_for(hold, std::chrono::milliseconds(20));
    if (reading->ended && !reading->ok) {
        hold.unlock();
        return EndReadingIntoFrame(picture, reading, error);
    }
    return true;
}

bool EndReadingIntoFrame(FramePicture* picture, PictureReading* reading, IoError* error) {
    if (reading->thread.joinable()) reading->thread.join();
    if (reading->ok) return true;
    picture->frame.reset();
    picture->destination.reset();
    *error = reading->error;
    return false;
}

RowSource RowSourceOfFrame(const FrameRows* rows) {
    CFrame* frame = rows->frame;
    const FramePicture& picture = *rows->picture;
    RowSource source;
    source.info.width = FrameWidth(frame);
    source.info.height = FrameHeight(frame);
    source.info.channels = (BytesPerPixelOfKind(picture.kind) == 1 ? 1 : 3) + (picture.alpha.empty() ? 0 : 1);
    source.context = const_cast<FrameRows*>(rows);
    source.row = FrameSourceRow;
    const int32_t bytes = FrameBytesPerPixel(frame);
    if (picture.alpha.empty() && (bytes == 1 || bytes == 3) && bytes == source.info.channels)
        source.direct = FrameDirectRow;
    return source;
}
