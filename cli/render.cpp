// The render command: one picture file into another, or (with --output-dir)
// many, see batch.cpp; both render each file with RenderFile.
#include <CLI/CLI.hpp>

#include <memory>

#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/progress.h"
#include "cli/render_file.h"

namespace {

// Bounds of the options' values, far above any use: a mistyped value is
// refused rather than taken.
constexpr int64_t kMaxJobs = 1024;
// The cast comes before the shift because 1 << 40 would overflow a 32-bit int; the bound is
// 1,099,511,627,776 pixels.
constexpr int64_t kMaxMaxPixels = int64_t{1} << 40;

// Renders one picture. The output's format, the module and the parameters are checked in that
// order before the input is opened, so a bad argument costs no decoding.
int Render(const RenderArgs& a, std::ostream& out, std::ostream& err) {
    const EffectOptions& o = a.effect;
    if (!CheckOutputFormat(a.output, err)) return kExitUsage;
    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    // Any nonzero code ends the run here, which relies on kExitOk being zero.
    if (const int refused = CheckParms(module, o, err)) return refused;
    // Must outlive RenderFile, whose job points into this text. Its scale can be 1 where o.scale
    // is not, when the values have no text at the asked scale, so the replay line below takes
    // parms.scale.
    const RunParms parms = ParmsFor(o);

    g_progress.bar = ShowProgressBar(o.quiet, err);
    StartProgress("rendering", o.interruptAt);
    RunOutcome run;
    // The lag is settled before the picture is read, from the direction the module reads in the
    // parameters: -1 asks for a separate destination, 0 or more shares the source's memory.
    const int code =
        RenderFile(a, module, parms, DestinationLag(module, parms, a), a.input, a.output, OnProgress, &run, err);
    if (code != kExitOk) return code;
    // With the picture on standard output, the parameters go with the messages.
    (a.output == "-" ? err : out) << ReplayFor(module, run, parms.scale) << "\n";
    return kExitOk;
}

}  // namespace

// The options write straight into the fields of `args`, so it is held by a shared pointer that the
// callback copies: the fields then outlive this function, and the reference `render` stays valid
// during parsing.
void AddRenderCommand(CLI::App* app, CommandRun* run) {
    auto args = std::make_shared<RenderArgs>();
    RenderArgs& render = *args;
    CLI::App* command = app->add_subcommand(
        "render", "render IN (a PNG, JPEG, WebP, TIFF, BMP or GIF picture) with the effect into "
                  "OUT, or many pictures into --output-dir; prints the parameters used, to make "
                  "the picture again");
    command->add_option("files", render.files,
                          "IN OUT: the picture to render (- for standard input) and the file to "
                          "write, in the format its "
                          "name ends in (" + ExtensionList(WrittenExtensions(false), ", ") + "; - for a PNG on standard "
                          "output); an existing file is replaced only when the render succeeds. "
                          "With --output-dir: IN..., every picture to render")
        ->required();
    command->add_option("--output-dir", render.outputDir,
                          "render every IN into this folder, on all cores; a failed picture is "
                          "reported and the others go on");
    command->add_option("--output-name", render.outputName,
                          "output file name in --output-dir: {name} is the input's name without "
                          "its extension, {ext} its extension (default {name}.png)");
    // The check covers only a value that is given; without the option the field stays 0, which
    // means one a core.
    command->add_option("-j,--jobs", render.jobs,
                        "pictures rendered at once, at most one a core (default: one a core); the "
                        "cores left over go to each picture's own threads")
        ->check(WholeNumber(1, kMaxJobs));
    command->add_option_function<std::string>(
        "--max-memory",
        [&render](const std::string& text) {
            // Converted while parsing, so a bad size stops the command before its callback runs;
            // 800M gives 838,860,800 bytes.
            if (!ParseByteSize(text, &render.maxMemory))
                throw CLI::ValidationError("--max-memory", "wants a size such as 800M or 4G (bytes, or K, M, G "
                                                           "or T for 1024 to the power 1 to 4), got " + Quote(text));
        },
        "the memory a batch's pictures may hold at once, such as 800M or 4G; a picture "
        "waits for room while the others hold too much, and one that needs more than all of "
        "it is refused (default half the machine's memory)");
    command->add_option("--max-pixels", render.maxPixels,
                          "refuse pictures of more pixels than this (default " +
                              std::to_string(kDefaultMaxPixels) + ")")
        ->check(WholeNumber(1, kMaxMaxPixels));
    command->add_option("--quality", render.quality, "JPEG and WebP quality, 1 to 100 (default: "
                                                       "JPEG 90, WebP lossless)")
        ->check(WholeNumber(1, 100));
    // Kept as text, since its bounds can be checked only once the picture's size is known; 0,0,9,9
    // covers 10 by 10 pixels.
    command->add_option("-r,--rect", render.rect,
                          "LEFT,TOP,RIGHT,BOTTOM: the rectangle to render, inclusive, inside the "
                          "picture (default the whole picture)");
    AddEffectOptions(command, &render.effect, true);

    command->callback([args, run]() {
        RenderArgs& a = *args;
        std::ostream& err = *run->err;
        // Made before either path starts work: it sets g_interrupted back to 0, and its destructor
        // restores the earlier signal handlers at every return.
        InterruptScope interrupt;
        if (!a.outputDir.empty()) {
            run->exitCode = RenderBatch(a, *run->out, err);
            return;
        }
        // Counted here because the right number depends on --output-dir; required() alone lets a
        // single name through.
        if (a.files.size() != 2) {
            err << "scrivelle: error: render wants IN OUT (the input and the output), or IN... "
                   "--output-dir DIR\n";
            run->exitCode = kExitUsage;
            return;
        }
        a.input = a.files[0];
        a.output = a.files[1];
        run->exitCode = Render(a, *run->out, err);
    });
}
