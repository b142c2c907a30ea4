#include "cli/run.h"

#include "cli/exit_codes.h"
#include "cli/progress.h"

EffectJob MakeJob(int32_t kind, const Rect& rect, const char* parmsText, int32_t scale, FXColor active,
                  FXColor alternate) {
    EffectJob job;
    job.frameKind = kind;
    job.unitsScale = scale;
    job.active = active;
    job.alternate = alternate;
    job.left = rect.left;
    job.top = rect.top;
    job.right = rect.right;
    job.bottom = rect.bottom;
    job.parmsText = parmsText;
    return job;
}

// The effect job of the options over `rect`; `parms` holds the parameter
// text it points at.
EffectJob JobFor(const EffectOptions& o, int32_t kind, const Rect& rect, const RunParms& parms) {
    FXColor active, alternate;
    ColorsOf(o, &active, &alternate);
    return MakeJob(kind, rect, RunText(o, parms), parms.scale, active, alternate);
}

// The exit code of an effect run's result, with its message.
int OutcomeOf(const EffectResult& result, const EffectOptions& o, const EffectJob& job,
              const std::string& output, std::ostream& err) {
    switch (result.status) {
    case EffectStatus::kDone: return kExitOk;
    case EffectStatus::kStopped: return Interrupted(output, err);
    case EffectStatus::kRefusedParms:
        SayLengthRefused(LengthAsGiven(o, job.parmsText), o.scale, err);
        return kExitFailed;
    case EffectStatus::kBeginFailed:
        err << "scrivelle: error: the module could not start the run (out of memory)\n";
        return kExitFailed;
    }
    return kExitFailed;
}

EffectResult RunWatched(const FxModule& module, const EffectJob& job, CFrame* source, CFrame* destination) {
    EffectResult result = RunEffect(module, job, source, destination);
    ClearBar();
    if (g_interrupted) result.status = EffectStatus::kStopped;
    return result;
}

RunOutcome RunOne(const FxModule& module, const EffectOptions& o, EffectJob job, CFrame* source,
                  CFrame* destination, const std::string& label, const std::string& output,
                  std::ostream& err) {
    StartProgress(label, o.interruptAt);
    job.progress = OnProgress;
    const EffectResult result = RunWatched(module, job, source, destination);
    RunOutcome outcome;
    outcome.parmsText = result.parmsText;
    outcome.pixelParmsText = result.pixelParmsText;
    outcome.exitCode = OutcomeOf(result, o, job, output, err);
    return outcome;
}

bool BindOrComplain(FxModule* module, std::ostream& err) {
    std::string error;
    if (BindModule(module, &error)) return true;
    err << "scrivelle: error: " << error << "\n";
    return false;
}

// Writes the picture of `source` to `path`, in the format its extension
// names (PNG for "-", standard output); returns the exit code.
int SaveRows(const RowSource& source, const std::string& path, int32_t quality, std::ostream& err,
             int32_t threads) {
    EncodeOptions options;
    options.threads = threads;
    options.format = OutputFormatOf(path);
    options.quality = quality;
    std::vector<uint8_t> bytes;
    IoError failure;
    if (!EncodePicture(source, options, &bytes, &failure)) {
        err << "scrivelle: error: cannot encode the picture as " << FormatName(options.format) << ": "
            << failure.message << "\n";
        return kExitFailed;
    }
    if (g_interrupted) return Interrupted(path, err);
    std::string error;
    if (!WriteFileReplacing(path, bytes, &error, NotInterrupted)) {
        if (g_interrupted) return Interrupted(path, err);
        err << "scrivelle: error: cannot write " << ShortenedPath(path) << ": " << error << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

int SavePicture(const Picture& picture, const std::string& path, std::ostream& err) {
    return SaveRows(RowSourceOf(picture), path, -1, err);
}

// Whether `path` names a format this build writes; says which ones if not.
bool CheckOutputFormat(const std::string& path, std::ostream& err) {
    if (CanWriteFormat(OutputFormatOf(path))) return true;
    err << "scrivelle: error: cannot tell which picture format to write to '" << ShortenedPath(path)
        << "': its name must end in " << ExtensionList(WrittenExtensions(true), " or ") << "\n";
    return false;
}

std::string ExtensionList(const std::vector<std::string>& extensions, const char* last) {
    std::string list;
    for (size_t i = 0; i < extensions.size(); ++i) {
        if (i > 0) list += i + 1 == extensions.size() ? last : ", ";
        list += extensions[i];
    }
    return list;
}

// Says why `input` could not be read. A reader's message may quote bytes of
// the file (a chunk's name, a comment), so it is escaped as names are.
int ReadFailure(const std::string& input, const IoError& failure, std::ostream& err) {
    const std::string why = Escaped(failure.message);
    switch (failure.failure) {
    case IoFailure::kUnreadable:
        err << "scrivelle: error: cannot read " << ShortenedPath(input) << ": " << why << "\n";
        break;
    case IoFailure::kNoMemory:
        err << "scrivelle: error: out of memory reading " << ShortenedPath(input) << " (" << why << ")\n";
        break;
    default:
        err << "scrivelle: error: " << ShortenedPath(input) << " is not a picture that can be read ("
            << why << ")\n";
        break;
    }
    return kExitFailed;
}

// Whether the program makes a picture of width x height: no more pixels
// than it reads, so that a mistyped size fails at once rather than after
// filling the memory.
bool MakesPictureOf(int64_t width, int64_t height, std::ostream& err) {
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kDefaultMaxPixels &&
        width <= INT32_MAX)
        return true;
    err << "scrivelle: error: out of memory: a " << width << "x" << height
        << " picture is more than the limit of " << kDefaultMaxPixels << " pixels\n";
    return false;
}

