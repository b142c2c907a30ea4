// What the commands that run the effect share: the effect job, one run with
// its progress and messages, binding the module, reading and saving
// pictures with their messages.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/frame/kvxframe.h"
#include "host/frame_pictures.h"
#include "host/refhost.h"
#include "pictures/pictures.h"
#include "cli/options.h"
#include "cli/parm_text.h"

// The effect job over `rect` of a frame of `kind`; `parmsText` (null: the
// module's defaults) must outlive it.
EffectJob MakeJob(int32_t kind, const Rect& rect, const char* parmsText, int32_t scale, FXColor active,
                  FXColor alternate);
// The job of the options over `rect`; `parms` holds the text it points at.
EffectJob JobFor(const EffectOptions& o, int32_t kind, const Rect& rect, const RunParms& parms);

// The exit code of an effect run's result, with its message.
int OutcomeOf(const EffectResult& result, const EffectOptions& o, const EffectJob& job,
              const std::string& output, std::ostream& err);
// Runs the job; an interrupt makes it stopped, whatever the module says.
EffectResult RunWatched(const FxModule& module, const EffectJob& job, CFrame* source, CFrame* destination);
// Runs the job with the progress bar under `label`, and says how it went.
RunOutcome RunOne(const FxModule& module, const EffectOptions& o, EffectJob job, CFrame* source,
                  CFrame* destination, const std::string& label, const std::string& output,
                  std::ostream& err);

bool BindOrComplain(FxModule* module, std::ostream& err);

// Writes the picture of `source` to `path`, in the format its extension
// names (PNG for "-", standard output), on at most `threads` threads (0: as
// many as help); returns the exit code.
int SaveRows(const RowSource& source, const std::string& path, int32_t quality, std::ostream& err,
             int32_t threads = 0);
int SavePicture(const Picture& picture, const std::string& path, std::ostream& err);
// Whether `path` names a format this build writes; says which ones if not.
bool CheckOutputFormat(const std::string& path, std::ostream& err);
// ".png, .jpg or .bmp": the extensions joined, `last` before the last one.
std::string ExtensionList(const std::vector<std::string>& extensions, const char* last);

// Says why `input` could not be read; the exit code.
int ReadFailure(const std::string& input, const IoError& failure, std::ostream& err);

// Whether the program makes a picture of width x height: no more pixels
// than it reads, so that a mistyped size fails at once rather than after
// filling the memory.
bool MakesPictureOf(int64_t width, int64_t height, std::ostream& err);
