/*
 * Renders parameter texts on a worker thread and reduces the result to fit an area, so that the
 * thread asking need not wait. RequestPreview stores the wanted text and size under the lock and
 * wakes Serve, which renders into a copy of the source, averages it down and publishes the result
 * for LatestPreview to fetch. Two atomic counters tell work in progress that it is out of date.
 * The worker reads the module, source and job without the lock, so they must be set before
 * StartPreviewRenderer and left alone until StopPreviewRenderer returns.
 */
#include "cli/panel_preview.h"

#include <algorithm>

#include "host/frame/kvxframe.h"

namespace {

// The render in progress on this thread: it goes on while the wanted text is
// still the one it started with.
thread_local const std::atomic<uint32_t>* t_textCount = nullptr;
thread_local uint32_t t_renderedText = 0;

// Nonzero stops the render. The callback gets no context pointer, hence the thread-local variables
// above. Relaxed order will do, as the counter only says that something changed; the new text
// itself is read under the lock.
int32_t __cdecl StopAtNewerText(int32_t, int32_t, int32_t) {
    return t_textCount && t_textCount->load(std::memory_order_relaxed) != t_renderedText;
}

struct Reduction {
    const std::atomic<uint32_t>* requestCount;
    uint32_t request;
};
// Unlike a render, a reduction is also out of date when only the area's size has changed, so it
// watches the count of all requests.
bool NewerRequest(void* context) {
    const Reduction* r = static_cast<const Reduction*>(context);
    return r->requestCount->load(std::memory_order_relaxed) != r->request;
}

void Publish(PreviewRenderer* r, std::shared_ptr<const PreviewResult> result) {
    {
        std::lock_guard<std::mutex> hold(r->lock);
        r->latest = std::move(result);
    }
    // Called on the worker's thread with the lock released, so the callback may itself call
    // LatestPreview. It must not wait for the thread that calls StopPreviewRenderer, which is
    // waiting for this one to end.
    if (r->ready) r->ready(r->context);
}

// Adds the fit-size reduction to `result`; false when a newer request stopped it.
bool Reduce(PreviewRenderer* r, PreviewResult* result, int32_t areaWidth, int32_t areaHeight,
            uint32_t request) {
    CFrame* frame = result->frame.get();
    const int32_t width = FrameWidth(frame), height = FrameHeight(frame);
    const int32_t bpp = FrameBytesPerPixel(frame);
    FitPictureSize(width, height, areaWidth, areaHeight, &result->fitWidth, &result->fitHeight);
    result->fit.assign(size_t(result->fitWidth) * result->fitHeight * bpp, 0);
    Reduction stop{&r->requestCount, request};
    return AreaAverage(FramePixels(frame), width, height, FrameStride(frame), bpp, result->fitWidth,
                       result->fitHeight, result->fit.data(), NewerRequest, &stop);
}

void Serve(PreviewRenderer* r) {
    uint32_t handled = 0;
    std::shared_ptr<const PreviewResult> current;
    for (;;) {
        std::string text;
        int32_t fitWidth = 0, fitHeight = 0;
        uint32_t request = 0, textCount = 0;
        {
            std::unique_lock<std::mutex> hold(r->lock);
            // The condition is tested before sleeping, so a request made during a render is found
            // at once. Several made meanwhile count as one: only the last text and size are kept.
            r->wake.wait(hold, [&] { return r->quit || r->requests != handled; });
            if (r->quit) return;
            text = r->wantedText;
            fitWidth = r->wantedFitWidth;
            fitHeight = r->wantedFitHeight;
            handled = request = r->requests;
            // Read under the same lock as the text, so that the two belong together. Read later,
            // it could already count a newer text, and the render of the old one would not stop.
            textCount = r->textCount.load();
        }
        auto next = std::make_shared<PreviewResult>();
        if (!current || current->text != text) {
            next->text = text;
            // The effect writes into a copy, since the source must stay unchanged for the next
            // text.
            std::shared_ptr<CFrame> frame(CopyFrame(r->source), FrameDestroy);
            next->noMemory = !frame;
            if (frame) {
                EffectJob job = r->job;
                job.parmsText = text.c_str();
                job.progress = StopAtNewerText;
                t_textCount = &r->textCount;
                t_renderedText = textCount;
                const EffectStatus status = RunEffect(*r->module, job, r->source, frame.get()).status;
                t_textCount = nullptr;
                if (status == EffectStatus::kStopped) continue;  // a newer text waits
                if (status == EffectStatus::kDone) next->frame = std::move(frame);
            }
        } else if (fitWidth == 0 || (fitWidth == current->fitWidth && fitHeight == current->fitHeight)) {
            continue;  // nothing new to show
        } else {
            // Only the size differs, so the rendered frame is shared. It goes into a new record
            // because the current one may be published and in use on another thread.
            next->text = current->text;
            next->frame = current->frame;
        }
        if (next->frame && fitWidth > 0 && !Reduce(r, next.get(), fitWidth, fitHeight, request)) {
            // A newer request stopped the reduction; the render itself is kept.
            next->fitWidth = next->fitHeight = 0;
            next->fit.clear();
            current = next;
            continue;
        }
        current = next;
        Publish(r, current);
    }
}

}  // namespace

// The thread keeps the bare pointer, so the record must outlive it, and StopPreviewRenderer must
// run before the record is destroyed: destroying a std::thread still joinable ends the process.
void StartPreviewRenderer(PreviewRenderer* r) { r->thread = std::thread(Serve, r); }

void RequestPreview(PreviewRenderer* r, const std::string& text, int32_t fitWidth, int32_t fitHeight) {
    {
        std::lock_guard<std::mutex> hold(r->lock);
        if (text == r->wantedText && fitWidth == r->wantedFitWidth && fitHeight == r->wantedFitHeight &&
            r->requests != 0)
            return;
        // A new size alone leaves this counter as it is, so a running render is finished and its
        // frame can serve the new size. The test for 0 lets the first request count even if its
        // text is empty.
        if (text != r->wantedText || r->requests == 0) r->textCount.fetch_add(1);
        r->wantedText = text;
        r->wantedFitWidth = fitWidth;
        r->wantedFitHeight = fitHeight;
        ++r->requests;
        r->requestCount.fetch_add(1);
    }
    r->wake.notify_one();
}

std::shared_ptr<const PreviewResult> LatestPreview(PreviewRenderer* r) {
    std::lock_guard<std::mutex> hold(r->lock);
    return r->latest;
}

// Does nothing if the thread was not started or has been joined already. Raising both counters
// makes a render stop at its next progress call and a reduction at its next row, which keeps the
// join short.
void StopPreviewRenderer(PreviewRenderer* r) {
    if (!r->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(r->lock);
        r->quit = true;
        r->textCount.fetch_add(1);
        r->requestCount.fetch_add(1);
    }
    r->wake.notify_one();
    r->thread.join();
}

void FitPictureSize(int32_t width, int32_t height, int32_t areaWidth, int32_t areaHeight,
                    int32_t* fitWidth, int32_t* fitHeight) {
    areaWidth = std::max(1, areaWidth);
    areaHeight = std::max(1, areaHeight);
    // A picture that fits is not enlarged. Otherwise the proportions are compared by
    // cross-multiplying: for 1000x500 in 400x300, 300000 >= 200000, so the width limits and the
    // result is 400x200. The lower bound of 1 keeps a very flat or narrow picture from vanishing.
    if (width <= areaWidth && height <= areaHeight) {
        *fitWidth = width;
        *fitHeight = height;
    } else if (int64_t(width) * areaHeight >= int64_t(height) * areaWidth) {
        // The width limits: the height follows, rounded.
        *fitWidth = areaWidth;
        *fitHeight = int32_t(std::max<int64_t>(1, (int64_t(height) * areaWidth * 2 + width) / (2 * width)));
    } else {
        *fitHeight = areaHeight;
        *fitWidth = int32_t(std::max<int64_t>(1, (int64_t(width) * areaHeight * 2 + height) / (2 * height)));
    }
}

bool AreaAverage(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                 int32_t bytesPerPixel, int32_t outWidth, int32_t outHeight, uint8_t* out,
                 bool (*stopped)(void*), void* context) {
    // Coordinates in units of 1/outWidth of a picture pixel across and
    // 1/outHeight down: picture pixel i spans [i * outWidth, (i + 1) *
    // outWidth), output pixel x spans [x * width, (x + 1) * width). As the
    // output is no larger than the picture, a picture pixel meets one or two
    // output pixels in each direction.
    const int32_t bpp = bytesPerPixel;
    std::vector<int32_t> firstColumn(static_cast<size_t>(width));
    std::vector<uint32_t> firstShare(static_cast<size_t>(width));
    for (int32_t i = 0; i < width; ++i) {
        const int64_t start = int64_t(i) * outWidth;
        const int32_t x = int32_t(start / width);
        firstColumn[size_t(i)] = x;
        // With 5 pixels going into 2, pixel 2 spans 4 to 6 and the border lies at 5, so each side
        // gets a share of 1.
        firstShare[size_t(i)] = uint32_t(std::min<int64_t>(start + outWidth, int64_t(x + 1) * width) - start);
    }
    // Sums of one picture row by output column, weighted by the share of
    // each pixel; at most 255 x width each.
    std::vector<uint32_t> rowSums(size_t(outWidth + 1) * bpp);
    // Sums of the output row being made and of the one after it.
    std::vector<uint64_t> current(size_t(outWidth) * bpp), following(size_t(outWidth) * bpp);
    const uint64_t area = uint64_t(width) * uint64_t(height);
    int32_t y = 0;
    for (int32_t j = 0; j < height && y < outHeight; ++j) {
        if (stopped && stopped(context)) return false;
        std::fill(rowSums.begin(), rowSums.end(), 0u);
        const uint8_t* row = pixels + size_t(j) * size_t(stride);
        for (int32_t i = 0; i < width; ++i) {
            const uint32_t share = firstShare[size_t(i)], rest = uint32_t(outWidth) - share;
            uint32_t* sum = &rowSums[size_t(firstColumn[size_t(i)]) * bpp];
            for (int32_t c = 0; c < bpp; ++c) {
                const uint32_t v = row[size_t(i) * bpp + c];
                sum[c] += v * share;
                // In the last output column the rest is 0, and this adds nothing to the spare
                // column at the end of rowSums, which is there to keep the write inside the
                // buffer.
                sum[bpp + c] += v * rest;
            }
        }
        const int64_t top = int64_t(j) * outHeight, bottom = top + outHeight;
        const int64_t rowEnd = int64_t(y + 1) * height;
        // The same split downwards: with 3 rows going into 2, row 1 spans 2 to 4 and gives 1 part
        // to each output row.
        const uint64_t upper = uint64_t(std::min(bottom, rowEnd) - top);
        const uint64_t lower = uint64_t(outHeight) - upper;
        for (size_t k = 0; k < current.size(); ++k) {
            current[k] += uint64_t(rowSums[k]) * upper;
            following[k] += uint64_t(rowSums[k]) * lower;
        }
        if (bottom >= rowEnd) {
            uint8_t* target = out + size_t(y) * outWidth * bpp;
            // The weights of one output pixel add up to width x height, so dividing by the area
            // gives the mean, and adding half of it first rounds to nearest.
            for (size_t k = 0; k < current.size(); ++k) target[k] = uint8_t((current[k] + area / 2) / area);
            // What was carried over becomes the start of the next output row.
            current.swap(following);
            std::fill(following.begin(), following.end(), 0u);
            ++y;
        }
    }
    return true;
}
