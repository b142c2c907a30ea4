#include "cli/panel.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/refhost.h"
#include "pictures/file_names.h"
#include "pictures/pictures.h"
#include "cli/exit_codes.h"
#include "cli/frame_io.h"
#include "cli/parm_text.h"
#include "cli/run.h"
#ifdef _WIN32
#include "cli/panel_window.h"
#endif

namespace {

struct PanelArgs {
    std::string input, output;
    std::string parms;  // the text the panel starts from
    bool parmsGiven = false;
};

int RunPanel(const PanelArgs& c, std::ostream& out, std::ostream& err);

}  // namespace

void AddPanelCommand(CLI::App* app, CommandRun* run) {
    auto args = std::make_shared<PanelArgs>();
    CLI::App* command = app->add_subcommand(
        "panel", "show the module's parameter panel beside a preview of the result on IN (fit, 1:1 "
                 "or 2:1); OK renders IN into OUT, in the format its name ends in, and prints the "
                 "parameters as render takes them, Cancel writes nothing (Windows or Wine)");
    command->add_option("input", args->input, "the picture to render")->required();
    command->add_option("output", args->output, "the picture to write when OK is pressed, as render writes it")
        ->required();
    CLI::Option* parms = command->add_option(
        "-p,--parms", args->parms,
        "the parameter text the panel starts from, \"" + std::string(kParmsTextForm) +
            "\" (default: the module's defaults with a seed from the clock)");
    command->callback([args, run, parms]() {
        args->parmsGiven = parms->count() > 0;
        run->exitCode = RunPanel(*args, *run->out, *run->err);
    });
}

namespace {

#ifndef _WIN32

int RunPanel(const PanelArgs&, std::ostream&, std::ostream& err) {
    err << "scrivelle: error: the panel needs Windows (or Wine): run the win32 scrivelle.exe\n";
    return kExitFailed;
}

#else

// Every run of the command, the preview's and OK's, is render's run over the
// whole picture with its default colours.
EffectJob JobFor(const FramePicture& picture) {
    const EffectOptions defaults;
    FXColor active, alternate;
    ColorsOf(defaults, &active, &alternate);
    return MakeJob(picture.kind, Rect{0, 0, picture.info.width - 1, picture.info.height - 1}, nullptr, 1,
                   active, alternate);
}

// The folder part of a file name as written, separator left out; empty for
// a name in the current folder.
std::string FolderOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\:");
    if (cut == std::string::npos) return {};
    // "C:x.png" lies in drive C's current folder, "/x.png" in the root.
    return path.substr(0, path[cut] == ':' || cut == 0 ? cut + 1 : cut);
}

// What would keep OK from writing the output, said before the window opens
// rather than after OK: a format render does not write (with render's
// message and exit code), a folder that is not there, a folder by that
// name. The exit code; kExitOk when the name will do.
int CheckOutputPath(const std::string& output, std::ostream& err) {
    if (!CheckOutputFormat(output, err)) return kExitUsage;
    if (output == "-") return kExitOk;
    const std::string folder = FolderOf(output);
    if (!folder.empty() && !IsFolder(folder)) {
        err << "scrivelle: error: cannot write " << ShortenedPath(output) << ": the folder "
            << ShortenedPath(folder) << " does not exist or is not a folder\n";
        return kExitFailed;
    }
    if (IsFolder(output)) {
        err << "scrivelle: error: cannot write " << ShortenedPath(output) << ": it is a folder\n";
        return kExitFailed;
    }
    return kExitOk;
}

// Reads the picture as render reads it, into a frame of its own kind with
// its alpha kept beside it. Render's destination would share the frame's
// memory here (in place, at no lag), and goes once the picture is read:
// every run of the panel renders into a copy of its own.
int ReadPicture(const std::string& input, FramePicture* picture, std::ostream& err) {
    PictureReading reading;
    IoError failure;
    if (!BeginReadingIntoFrame(input, DecodeOptions(), -1, 0, nullptr, picture, &reading, &failure) ||
        !EndReadingIntoFrame(picture, &reading, &failure))
        return ReadFailure(input, failure, err);
    picture->destination.reset();
    return kExitOk;
}

int RunPanel(const PanelArgs& c, std::ostream& out, std::ostream& err) {
    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    // A text render would refuse opens no window: the panel would show
    // values it cannot hold and OK would write what render refuses.
    const bool parmsGiven = c.parmsGiven;
    if (parmsGiven && CheckParmsText(module, c.parms, 1, err) != kExitOk) return kExitUsage;
    if (const int code = CheckOutputPath(c.output, err)) return code;
    FramePicture picture;
    if (const int code = ReadPicture(c.input, &picture, err)) return code;
    const EffectJob job = JobFor(picture);

    PanelHostOutcome panel = RunPanelHost(module, picture.frame.get(), job, "Scrivelle - " + c.input,
                                          parmsGiven ? c.parms.c_str() : nullptr);
    if (!panel.shown) {
        err << "scrivelle: error: the module could not show its panel\n";
        return kExitFailed;
    }
    if (!panel.accepted) {
        err << "scrivelle: the panel was cancelled: " << ShortenedPath(c.output) << " was not written\n";
        return kExitFailed;
    }
    // The preview's render is the result when it was made with the text
    // accepted; else the picture is rendered again, once the preview's
    // frame has made room for it.
    std::shared_ptr<CFrame> result;
    if (panel.render && panel.render->frame && panel.render->text == panel.text) result = panel.render->frame;
    panel.render.reset();
    if (!result && !panel.text.empty()) {
        result.reset(CopyFrame(picture.frame.get()), FrameDestroy);
        if (!result) {
            err << "scrivelle: error: out of memory for the " << picture.info.width << "x"
                << picture.info.height << " picture's render\n";
            return kExitFailed;
        }
        EffectJob run = job;
        run.parmsText = panel.text.c_str();
        if (RunEffect(module, run, picture.frame.get(), result.get()).status != EffectStatus::kDone)
            result.reset();
    }
    if (!result) {
        err << "scrivelle: error: the module refused the parameters \"" << panel.text << "\"\n";
        return kExitFailed;
    }
    picture.frame.reset();  // the source is done with: less to hold while encoding
    // Written as render writes it: the format the name asks for, the
    // picture's alpha kept, the rows encoded straight from the frame.
    const FrameRows rows{result.get(), &picture};
    if (const int code = SaveRows(RowSourceOfFrame(&rows), c.output, -1, err)) return code;
    // As render prints the parameters it used; with the picture on standard
    // output, beside the messages.
    (c.output == "-" ? err : out) << ReplayArguments(panel.text, 1) << "\n";
    return kExitOk;
}

#endif

}  // namespace
