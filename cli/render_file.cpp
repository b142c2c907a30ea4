#include "cli/render_file.h"

#include "cli/exit_codes.h"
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
    ParmValues p;
    if (!ReadParmsText(ModuleReadsParms(module, RunText(a.effect, parms), parms.scale).c_str(), 1, &p))
        return -1;
    const int32_t lag = InPlaceLag(p.direction);
    // A lag of 1 or more moves the pixels outside the rectangle: only a run
    // over the whole picture leaves none.
    return lag > 0 && !a.rect.empty() ? -1 : lag;
}

namespace {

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
        if (HoldMemory(job, bytes) == Hold::kHeld) {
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

}  // namespace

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

