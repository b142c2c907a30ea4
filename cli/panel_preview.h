// The panel command's preview renderer: renders the whole picture with the
// panel's parameters on a thread of its own, so that the window stays
// responsive on a picture of any size, and reduces the result to the preview
// area for the fit view. A newer parameter text stops a render in progress
// (through the module's progress callback) and takes its place.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/refhost.h"

// One finished render of the whole picture.
struct PreviewResult {
    std::string text;               // the parameter text it was rendered with
    std::shared_ptr<CFrame> frame;  // the full render; null when the module refused to render
    bool noMemory = false;          // or when there was no memory for its frame
    // The full render reduced to fitWidth x fitHeight by area averaging,
    // rows packed in the frame's own pixel layout; empty when not asked for.
    int32_t fitWidth = 0, fitHeight = 0;
    std::vector<uint8_t> fit;
};

struct PreviewRenderer {
    // Set before StartPreviewRenderer, and left alone until it is stopped.
    const FxModule* module = nullptr;
    CFrame* source = nullptr;
    EffectJob job;  // frame kind, colours and rectangle; the text comes with each request
    // Called on the renderer's thread whenever a new result is there to take.
    void (*ready)(void* context) = nullptr;
    void* context = nullptr;

    // The renderer's own.
    std::mutex lock;
    std::condition_variable wake;
    std::string wantedText;
    int32_t wantedFitWidth = 0, wantedFitHeight = 0;
    uint32_t requests = 0;
    bool quit = false;
    std::shared_ptr<const PreviewResult> latest;
    // Every request, and every change of the wanted text, counts up: a
    // reduction stops at a newer request, a render only at a newer text.
    std::atomic<uint32_t> requestCount{0};
    std::atomic<uint32_t> textCount{0};
    std::thread thread;
};

void StartPreviewRenderer(PreviewRenderer* renderer);
// Asks for the render of `text`, reduced to fit fitWidth x fitHeight when
// those are not 0. Only the newest request is served.
void RequestPreview(PreviewRenderer* renderer, const std::string& text, int32_t fitWidth,
                    int32_t fitHeight);
// The newest finished result, or null before the first.
std::shared_ptr<const PreviewResult> LatestPreview(PreviewRenderer* renderer);
// Stops a render in progress and ends the thread.
void StopPreviewRenderer(PreviewRenderer* renderer);

// The size that shows a width x height picture whole inside areaWidth x
// areaHeight with its proportions kept; never larger than the picture.
void FitPictureSize(int32_t width, int32_t height, int32_t areaWidth, int32_t areaHeight,
                    int32_t* fitWidth, int32_t* fitHeight);

// Reduces width x height pixels of `bytesPerPixel` bytes (rows `stride`
// bytes apart) to outWidth x outHeight (no larger than the picture), each
// pixel the mean of the area of the picture it covers, rounded to the
// nearest level, into `out` (rows packed). `stopped`, asked once a row,
// ends it early with false.
bool AreaAverage(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                 int32_t bytesPerPixel, int32_t outWidth, int32_t outHeight, uint8_t* out,
                 bool (*stopped)(void* context) = nullptr, void* context = nullptr);
