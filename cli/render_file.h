// The render path that the render command and its batch share: the
// command's arguments, where a run's destination lies, and one picture file
// rendered into another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/job_plan.h"
#include "cli/run.h"

struct RenderArgs {
    std::vector<std::string> files;  // IN OUT, or IN... with --output-dir
    std::string input, output, rect;
    std::string outputDir;
    std::string outputName = "{name}.png";
    int32_t jobs = 0;  // 0: one a core
    uint64_t maxMemory = 0;  // the batch's memory budget in bytes; 0: a share of the machine's
    uint64_t maxPixels = kDefaultMaxPixels;
    int32_t quality = -1;
    EffectOptions effect;
};

// Where the run's destination lies, as BeginReadingIntoFrame takes it: -1, a
// copy, or a lag of 0 or more in the picture frame's own memory.
int32_t DestinationLag(const FxModule& module, const RunParms& parms, const RenderArgs& a);

// Renders `input` into `output`: reads it into frames, runs the effect with
// `progress` as it is read, and saves the picture. Returns the exit code,
// with the module's texts of a finished run in `run`. `resources`, when given: the
// memory and threads of the batch job it runs in (see job_plan.h); its
// `threadRefused` tells a failure to start the reading thread.
int RenderFile(const RenderArgs& a, const FxModule& module, const RunParms& parms, int32_t inPlaceLag,
               const std::string& input, const std::string& output, FXProgressProc progress,
               RunOutcome* run, std::ostream& err, JobResources* resources = nullptr);
