// The whole ordered traffic of a run: every frame-library call on the source
// and the destination frame with its arguments, every progress report and
// every draw of rand, recorded in one log and compared with a model of the
// walks written here, step by step from the stroke rule: tone analysis rows,
// then per line a report and its strokes (reach draw, reads up to the stroke's
// end, threshold draw, pixel writes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "scene.h"
#include "scripted_rand.h"

namespace {

using scene::Scene;

enum Kind : int32_t { kSource, kDestination, kReport, kDraw };

struct Event {
    int32_t kind;
    int32_t a, b, c, d;  // x, y, mode, count; done, total, flag; the value drawn
    bool operator==(const Event& o) const {
        return kind == o.kind && a == o.a && b == o.b && c == o.c && d == o.d;
    }
};

std::string Describe(const Event& e) {
    std::ostringstream out;
    switch (e.kind) {
    case kSource: out << "source(" << e.a << "," << e.b << " mode " << e.c << " count " << e.d << ")"; break;
    case kDestination:
        out << "destination(" << e.a << "," << e.b << " mode " << e.c << " count " << e.d << ")";
        break;
    case kReport: out << "report " << e.a << "/" << e.b << " (" << e.c << ")"; break;
    default: out << "draw " << e.a; break;
    }
    return out.str();
}

std::vector<Event> g_log;
const int32_t kSourceTag = kSource, kDestinationTag = kDestination;

void NoteCall(void* context, const CFrame*, const FrameCall* call) {
    g_log.push_back({*static_cast<const int32_t*>(context), call->x, call->y,
                     static_cast<int32_t>(call->mode), call->count});
}
void NoteReport() {
    const scene::Report& r = scene::g_progress.reports.back();
    g_log.push_back({kReport, r.done, r.total, r.flag, 0});
}
void NoteDraw(int value) { g_log.push_back({kDraw, value, 0, 0, 0}); }

// The draws the runs are given: spread over msvcrt's range, with some beyond
// it (other generators reach them), then a constant.
constexpr int kAfterScript = 5;
std::vector<int> ScriptedDraws() {
    std::vector<int> draws;
    uint32_t state = 99;
    for (int i = 0; i < 40000; ++i) {
        state = state * 1103515245u + 12345u;
        draws.push_back(i % 17 == 16 ? int(40000 + (state >> 16) % 100000) : int((state >> 16) & 0x7FFF));
    }
    return draws;
}

// The run as the walkers must make it.
class Model {
public:
    Model(Scene& s, const std::vector<int>& draws) : s_(s), draws_(draws) {}

    std::vector<Event> Run(int32_t direction) {
        const FXEffectRec& r = s_.record;
        const int64_t w = int64_t(r.right) - r.left + 1, h = int64_t(r.bottom) - r.top + 1;
        for (int64_t y = r.top; y <= r.bottom; ++y) {
            Report(y - r.top, 4 * h);
            log_.push_back({kSource, r.left, int32_t(y), 0, int32_t(w)});
        }
        int64_t lines = 0;
        switch (direction) {
        case IDC_HORZ:
            for (int64_t y = r.top; y <= r.bottom; ++y) {
                Report(h + 3 * (y - r.top), 4 * h);
                log_.push_back({kDestination, 0, int32_t(y), 1, int32_t(w)});
                for (int64_t x = r.left; x <= r.right;) {
                    const int64_t end = std::min<int64_t>(x + 1 + Draw() % Length(), r.right);
                    x += Stroke(x, y, 1, 0, end - x + 1, false);
                }
            }
            break;
        case IDC_VERT:
            for (int64_t x = r.left; x <= r.right; ++x) {
                Report(w + 3 * (x - r.left), 4 * w);
                for (int64_t y = r.top; y <= r.bottom;) {
                    const int64_t end = std::min<int64_t>(y + 1 + Draw() % Length(), r.bottom);
                    y += Stroke(x, y, 0, 1, end - y + 1, true);
                }
            }
            break;
        default: {
            const int64_t step = direction == IDC_DIAG_DOWN ? 1 : -1;
            auto walk = [&](int64_t x, int64_t y) {
                while (x >= r.left && x <= r.right && y <= r.bottom) {
                    int64_t n = Draw() % Length() + 1;
                    n = std::min(n, r.bottom - y + 1);
                    n = std::min(n, step > 0 ? r.right - x + 1 : x - r.left + 1);
                    const int64_t c = Stroke(x, y, step, 1, n, true);
                    x += step * c;
                    y += c;
                }
            };
            for (int64_t x0 = r.left; x0 <= r.right; ++x0) {
                Report(w + h + 3 * lines++, 4 * (w + h));
                walk(x0, r.top);
            }
            for (int64_t y0 = r.top; y0 <= r.bottom; ++y0) {
                Report(w + h + 3 * lines++, 4 * (w + h));
                walk(step > 0 ? r.left : r.right, y0);
            }
        }
        }
        return log_;
    }

private:
    int64_t Length() const { return s_.parms.strokeLength == 0 ? 1 : s_.parms.strokeLength; }
    int Draw() {
        const int value = next_ < draws_.size() ? draws_[next_] : kAfterScript;
        ++next_;
        log_.push_back({kDraw, value, 0, 0, 0});
        return value;
    }
    void Report(int64_t done, int64_t total) { log_.push_back({kReport, int32_t(done), int32_t(total), 1, 0}); }
    // The gray level by the layout's rule, then the run's tone table. Pixels
    // the library cannot give (outside the frame) read as the active colour.
    int Tone(int64_t x, int64_t y) {
        const bool inFrame = x >= 0 && y >= 0 && x < s_.width && y < s_.height;
        const uint8_t* p = inFrame ? s_.SourceAt(int32_t(x), int32_t(y)) : s_.ColourBytes(s_.record.activeColor);
        int level = p[0];
        if (s_.bytes >= 3) {
            int u[3];
            for (int i = 0; i < 3; ++i) u[i] = s_.bytes == 4 ? (255 - p[i]) - ((255 - p[i]) * p[3]) / 256 : p[i];
            level = (std::max({u[0], u[1], u[2]}) + std::min({u[0], u[1], u[2]})) / 2;
        }
        return s_.parms.toneTable[level];
    }
    // Reads up to `budget` pixels, stopping after the first whose tone lies
    // more than 16 from the running mean, draws the threshold, then writes
    // the pixels taken when the walker paints through the library.
    int64_t Stroke(int64_t x, int64_t y, int64_t dx, int64_t dy, int64_t budget, bool writes) {
        int64_t sum = 0, count = 0;
        while (count < budget) {
            const int64_t px = x + dx * count, py = y + dy * count;
            log_.push_back({kSource, int32_t(px), int32_t(py), 0, 1});
            const int tone = Tone(px, py);
            sum += tone;
            ++count;
            if (std::abs(sum / count - tone) > 16) break;
        }
        Draw();
        if (writes)
            for (int64_t k = 0; k < count; ++k)
                log_.push_back({kDestination, int32_t(x + dx * k), int32_t(y + dy * k), 1, 1});
        return count;
    }

    Scene& s_;
    const std::vector<int>& draws_;
    size_t next_ = 0;
    std::vector<Event> log_;
};

std::vector<Event> Without(const std::vector<Event>& log, int32_t kind) {
    std::vector<Event> out;
    for (const Event& e : log)
        if (e.kind != kind) out.push_back(e);
    return out;
}

// The first difference, with the events before it, or "" when equal.
std::string FirstDifference(const std::vector<Event>& got, const std::vector<Event>& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return "";
    std::ostringstream out;
    out << "event " << i << " of " << got.size() << " (expected " << want.size() << "): got "
        << (i < got.size() ? Describe(got[i]) : "nothing") << ", expected "
        << (i < want.size() ? Describe(want[i]) : "nothing") << "; before it:";
    for (size_t k = i > 4 ? i - 4 : 0; k < i; ++k) out << " " << Describe(want[k]) << ";";
    return out.str();
}

class CallOrder : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {
protected:
    void TearDown() override {
        scripted::Script({});
        scripted::AfterScript(-1);
        scripted::OnDraw(nullptr);
        g_log.clear();
    }
};

TEST_P(CallOrder, EveryCallReportAndDrawInTheWalkersOrder) {
    const int32_t direction = std::get<0>(GetParam());
    const int32_t kind = std::get<1>(GetParam());
    struct Case {
        int32_t frameW, frameH, left, top, right, bottom, length;
    };
    const Case cases[] = {
        {3, 3, 1, 1, 1, 1, 7},        // one pixel
        {12, 8, 2, 1, 10, 4, 7},      // wider than high
        {8, 12, 1, 2, 4, 10, 7},      // higher than wide
        {9, 9, 1, 1, 6, 6, 20},       // square; reaches beyond 16 pixels
        {9, 9, 0, 0, 8, 8, 0},        // stroke length 0, taken as 1
        {9, 9, 1, 1, 7, 7, -4},       // a negative length draws like 4
        {604, 3, 1, 0, 602, 2, 9},    // rows longer than the read-ahead buffer
        {604, 2, 2, 0, 601, 1, 700},  // reaches longer than that buffer
        // Edges at the int32 limits, walked in 64 bits, on rows the frame
        // does not have (so nothing is painted through a line): the walks
        // end at the edges instead of wrapping.
        {3, 3, INT32_MAX - 4, 100, INT32_MAX, 102, 3},
        {3, 3, INT32_MIN, 100, INT32_MIN + 4, 102, 3},
    };
    const std::vector<int> draws = ScriptedDraws();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rectangle (" << c.left << "," << c.top << ")-(" << c.right
                                        << "," << c.bottom << ") L " << c.length);
        Scene s(kind, c.frameW, c.frameH, c.left, c.top, c.right, c.bottom);
        s.parms.strokeLength = c.length;
        g_log.clear();
        FrameObserve(s.source, NoteCall, const_cast<int32_t*>(&kSourceTag));
        FrameObserve(s.destination, NoteCall, const_cast<int32_t*>(&kDestinationTag));
        scene::g_progress.onReport = NoteReport;
        scripted::Script(draws);
        scripted::AfterScript(kAfterScript);
        scripted::OnDraw(NoteDraw);
        ASSERT_EQ(s.Apply(direction), 1);
        scripted::OnDraw(nullptr);
        FrameObserve(s.source, nullptr, nullptr);
        FrameObserve(s.destination, nullptr, nullptr);

        const std::vector<Event> want = Model(s, draws).Run(direction);
        if (direction == IDC_HORZ) {
            // Painting goes into the line asked for before the row, so the
            // walker may read a row's pixels ahead of its draws: the calls
            // and reports, and the draws and reports and line requests, each
            // keep their order.
            EXPECT_EQ(FirstDifference(Without(g_log, kDraw), Without(want, kDraw)), "");
            EXPECT_EQ(FirstDifference(Without(g_log, kSource), Without(want, kSource)), "");
        } else {
            EXPECT_EQ(FirstDifference(g_log, want), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    DirectionsAndLayouts, CallOrder,
    ::testing::Combine(::testing::Values(IDC_DIAG_UP, IDC_DIAG_DOWN, IDC_HORZ, IDC_VERT),
                       ::testing::Values(kFrameGray0, kFrameRgb, kFrameInk)),
    [](const ::testing::TestParamInfo<std::tuple<int32_t, int32_t>>& info) {
        return std::string(scene::DirectionName(std::get<0>(info.param))) +
               scene::KindName(std::get<1>(info.param));
    });

}  // namespace
