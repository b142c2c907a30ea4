// The sample command: the project's own sample picture, written to a file.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/run.h"
#include "cli/sample_picture.h"

namespace {

struct SampleArgs {
    std::string output = "scrivelle-sample.png";
    std::string size = "320x240";
    bool gray = false;
};

int Sample(const SampleArgs& a, std::ostream& err) {
    int32_t width = 0, height = 0;
    ParseSize(a.size, &width, &height);
    if (!MakesPictureOf(width, height, err)) return kExitFailed;
    Picture picture = MakeSamplePicture(width, height);
    if (a.gray) {
        // Gray comes from a round trip: the RGB picture becomes a kFrameGray0 frame and is read
        // back from it, so the drawing code needs no gray variant. A null frame is reported as
        // lack of memory.
        FramePtr frame(FrameFromPicture(picture, kFrameGray0));
        if (!frame) {
            err << "scrivelle: error: out of memory for a " << a.size << " picture\n";
            return kExitFailed;
        }
        picture = PictureFromFrame(frame.get(), kFrameGray0, Picture{});
    }
    return SavePicture(picture, a.output, err);
}

}  // namespace

void AddSampleCommand(CLI::App* app, CommandRun* run) {
    // The options write into these fields during parsing, after this function has returned; the
    // callback's copy of the shared pointer keeps them alive until then.
    auto args = std::make_shared<SampleArgs>();
    SampleArgs& sample = *args;
    CLI::App* command =
        app->add_subcommand("sample", "write the project's own sample picture, made from shapes");
    command->add_option("output", sample.output, "the PNG to write (default scrivelle-sample.png)");
    command->add_option("--size", sample.size, "picture size (default 320x240)")->check(SizeCheck());
    command->add_flag("--gray", sample.gray, "a gray picture instead of a colour one");

    // `run` is held as a plain pointer, so it must outlive the parse; its `err` is read only when
    // the command runs.
    command->callback([args, run]() {
        InterruptScope interrupt;
        run->exitCode = Sample(*args, *run->err);
    });
}
