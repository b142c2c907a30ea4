// The render command: one picture file into another, or (with --output-dir)
// many, see batch.cpp; both render each file with RenderFile.
#include "cli/render.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "cli/cli.h"
#include "cli/frame_io.h"
#include "cli/job_plan.h"
#include "cli/progress.h"

// Where the run's destination lies, as BeginReadingIntoFrame takes it: in
// the picture frame's own memory (a lag of 0 or more) where the module's walk
// allows it, for the rectangle the run will have; else -1, a copy. In place,
// a picture takes one frame of memory rather than two, and the walks that
// cross the rows meet half as many cache lines. The direction is the one the
// module reads from the run's parameter text, or takes as its default
// without one.
int32_t DestinationLag(const FxModule& module, const RunParms& parms, const RenderArgs& a) {
    PixelParms p;
    if (!ReadPixelText(ModuleReadsParms(module, RunText(a.effect, parms), parms.scale), &p)) return -1;
    const int32_t lag = InPlaceLag(p.word0 + kDirectionRising);
    // A lag of 1 or more moves the pixels outside the rectangle: only a run
    // over the whole picture leaves none.
    return lag > 0 && !a.rect.empty() ? -1 : lag;
}

// Starts reading `input` and checks the rectangle. Returns the exit code;
// kExitOk with both frames there, the picture's and the destination (a copy,
// or in place at `inPlaceLag`, see DestinationLag), their rows still being
// read (FinishReading ends that).
int PrepareFrames(const RenderArgs& a, const std::string& input, int32_t inPlaceLag, JobResources* job,
                  FramePicture* picture, PictureReading* reading, Rect* rect, std::ostream& err) {
    DecodeOptions decode;
    decode.maxPixels = a.maxPixels;
    IoError failure;
    bool begun = BeginReadingIntoFrame(input, decode, RequestedKind(a.effect), inPlaceLag, job, picture, reading,
                                       &failure);
    if (!begun && job && job->retry > 0) {
        // The reading gave up for want of room, holding memory it could not
        // wait with: once all the picture needs is held, it is read again.
        const uint64_t bytes = job->retry;
        job->retry = 0;
        const Hold held = HoldMemory(job, bytes);
        if (held == Hold::kHeld) {
            job->ahead = bytes;
            reading->begun = reading->ended = reading->ok = false;
            reading->error = IoError();
            begun = BeginReadingIntoFrame(input, decode, RequestedKind(a.effect), inPlaceLag, job, picture,
                                          reading, &failure);
        }
        job->ahead = 0;
    }
    if (!begun) {
        if (job) job->threadRefused = !reading->threadError.empty();
        // Stopped meanwhile: what the reading met is of no account.
        if (g_interrupted) return InterruptExitCode();
        return ReadFailure(input, failure, err);
    }
    const int32_t width = picture->info.width, height = picture->info.height;
    *rect = Rect{0, 0, width - 1, height - 1};
    if (!a.rect.empty()) {
        const std::vector<std::string> parts = Split(a.rect, ',');
        if (parts.size() != 4 || !ParseInt(parts[0], &rect->left) || !ParseInt(parts[1], &rect->top) ||
            !ParseInt(parts[2], &rect->right) || !ParseInt(parts[3], &rect->bottom)) {
            err << "scrivelle: error: --rect wants LEFT,TOP,RIGHT,BOTTOM, got " << Quote(a.rect) << "\n";
            return kExitUsage;
        }
        if (rect->left < 0 || rect->top < 0 || rect->right >= width || rect->bottom >= height ||
            rect->left > rect->right || rect->top > rect->bottom) {
            err << "scrivelle: error: the rectangle " << Quote(a.rect) << " is empty or lies outside the "
                << width << "x" << height << " picture (0,0," << width - 1 << "," << height - 1
                << ")\n";
            return kExitFailed;
        }
    }
    return kExitOk;
}

// Waits for the picture to be read whole; the exit code, kExitOk when it was.
int FinishReading(const std::string& input, FramePicture* picture, PictureReading* reading,
                  std::ostream& err) {
    IoError failure;
    if (EndReadingIntoFrame(picture, reading, &failure)) return kExitOk;
    return ReadFailure(input, failure, err);
}

int RenderFile(const RenderArgs& a, const FxModule& module, const RunParms& parms, int32_t inPlaceLag,
               const std::string& input, const std::string& output, FXProgressProc progress,
               RunOutcome* run, std::ostream& err, JobResources* resources) {
    FramePicture picture;
    PictureReading reading;  // ends before the frames go
    Rect rect{};
    if (resources) resources->output = OutputFormatOf(output);
    int code = PrepareFrames(a, input, inPlaceLag, resources, &picture, &reading, &rect, err);
    if (g_interrupted) return Interrupted(output, err);
    if (code != kExitOk) return code;

    EffectJob job = JobFor(a.effect, picture.kind, rect, parms);
    job.progress = progress;
    // The destination starts as a copy of the source, made as it is read, or
    // shares its memory.
    CFrame* destination = picture.destination.get();
    const EffectResult result = RunWatched(module, job, picture.frame.get(), destination);
    run->parmsText = result.parmsText;
    run->pixelParmsText = result.pixelParmsText;
    // A picture that could not be read whole fails as such, whatever the run
    // made of it.
    code = FinishReading(input, &picture, &reading, err);
    if (code != kExitOk) return code;
    code = OutcomeOf(result, a.effect, job, output, err);
    if (code != kExitOk) return code;
    picture.frame.reset();  // the source is done with: less to hold while encoding

    const FrameRows rows{destination, &picture};
    return SaveRows(RowSourceOfFrame(&rows), output, a.quality, err, resources ? resources->threads : 0);
}

namespace {

// Bounds of the options' values, far above any use: a mistyped value is
// refused rather than taken.
constexpr int64_t kMaxJobs = 1024;
constexpr int64_t kMaxMaxPixels = int64_t{1} << 40;

int Render(const RenderArgs& a, std::ostream& out, std::ostream& err) {
    const EffectOptions& o = a.effect;
    if (!CheckOutputFormat(a.output, err)) return kExitUsage;
    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    if (const int refused = CheckParms(module, o, err)) return refused;
    const RunParms parms = ParmsFor(module, o);

    g_progress.bar = ShowProgressBar(o.quiet, err);
    StartProgress("rendering", o.raiseAt);
    RunOutcome run;
    const int code =
        RenderFile(a, module, parms, DestinationLag(module, parms, a), a.input, a.output, OnProgress, &run, err);
    if (code != kExitOk) return code;
    // With the picture on standard output, the parameters go with the messages.
    (a.output == "-" ? err : out) << ReplayFor(module, run, parms.scale) << "\n";
    return kExitOk;
}

}  // namespace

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
    command->add_option("-j,--jobs", render.jobs,
                        "pictures rendered at once, at most one a core (default: one a core); the "
                        "cores left over go to each picture's own threads")
        ->check(WholeNumber(1, kMaxJobs));
    command->add_option_function<std::string>(
        "--max-memory",
        [&render](const std::string& text) {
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
    command->add_option("-r,--rect", render.rect,
                          "LEFT,TOP,RIGHT,BOTTOM: the rectangle to render, inclusive, inside the "
                          "picture (default the whole picture)");
    AddEffectOptions(command, &render.effect, true);

    command->callback([args, run]() {
        RenderArgs& a = *args;
        std::ostream& err = *run->err;
        InterruptScope interrupt;
        if (!a.outputDir.empty()) {
            run->exitCode = RenderBatch(a, *run->out, err);
            return;
        }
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
