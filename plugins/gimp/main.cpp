// The GIMP plug-in "plug-in-scrivelle": registers the procedure, checks its
// arguments with the module's own bounds, and renders the drawable's
// selected area through the module's entry points.
#include <cstring>
#include <string>

// The module's headers before libgimp's, whose TRUE and FALSE defer to theirs.
#include "dialog.h"
#include "drawable.h"
#include "help_text.h"
#include "host/parms/parms.h"
#include "resources/resource.h"

#include <libgimp/gimp.h>

namespace {

constexpr const char* kProcedure = "plug-in-scrivelle";
// GEGL's tile cache in the plug-in: room for a band of tiles of an RGBA
// picture some 16000 pixels wide; wider ones pass their tiles through it
// within each band.
constexpr size_t kTileCacheBytes = 4u << 20;

void Query() {
    // The argument descriptions name the directions and ranges of host/parms.
    static std::string directionText, lengthText, brightnessText;
    directionText = "Stroke direction:";
    for (const DirectionEntry& d : kDirections)
        directionText += std::string(&d == kDirections ? " " : ", ") + std::to_string(d.word) + " " + d.name;
    const ParmRange& lengths = RangeOf(kParmLength);
    lengthText = "Longest stroke, " + std::to_string(lengths.low) + " to " + std::to_string(lengths.high) + " " +
                 lengths.unit;
    const ParmRange& brightness = RangeOf(kParmBrightness);
    brightnessText = "Brightness, " + std::to_string(brightness.low) + " to " + std::to_string(brightness.high);
    static const GimpParamDef arguments[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image (unused)")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
        {GIMP_PDB_INT32, const_cast<gchar*>("direction"), const_cast<gchar*>(directionText.c_str())},
        {GIMP_PDB_INT32, const_cast<gchar*>("length"), const_cast<gchar*>(lengthText.c_str())},
        {GIMP_PDB_INT32, const_cast<gchar*>("brightness"), const_cast<gchar*>(brightnessText.c_str())},
        {GIMP_PDB_INT32, const_cast<gchar*>("seed"),
         const_cast<gchar*>("Random seed: the same seed paints the same picture")},
    };
    const std::string help = PlugInHelpText();
    gimp_install_procedure(kProcedure, "Redraw the picture as short pen strokes", help.c_str(),
                           "Scrivelle", "Scrivelle", "2026", "_Scrivelle...", "RGB*, GRAY*", GIMP_PLUGIN,
                           G_N_ELEMENTS(arguments), 0, arguments, nullptr);
    gimp_plugin_menu_register(kProcedure, "<Image>/Filters/Artistic");
}

// The progress bar follows the module's reports; the bar is moved only when
// it would move visibly, each move being a call into GIMP.
int g_progressShown = -1;

int32_t __cdecl ReportProgress(int32_t done, int32_t total, int32_t) {
    if (total <= 0) return 0;
    const int shown = static_cast<int>(static_cast<int64_t>(done) * 200 / total);
    if (shown == g_progressShown) return 0;
    g_progressShown = shown;
    // A progress that GIMP no longer takes (the user cancelled) stops the run.
    return gimp_progress_update(static_cast<double>(done) / total) ? 0 : 1;
}

GimpPDBStatusType Fail(GimpParam* values, gint* count, const std::string& message) {
    static std::string kept;
    kept = message;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = const_cast<gchar*>(kept.c_str());
    *count = 2;
    return GIMP_PDB_CALLING_ERROR;
}

// Why GIMP would not take the effect's pixels into `drawable`, as the
// message of a calling error; empty when it would. GIMP refuses the shadow
// merge into these, and the run would end having painted nothing.
std::string Unpaintable(gint32 drawable) {
    if (gimp_item_is_group(drawable))
        return "Scrivelle cannot paint a layer group: choose one of its layers";
    if (gimp_item_get_lock_content(drawable))
        return "Scrivelle cannot paint a drawable whose pixels are locked: unlock them first";
    return {};
}

GimpPDBStatusType Run(gint argumentCount, const GimpParam* arguments, GimpParam* results,
                      gint* resultCount) {
    FxModule module;
    std::string error;
    if (!BindModule(&module, &error)) return Fail(results, resultCount, error);
    const GimpRunMode mode = static_cast<GimpRunMode>(arguments[0].data.d_int32);
    const gint32 drawable = arguments[2].data.d_drawable;

    PlugInValues values = ModuleDefaults(module);
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        if (argumentCount != 7)
            return Fail(results, resultCount,
                        "plug-in-scrivelle takes run-mode, image, drawable, direction, length, "
                        "brightness and seed");
        values.direction = arguments[3].data.d_int32;
        values.length = arguments[4].data.d_int32;
        values.brightness = arguments[5].data.d_int32;
        values.seed = static_cast<uint32_t>(arguments[6].data.d_int32);
        values.randomizeSeed = 0;
    } else {
        gimp_get_data(kProcedure, &values);
    }
    error = CheckValues(values);
    if (!error.empty()) return Fail(results, resultCount, error);
    error = Unpaintable(drawable);
    if (!error.empty()) return Fail(results, resultCount, error);
    // The dialog needs a display; without one GTK would end the plug-in.
    if (mode == GIMP_RUN_INTERACTIVE && !OpenDialogDisplay())
        return Fail(results, resultCount,
                    "Scrivelle's dialog needs a display, and there is none: run plug-in-scrivelle "
                    "non-interactively");

    DrawableFrames frames;
    switch (LoadDrawableFrames(drawable, &frames)) {
    case LoadStatus::kNothingSelected: return GIMP_PDB_SUCCESS;
    case LoadStatus::kNoMemory: return Fail(results, resultCount, "No memory for the picture's frames");
    case LoadStatus::kLoaded: break;
    }
    if (mode == GIMP_RUN_INTERACTIVE) {
        if (!RunDialog(module, &frames, &values)) {
            FreeDrawableFrames(&frames);
            return GIMP_PDB_CANCEL;
        }
    } else if (mode == GIMP_RUN_WITH_LAST_VALS && values.randomizeSeed) {
        values.seed = g_random_int();
    }

    gimp_progress_init("Scrivelle");
    g_progressShown = -1;
    const EffectStatus status = RenderFrames(module, &frames, ParmsTextOf(values), ReportProgress);
    bool stored = false;
    std::string refusal;  // GIMP's reason when it refused the pixels
    if (status == EffectStatus::kDone) {
        stored = StoreDrawableFrames(frames);
        if (!stored && gimp_get_pdb_error()) refusal = gimp_get_pdb_error();
        gimp_progress_update(1.0);
        if (stored && mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
        if (stored) gimp_set_data(kProcedure, &values, sizeof values);
    }
    FreeDrawableFrames(&frames);
    if (status == EffectStatus::kStopped) return GIMP_PDB_CANCEL;
    if (status != EffectStatus::kDone) return Fail(results, resultCount, "The module refused the run");
    // A drawable GIMP refuses the pixels of, whatever the reason, fails with
    // GIMP's own message rather than succeeding with nothing painted.
    if (!stored)
        return Fail(results, resultCount,
                    "GIMP did not take the effect's pixels into the drawable" +
                        (refusal.empty() ? std::string() : ": " + refusal));
    return GIMP_PDB_SUCCESS;
}

void RunProcedure(const gchar*, gint argumentCount, const GimpParam* arguments, gint* resultCount,
                  GimpParam** results) {
    static GimpParam values[2];
    *resultCount = 1;
    *results = values;
    values[0].type = GIMP_PDB_STATUS;
    // babl's cache of conversions, shared with GIMP, makes it build lookup
    // tables of hundreds of MiB when it starts (362 MiB measured); the
    // plug-in's few conversions are cheap to find again without it.
    g_setenv("BABL_INHIBIT_CACHE", "1", FALSE);
    gegl_init(nullptr, nullptr);
    // libgimp gives the plug-in GIMP's own tile cache size (12 GiB measured):
    // the drawable's tiles and the shadow's would stay in it beside the
    // frames. The plug-in passes each tile once and needs only a band.
    g_object_set(gegl_config(), "tile-cache-size", static_cast<guint64>(kTileCacheBytes), nullptr);
    values[0].data.d_status = Run(argumentCount, arguments, values, resultCount);
}

const GimpPlugInInfo kPlugIn = {nullptr, nullptr, Query, RunProcedure};

}  // namespace

int main(int argc, char** argv) { return gimp_main(&kPlugIn, argc, argv); }
