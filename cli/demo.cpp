// The demo command: the sample picture in the four directions side by side.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/run.h"
#include "cli/sample_picture.h"

namespace {

// Filled in by the parser; the initial values stand for options left out.
struct DemoArgs {
    std::string output = "scrivelle-demo.png";
    std::string tile = "320x240";
    EffectOptions effect;
};

// The sample in the four directions side by side: one picture holding four
// copies of the sample, each rendered in its own rectangle.
int Demo(DemoArgs a, std::ostream& out, std::ostream& err) {
    EffectOptions& o = a.effect;
    if (!o.seed) o.seed = 7;  // the same demo every time unless asked
    int32_t tileW = 0, tileH = 0;
    // The option's SizeCheck has run during parsing, before the callback gets here, so the result
    // is not tested.
    ParseSize(a.tile, &tileW, &tileH);
    constexpr int32_t kGap = 8;
    constexpr int32_t kTiles = kDirectionCount;
    // Summed in 64 bits so that a huge tile cannot overflow before the check; the 32-bit sum for
    // the canvas width comes after it. Four tiles of 320 with three gaps of 8 make 1304.
    if (!MakesPictureOf(kTiles * int64_t{tileW} + (kTiles - 1) * kGap, tileH, err)) return kExitFailed;
    const Picture tile = MakeSamplePicture(tileW, tileH);
    FXColor active, alternate;
    uint8_t gapColor[3];
    ColorsOf(o, &active, &alternate, gapColor);

    Picture canvas;
    canvas.width = kTiles * tileW + (kTiles - 1) * kGap;
    canvas.height = tileH;
    canvas.channels = 3;
    canvas.pixels.resize(PixelBytes(canvas.width, canvas.height, 3));
    // Paints the whole canvas in the gap colour; the tiles then cover everything but the gaps.
    for (size_t i = 0; i < canvas.pixels.size(); i += 3) std::copy(gapColor, gapColor + 3, &canvas.pixels[i]);
    for (int32_t t = 0; t < kTiles; ++t) {
        for (int32_t y = 0; y < tileH; ++y) {
            const uint8_t* from = &tile.pixels[static_cast<size_t>(y) * static_cast<size_t>(tileW) * 3];
            // With 320-pixel tiles, tile 1 starts at column 328, which is byte 984 of the row.
            uint8_t* to = &canvas.pixels[(static_cast<size_t>(y) * static_cast<size_t>(canvas.width) +
                                          static_cast<size_t>(t * (tileW + kGap))) * 3];
            std::copy(from, from + static_cast<size_t>(tileW) * 3, to);
        }
    }

    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    const int32_t kind = KindFor(o, canvas);
    FramePtr source(FrameFromPicture(canvas, kind));
    // A failed source leaves this null too, so one test covers both frames.
    FramePtr destination(source ? CopyFrame(source.get()) : nullptr);
    if (!destination) {
        err << "scrivelle: error: out of memory for the demo's frames\n";
        return kExitFailed;
    }
    g_progress.bar = ShowProgressBar(o.quiet, err);
    std::vector<std::string> replay;
    for (int32_t t = 0; t < kTiles; ++t) {
        const DirectionEntry& direction = kDirections[t];
        const RunParms parms = ParmsTextFor(o, direction.id);
        const std::string& text = parms.text;
        // Right and bottom are inclusive: tile 1 of the default size spans columns 328 to 647 and
        // rows 0 to 239.
        const Rect tileRect{t * (tileW + kGap), 0, t * (tileW + kGap) + tileW - 1, tileH - 1};
        const EffectJob job = MakeJob(kind, tileRect, text.c_str(), parms.scale, active, alternate);
        // The runs share both frames. The destination began as a copy of the canvas, so the gaps
        // have their colour without any run drawing them.
        const RunOutcome run =
            RunOne(module, o, job, source.get(), destination.get(), direction.name,
                   a.output, err);
        // The first direction that fails ends the demo before a picture is saved.
        if (run.exitCode != kExitOk) return run.exitCode;
        replay.push_back(std::string(direction.name) + ": " +
                         ReplayFor(module, run, parms.scale));
    }
    const int saved = SavePicture(PictureFromFrame(destination.get(), kind, canvas), a.output, err);
    if (saved != kExitOk) return saved;
    // Held back until the picture is saved, so a failed demo prints no replay lines.
    for (const std::string& line : replay) out << line << "\n";
    return kExitOk;
}

}  // namespace

void AddDemoCommand(CLI::App* app, CommandRun* run) {
    // Parsing writes into these fields after this function has returned. The callback's copy of
    // the shared pointer keeps them alive for the references the options hold.
    auto args = std::make_shared<DemoArgs>();
    DemoArgs& demo = *args;
    CLI::App* command = app->add_subcommand(
        "demo", "render the project's sample picture in the four directions side by side (seed 7 "
                "unless given)");
    command->add_option("output", demo.output, "the PNG to write (default scrivelle-demo.png)");
    command->add_option("--tile", demo.tile, "size of each of the four pictures (default 320x240)")
        ->check(SizeCheck());
    AddEffectOptions(command, &demo.effect, false);

    command->callback([args, run]() {
        // Lasts for the whole of Demo and ends with the callback.
        InterruptScope interrupt;
        run->exitCode = Demo(*args, *run->out, *run->err);
    });
}
