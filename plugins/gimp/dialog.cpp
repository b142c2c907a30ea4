#include "dialog.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "help_text.h"
#include "host/parms/parms.h"
#include "resources/resource.h"

namespace {

#include "direction_bitmaps.inc"

constexpr int kResponseReset = 1;

// The module's bitmap `id`, or null.
const EmbeddedBitmap* BitmapById(int32_t id) {
    for (const EmbeddedBitmap& b : kEmbeddedBitmaps)
        if (b.id == id) return &b;
    return nullptr;
}

// The direction at `i`, left to right, in the order of the module's panel.
const DirectionEntry& DirectionButton(size_t i) { return *DirectionAtPlace(static_cast<int32_t>(i)); }

// The letter of each direction's name that is its mnemonic: none of the
// dialog's own (Help, Reset, Cancel, OK, length, brightness, seed, New Seed,
// Randomize).
struct DirectionMnemonic {
    int32_t id;
    char letter;
};
constexpr DirectionMnemonic kDirectionMnemonics[] = {
    {IDC_HORZ, 'z'}, {IDC_DIAG_UP, 'i'}, {IDC_VERT, 'v'}, {IDC_DIAG_DOWN, 'f'}};

// The direction's name with its mnemonic marked: "Hori_zontal".
std::string MnemonicName(const DirectionEntry& direction) {
    std::string name = direction.title;
    for (const DirectionMnemonic& m : kDirectionMnemonics) {
        if (m.id != direction.id) continue;
        for (size_t i = 0; i < name.size(); ++i)
            if (g_ascii_tolower(name[i]) == m.letter) return name.insert(i, "_");
    }
    return name;
}

// The dialog's state, one dialog a process.
struct DialogState {
    const FxModule* module;
    DrawableFrames* frames;
    PlugInValues* values;
    GtkWidget* dialog;
    GtkWidget* preview;
    GtkWidget* directionButtons[kDirectionCount];
    GtkWidget* directionLabels[kDirectionCount];
    GtkObject* length;
    GtkObject* brightness;
    // The parameter text the destination frame was last rendered with.
    std::string renderedText;
};
DialogState g_dialog;

GdkPixbuf* BitmapPixbuf(const unsigned char* bytes, size_t count) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, bytes, count, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

// Tests follow what the preview shows: with SCRIVELLE_GIMP_PREVIEW_LOG set,
// every drawing appends "X Y WIDTH HEIGHT" (drawable coordinates) and the
// parameter text to that file.
void LogPreview(gint x, gint y, gint width, gint height, const std::string& text) {
    const char* path = std::getenv("SCRIVELLE_GIMP_PREVIEW_LOG");
    if (!path || !*path) return;
    if (FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%d %d %d %d %s\n", x, y, width, height, text.c_str());
        std::fclose(log);
    }
}

// The preview shows the result at 1:1: the whole selected area is rendered
// as the run will render it (the tone analysis and the strokes depend on all
// of it) whenever the values change, and the part in view is drawn from it.
void DrawPreview(GimpPreview* preview, gpointer) {
    DialogState& d = g_dialog;
    const std::string text = ParmsTextOf(*d.values);
    if (text != d.renderedText) {
        if (RenderFrames(*d.module, d.frames, text, nullptr) != EffectStatus::kDone) return;
        d.renderedText = text;
    }
    gint x, y, width, height;
    gimp_preview_get_position(preview, &x, &y);
    gimp_preview_get_size(preview, &width, &height);
    if (width <= 0 || height <= 0) return;
    const int32_t rowStride = width * d.frames->channels;
    std::vector<uint8_t> pixels(static_cast<size_t>(rowStride) * static_cast<size_t>(height));
    RenderedArea(*d.frames, x, y, width, height, pixels.data(), rowStride);
    gimp_preview_draw_buffer(preview, pixels.data(), rowStride);
    LogPreview(x, y, width, height, text);
}

void Changed() { gimp_preview_invalidate(GIMP_PREVIEW(g_dialog.preview)); }

void DirectionToggled(GtkToggleButton* button, gpointer id) {
    if (!gtk_toggle_button_get_active(button)) return;
    g_dialog.values->direction = DirectionById(GPOINTER_TO_INT(id))->word;
    Changed();
}

void ScaleChanged(GtkAdjustment* adjustment, gpointer field) {
    *static_cast<int32_t*>(field) = static_cast<int32_t>(RINT(gtk_adjustment_get_value(adjustment)));
    Changed();
}

void SeedChanged(GtkAdjustment*, gpointer) { Changed(); }

// The dialog's values shown in its widgets; every setter reaches the
// handlers above, which keep the values and the preview up to date.
void ShowValues(const PlugInValues& values) {
    DialogState& d = g_dialog;
    for (size_t i = 0; i < kDirectionCount; ++i)
        if (DirectionButton(i).word == values.direction)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d.directionButtons[i]), TRUE);
    gtk_adjustment_set_value(GTK_ADJUSTMENT(d.length), values.length);
    gtk_adjustment_set_value(GTK_ADJUSTMENT(d.brightness), values.brightness);
}

// Help: the module's own help box, its caption and its text as GTK wraps
// it (PlugInHelpText).
void ShowHelp(const gchar*, gpointer) {
    char caption[1024];
    LoadStringA(nullptr, IDS_TITLE_CAPTION, caption, sizeof caption);
    const std::string text = PlugInHelpText();
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(g_dialog.dialog), GTK_DIALOG_MODAL,
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), caption);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

// The directions as GIMP's own filters show a choice: radio buttons whose
// round mark shows the chosen one, each with the module's picture of its
// direction and its name, two to a row.
GtkWidget* DirectionFrame() {
    DialogState& d = g_dialog;
    GtkWidget* frame = gimp_frame_new("Direction");
    GtkWidget* table = gtk_table_new(2, 2, TRUE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 12);
    gtk_table_set_row_spacings(GTK_TABLE(table), 2);
    gtk_container_add(GTK_CONTAINER(frame), table);
    GSList* group = nullptr;
    for (size_t i = 0; i < kDirectionCount; ++i) {
        const DirectionEntry& direction = DirectionButton(i);
        GtkWidget* button = gtk_radio_button_new(group);
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(button));
        GtkWidget* content = gtk_hbox_new(FALSE, 6);
        const EmbeddedBitmap* bitmap = BitmapById(direction.bitmap);
        if (GdkPixbuf* pixbuf = bitmap ? BitmapPixbuf(bitmap->bytes, bitmap->count) : nullptr) {
            gtk_box_pack_start(GTK_BOX(content), gtk_image_new_from_pixbuf(pixbuf), FALSE, FALSE, 0);
            g_object_unref(pixbuf);
        }
        GtkWidget* label = gtk_label_new_with_mnemonic(MnemonicName(direction).c_str());
        gtk_label_set_mnemonic_widget(GTK_LABEL(label), button);
        gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(button), content);
        gimp_help_set_help_data(button, direction.caption, nullptr);
        const guint column = static_cast<guint>(i % 2), row = static_cast<guint>(i / 2);
        gtk_table_attach(GTK_TABLE(table), button, column, column + 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
        d.directionButtons[i] = button;
        d.directionLabels[i] = label;
    }
    return frame;
}

// A radio button's label takes the button's state, and GIMP's theme greys
// the text of a chosen one as if it could not be chosen: the chosen
// direction's name keeps the colour of the others.
void KeepDirectionNamesAlike() {
    for (GtkWidget* label : g_dialog.directionLabels) {
        gtk_widget_ensure_style(label);
        const GdkColor normal = gtk_widget_get_style(label)->fg[GTK_STATE_NORMAL];
        gtk_widget_modify_fg(label, GTK_STATE_ACTIVE, &normal);
    }
}

// GIMP's preview keeps its area (and its scroll bars) in a frame of the
// area's own proportions at the left: given more room, it stays as it was. Its frame is given the
// proportions of the room instead, so that the area fills it.
void FillPreviewRoom(GtkWidget* frame, GtkAllocation* room, gpointer) {
    if (room->width <= 1 || room->height <= 1) return;
    const gfloat ratio = static_cast<gfloat>(room->width) / static_cast<gfloat>(room->height);
    gfloat xalign, yalign, current;
    gboolean obeyChild;
    g_object_get(frame, "xalign", &xalign, "yalign", &yalign, "ratio", &current, "obey-child", &obeyChild,
                 nullptr);
    if (!obeyChild && std::abs(current - ratio) < 0.001f) return;
    gtk_aspect_frame_set(GTK_ASPECT_FRAME(frame), 0.5f, 0.5f, ratio, FALSE);
}

void LetPreviewFillItsRoom(GtkWidget* preview) {
    GtkWidget* frame = gimp_preview_get_area(GIMP_PREVIEW(preview));
    while (frame && frame != preview && !GTK_IS_ASPECT_FRAME(frame)) frame = gtk_widget_get_parent(frame);
    if (frame && GTK_IS_ASPECT_FRAME(frame))
        g_signal_connect(frame, "size-allocate", G_CALLBACK(FillPreviewRoom), nullptr);
}

}  // namespace

bool OpenDialogDisplay() {
    // As gimp_ui_init starts GTK, but asking rather than ending the program
    // when there is no display; gimp_ui_init then finds GTK started.
    std::string program = "scrivelle", option = "--display", display;
    std::vector<char*> arguments = {&program[0]};
    if (const gchar* name = gimp_display_name()) {
        display = name;
        arguments.push_back(&option[0]);
        arguments.push_back(&display[0]);
    }
    arguments.push_back(nullptr);
    int count = static_cast<int>(arguments.size()) - 1;
    char** argv = arguments.data();
    return gtk_init_check(&count, &argv);
}

bool RunDialog(const FxModule& module, DrawableFrames* frames, PlugInValues* values) {
    gimp_ui_init("scrivelle", FALSE);
    DialogState& d = g_dialog;
    d.module = &module;
    d.frames = frames;
    d.values = values;
    d.renderedText.clear();
    // Reset's mnemonic is E: R is the seed widget's Randomize.
    d.dialog = gimp_dialog_new("Scrivelle", "scrivelle", nullptr, GtkDialogFlags(0), ShowHelp,
                               "plug-in-scrivelle", "R_eset", kResponseReset, "_Cancel",
                               GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_alternative_button_order(GTK_DIALOG(d.dialog), kResponseReset, GTK_RESPONSE_OK,
                                            GTK_RESPONSE_CANCEL, -1);
    gimp_window_set_transient(GTK_WINDOW(d.dialog));

    GtkWidget* box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d.dialog))), box, TRUE, TRUE, 0);

    d.preview = gimp_drawable_preview_new_from_drawable_id(frames->drawable);
    LetPreviewFillItsRoom(d.preview);
    gtk_box_pack_start(GTK_BOX(box), d.preview, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), DirectionFrame(), FALSE, FALSE, 0);
    KeepDirectionNamesAlike();

    // The length slider spans the panel's range, its entry every length
    // the module accepts; the brightness has the panel's range.
    GtkWidget* table = gtk_table_new(2, 3, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_table_set_row_spacings(GTK_TABLE(table), 6);
    gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
    const ParmRange& lengths = RangeOf(kParmLength);
    const ParmRange& brightness = RangeOf(kParmBrightness);
    d.length = gimp_scale_entry_new(GTK_TABLE(table), 0, 0, "Stroke _length:", 200, 6, values->length,
                                    lengths.sliderLow, lengths.sliderHigh, 1, 2, 0, FALSE, lengths.low,
                                    lengths.high, "Longest stroke, in pixels", nullptr);
    d.brightness = gimp_scale_entry_new(GTK_TABLE(table), 0, 1, "_Brightness:", 200, 6, values->brightness,
                                        brightness.sliderLow, brightness.sliderHigh, 1, 10, 0, TRUE, 0, 0,
                                        nullptr, nullptr);
    GtkWidget* seedRow = gtk_hbox_new(FALSE, 6);
    GtkWidget* seedLabel = gtk_label_new_with_mnemonic("Random _seed:");
    gtk_box_pack_start(GTK_BOX(seedRow), seedLabel, FALSE, FALSE, 0);
    GtkWidget* seed = gimp_random_seed_new(&values->seed, &values->randomizeSeed);
    gtk_label_set_mnemonic_widget(GTK_LABEL(seedLabel), GTK_WIDGET(GIMP_RANDOM_SEED_SPINBUTTON(seed)));
    gtk_box_pack_start(GTK_BOX(seedRow), seed, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), seedRow, FALSE, FALSE, 0);

    ShowValues(*values);
    for (size_t i = 0; i < kDirectionCount; ++i)
        g_signal_connect(d.directionButtons[i], "toggled", G_CALLBACK(DirectionToggled),
                         GINT_TO_POINTER(DirectionButton(i).id));
    g_signal_connect(d.length, "value-changed", G_CALLBACK(ScaleChanged), &values->length);
    g_signal_connect(d.brightness, "value-changed", G_CALLBACK(ScaleChanged), &values->brightness);
    g_signal_connect(GIMP_RANDOM_SEED_SPINBUTTON_ADJ(seed), "value-changed", G_CALLBACK(SeedChanged),
                     nullptr);
    g_signal_connect(d.preview, "invalidated", G_CALLBACK(DrawPreview), nullptr);

    gtk_widget_show_all(d.dialog);
    bool ok = false;
    for (;;) {
        const gint response = gimp_dialog_run(GIMP_DIALOG(d.dialog));
        if (response == kResponseReset) {
            PlugInValues defaults = ModuleDefaults(module);
            defaults.seed = values->seed;  // Reset keeps the seed; the seed widget draws new ones
            ShowValues(defaults);
            continue;
        }
        ok = response == GTK_RESPONSE_OK;
        break;
    }
    gtk_widget_destroy(d.dialog);
    return ok;
}
