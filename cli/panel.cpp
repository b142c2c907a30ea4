#include "cli/panel.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/frame_pictures.h"
#include "host/refhost.h"
#include "pictures/file_names.h"
#include "pictures/pictures.h"
#include "cli/exit_codes.h"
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
                 "or 2:1); OK renders IN into the PNG OUT and prints the parameters as render "
                 "takes them, Cancel writes nothing (Windows or Wine)");
    command->add_option("input", args->input, "the picture to render")->required();
    command->add_option("output", args->output, "the PNG to write when OK is pressed")->required();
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
// whole picture with its default frame kind and colours.
EffectJob JobFor(const Picture& picture) {
    const EffectOptions defaults;
    FXColor active, alternate;
    ColorsOf(defaults, &active, &alternate);
    return MakeJob(KindFor(defaults, picture), Rect{0, 0, picture.width - 1, picture.height - 1}, nullptr,
                   1, active, alternate);
}

int RunPanel(const PanelArgs& c, std::ostream& out, std::ostream& err) {
    FxModule module;
    if (!BindOrComplain(&module, err)) return kExitFailed;
    // A text render would refuse opens no window: the panel would show
    // values it cannot hold and OK would write what render refuses.
    const bool parmsGiven = c.parmsGiven;
    if (parmsGiven && CheckParmsText(module, c.parms, 1, err) != kExitOk) return kExitUsage;
    Picture picture;
    IoError failure;
    if (!DecodePictureFile(c.input, DecodeOptions(), CollectingSink(&picture), &failure))
        return ReadFailure(c.input, failure, err);
    const EffectJob job = JobFor(picture);
    FramePtr source(FrameFromPicture(picture, job.frameKind));
    if (!source) {
        err << "scrivelle: error: out of memory for the " << picture.width << "x" << picture.height
            << " picture\n";
        return kExitFailed;
    }

    const PanelHostOutcome panel = RunPanelHost(module, picture, source.get(), job,
                                                "Scrivelle - " + c.input,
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
    // accepted; else the picture is rendered again.
    std::shared_ptr<CFrame> result;
    if (panel.render && panel.render->frame && panel.render->text == panel.text) {
        result = panel.render->frame;
    } else if (!panel.text.empty()) {
        result.reset(CopyFrame(source.get()), FrameDestroy);
        EffectJob run = job;
        run.parmsText = panel.text.c_str();
        if (result && RunEffect(module, run, source.get(), result.get()).status != EffectStatus::kDone)
            result.reset();
    }
    if (!result) {
        err << "scrivelle: error: the module refused the parameters \"" << panel.text << "\"\n";
        return kExitFailed;
    }
    source.reset();
    std::vector<uint8_t> png;
    if (!EncodePng(PictureFromFrame(result.get(), job.frameKind, picture), &png)) {
        err << "scrivelle: error: cannot encode the picture as PNG\n";
        return kExitFailed;
    }
    std::string error;
    if (!WriteFileReplacing(c.output, png, &error)) {
        err << "scrivelle: error: cannot write " << ShortenedPath(c.output) << ": " << error << "\n";
        return kExitFailed;
    }
    // As render prints the parameters it used.
    out << ReplayArguments(panel.text, 1) << "\n";
    return kExitOk;
}

#endif

}  // namespace
