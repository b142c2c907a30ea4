// A small host for renderer tests: a source and a destination frame of one
// layout, an effect record over a rectangle inside them, a parameter block,
// and a progress callback that records every report and can ask to stop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame/kvxframe.h"
#include "interface/fxapi.h"
#include "interface/fxrecords.h"
#include "interface/parms.h"
#include "resources/resource.h"

namespace scene {

constexpr uint8_t kUntouched = 0x5A;  // destination bytes before a render

struct Report {
    int32_t done;
    int32_t total;
    int32_t flag;
    bool operator==(const Report& o) const {
        return done == o.done && total == o.total && flag == o.flag;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << r.done << "/" << r.total << "(" << r.flag << ")";
}

// The host's progress callback takes no context, so the recorder is global.
struct ProgressLog {
    std::vector<Report> reports;
    size_t stopAt = 0;  // 1-based report that answers "stop"; 0 never
    // Called at every report, e.g. to note how many draws were made so far.
    void (*onReport)() = nullptr;
};
inline ProgressLog g_progress;

inline int32_t __cdecl RecordProgress(int32_t done, int32_t total, int32_t flag) {
    g_progress.reports.push_back({done, total, flag});
    if (g_progress.onReport) g_progress.onReport();
    return g_progress.reports.size() == g_progress.stopAt ? 1 : 0;
}

inline int BytesOfKind(int32_t kind) { return kind == kFrameRgb ? 3 : kind == kFrameInk ? 4 : 1; }

inline const char* DirectionName(int32_t direction) {
    switch (direction) {
    case IDC_DIAG_UP: return "Rising";
    case IDC_DIAG_DOWN: return "Falling";
    case IDC_HORZ: return "Horizontal";
    case IDC_VERT: return "Vertical";
    default: return "Unknown";
    }
}

inline const char* KindName(int32_t kind) {
    switch (kind) {
    case kFrameGray0: return "Gray";
    case kFrameGray1: return "Gray1";
    case kFrameRgb: return "Rgb";
    case kFrameInk: return "Ink";
    default: return "Other";
    }
}

// A fixed, busy picture: gradients with hard edges, different per channel.
inline uint8_t PatternByte(int32_t x, int32_t y, int channel) {
    const uint32_t band = ((static_cast<uint32_t>(x) / 5 + static_cast<uint32_t>(y) / 3) & 1u) * 90u;
    const uint32_t v = static_cast<uint32_t>(x * (7 + channel) + y * (13 - 2 * channel)) ^
                       static_cast<uint32_t>(x * y * (channel + 1));
    return static_cast<uint8_t>((v & 0x9Fu) + band);
}

struct Scene {
    CFrame* source = nullptr;
    CFrame* destination = nullptr;
    FXEffectRec record;
    PenParms parms;
    int32_t width = 0, height = 0;  // of the frames
    int bytes = 1;

    // Frames of `width` x `height` in the layout of `kind`, the rectangle
    // (left, top, right, bottom), the source filled with the fixed pattern.
    Scene(int32_t kind, int32_t frameWidth, int32_t frameHeight, int32_t left, int32_t top,
          int32_t right, int32_t bottom) {
        width = frameWidth;
        height = frameHeight;
        bytes = BytesOfKind(kind);
        source = FrameCreate(width, height, bytes);
        destination = FrameCreate(width, height, bytes);
        std::memset(&record, 0, sizeof record);
        std::memset(&parms, 0, sizeof parms);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int c = 0; c < bytes; ++c) SourceAt(x, y)[c] = PatternByte(x, y, c);
        std::memset(FramePixels(destination), kUntouched, DestinationBytes());
        record.source = source;
        record.destination = destination;
        record.progress = RecordProgress;
        record.unitsScale = 1;
        record.frameKind = kind;
        record.left = left;
        record.top = top;
        record.right = right;
        record.bottom = bottom;
        // Colour bytes that differ from each other and from kUntouched.
        record.activeColor.gray = 10;
        record.alternateColor.gray = 245;
        const uint8_t activeRgb[3] = {1, 2, 3}, alternateRgb[3] = {250, 251, 252};
        const uint8_t activeInk[4] = {11, 12, 13, 14}, alternateInk[4] = {200, 201, 202, 203};
        std::memcpy(record.activeColor.rgb, activeRgb, 3);
        std::memcpy(record.alternateColor.rgb, alternateRgb, 3);
        std::memcpy(record.activeColor.ink, activeInk, 4);
        std::memcpy(record.alternateColor.ink, alternateInk, 4);
        record.parms = &parms;
        parms.direction = IDC_HORZ;
        parms.strokeLength = 7;
        parms.brightness = 50;
        parms.seed = 12345;
        g_progress = ProgressLog{};
    }
    ~Scene() {
        FrameDestroy(source);
        FrameDestroy(destination);
        g_progress = ProgressLog{};
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    size_t DestinationBytes() const {
        return static_cast<size_t>(FrameStride(destination)) * static_cast<size_t>(height);
    }
    uint8_t* SourceAt(int32_t x, int32_t y) {
        return FramePixels(source) + static_cast<ptrdiff_t>(y) * FrameStride(source) + x * bytes;
    }
    uint8_t* DestinationAt(int32_t x, int32_t y) {
        return FramePixels(destination) + static_cast<ptrdiff_t>(y) * FrameStride(destination) +
               x * bytes;
    }
    const uint8_t* ColourBytes(const FXColor& colour) const {
        return bytes == 1 ? &colour.gray : bytes == 3 ? colour.rgb : colour.ink;
    }
    bool IsActive(int32_t x, int32_t y) {
        return std::memcmp(DestinationAt(x, y), ColourBytes(record.activeColor), bytes) == 0;
    }
    bool IsAlternate(int32_t x, int32_t y) {
        return std::memcmp(DestinationAt(x, y), ColourBytes(record.alternateColor), bytes) == 0;
    }
    bool IsUntouched(int32_t x, int32_t y) {
        const uint8_t* p = DestinationAt(x, y);
        for (int c = 0; c < bytes; ++c)
            if (p[c] != kUntouched) return false;
        return true;
    }
    bool InRectangle(int32_t x, int32_t y) const {
        return x >= record.left && x <= record.right && y >= record.top && y <= record.bottom;
    }
    // Every source pixel of the frame set to one gray level, in any layout.
    void FillSource(uint8_t level) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) SetSourceLevel(x, y, level);
    }
    // A source pixel whose gray level (in this layout) is `level`.
    void SetSourceLevel(int32_t x, int32_t y, uint8_t level) {
        uint8_t* p = SourceAt(x, y);
        if (bytes == 4) {
            std::memset(p, 255 - level, 3);
            p[3] = 0;
        } else {
            std::memset(p, level, static_cast<size_t>(bytes));
        }
    }
    // Renders through FXApplyEffect with this scene's block.
    int32_t Apply(int32_t direction) {
        parms.direction = direction;
        return FXApplyEffect(&record);
    }
    std::vector<uint8_t> Destination() const {
        const uint8_t* p = FramePixels(destination);
        return std::vector<uint8_t>(p, p + DestinationBytes());
    }
};

struct Size {
    int32_t w, h;
};

// FNV-1a over bytes.
inline uint32_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

// The reports a whole run makes over a W x H rectangle: the tone analysis
// one per row, then the walker one per row, column or diagonal.
inline std::vector<Report> ExpectedReports(int32_t direction, int64_t w, int64_t h) {
    std::vector<Report> out;
    for (int64_t j = 0; j < h; ++j) out.push_back({int32_t(j), int32_t(4 * h), 1});
    int64_t lines = 0, base = 0;
    switch (direction) {
    case IDC_HORZ: lines = h > 0 ? h : 0; base = h; break;
    case IDC_VERT: lines = w > 0 ? w : 0; base = w; break;
    default:
        lines = (w > 0 ? w : 0) + (h > 0 ? h : 0);
        base = w + h;
        break;
    }
    for (int64_t j = 0; j < lines; ++j) out.push_back({int32_t(base + 3 * j), int32_t(4 * base), 1});
    return out;
}

// The walks of a run that paint pixel (dx, dy) of a W x H rectangle, counted
// from 0 in walking order: the first and the last. Only the diagonal through
// the corner where both passes begin or meet is walked twice.
struct Walks {
    int64_t first;
    int64_t last;
};
inline Walks WalksOf(int32_t direction, int64_t w, int64_t h, int64_t dx, int64_t dy) {
    (void)h;
    switch (direction) {
    case IDC_HORZ: return {dy, dy};
    case IDC_VERT: return {dx, dx};
    case IDC_DIAG_DOWN: {
        const int64_t firstPass = dy <= dx ? dx - dy : -1;
        const int64_t secondPass = dy >= dx ? w + dy - dx : -1;
        return {firstPass >= 0 ? firstPass : secondPass, secondPass >= 0 ? secondPass : firstPass};
    }
    default: {  // rising
        const int64_t firstPass = dx + dy <= w - 1 ? dx + dy : -1;
        const int64_t secondPass = dy >= w - 1 - dx ? dx + dy + 1 : -1;
        return {firstPass >= 0 ? firstPass : secondPass, secondPass >= 0 ? secondPass : firstPass};
    }
    }
}

}  // namespace scene
