#include "tools/scrivelle/panel.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/picture.h"
#include "host/refhost.h"
#include "tools/scrivelle/cli.h"
#include "tools/scrivelle/file_names.h"
#include "tools/scrivelle/png_io.h"
#include "tools/scrivelle/panel_window.h"

const char kPanelHostClass[] = "ScrivellePanelHost";

void AddPanelCommand(CLI::App* app, PanelCommand* c) {
    c->command = app->add_subcommand(
        "panel", "show the module's parameter panel beside a preview of the result on IN (fit, 1:1 "
                 "or 2:1); OK renders IN into the PNG OUT and prints the parameters as render "
                 "takes them, Cancel writes nothing (Windows or Wine)");
    c->command->add_option("input", c->input, "the picture to render")->required();
    c->command->add_option("output", c->output, "the PNG to write when OK is pressed")->required();
    c->command->add_option("-p,--parms", c->parms,
                           "the parameter text the panel starts from, \"DIR LENGTH BRIGHTNESS "
                           "SEED\" (default: the module's defaults with a seed from the clock)");
}

#ifndef _WIN32

bool RunPanelCommand(const PanelCommand& c, std::ostream&, std::ostream& err, int* exitCode) {
    if (!*c.command) return false;
    err << "scrivelle: error: the panel needs Windows (or Wine): run the win32 scrivelle.exe\n";
    *exitCode = kExitFailed;
    return true;
}

#else

namespace {

struct FrameDeleter {
    void operator()(CFrame* frame) const { FrameDestroy(frame); }
};
using FramePtr = std::unique_ptr<CFrame, FrameDeleter>;

int32_t KindOf(const Picture& picture) { return picture.IsGray() ? kFrameGray0 : kFrameRgb; }

// Every run of the command, the preview's and OK's, is render's run over the
// whole picture with its default frame kind and colours.
EffectJob JobFor(const Picture& picture) {
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    EffectJob job;
    job.frameKind = KindOf(picture);
    job.active = ColorFromRgb(black);
    job.alternate = ColorFromRgb(white);
    job.right = picture.width - 1;
    job.bottom = picture.height - 1;
    return job;
}

}  // namespace

bool RunPanelCommand(const PanelCommand& c, std::ostream& out, std::ostream& err, int* exitCode) {
    if (!*c.command) return false;
    *exitCode = kExitFailed;
    std::string error;
    FxModule module;
    if (!BindModule(&module, &error)) {
        err << "scrivelle: error: " << error << "\n";
        return true;
    }
    // A text render would refuse opens no window: the panel would show
    // values it cannot hold and OK would write what render refuses.
    const bool parmsGiven = c.command->count("--parms") > 0;
    if (parmsGiven && CheckParmsText(module, c.parms, 1, err) != kExitOk) {
        *exitCode = kExitUsage;
        return true;
    }
    std::vector<uint8_t> bytes;
    Picture picture;
    if (!ReadFileBytes(c.input, &bytes, &error)) {
        err << "scrivelle: error: cannot read " << c.input << ": " << error << "\n";
        return true;
    }
    if (!DecodePicture(bytes, &picture, &error)) {
        err << "scrivelle: error: " << c.input << " is not a picture that can be read (" << error
            << ")\n";
        return true;
    }
    bytes = {};
    const EffectJob job = JobFor(picture);
    FramePtr source(FrameFromPicture(picture, job.frameKind));
    if (!source) {
        err << "scrivelle: error: out of memory for the " << picture.width << "x" << picture.height
            << " picture\n";
        return true;
    }

    const PanelHostOutcome panel = RunPanelHost(module, picture, source.get(), job,
                                                "Scrivelle - " + c.input,
                                                parmsGiven ? c.parms.c_str() : nullptr);
    if (!panel.shown) {
        err << "scrivelle: error: the module could not show its panel\n";
        return true;
    }
    if (!panel.accepted) {
        err << "scrivelle: the panel was cancelled: " << c.output << " was not written\n";
        return true;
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
        return true;
    }
    source.reset();
    std::vector<uint8_t> png;
    if (!EncodePng(PictureFromFrame(result.get(), job.frameKind, picture), &png)) {
        err << "scrivelle: error: cannot encode the picture as PNG\n";
        return true;
    }
    if (!WriteFileReplacing(c.output, png, &error)) {
        err << "scrivelle: error: cannot write " << c.output << ": " << error << "\n";
        return true;
    }
    // As render prints the parameters it used.
    out << "--parms \"" << panel.text << "\"\n";
    *exitCode = kExitOk;
    return true;
}

#endif
