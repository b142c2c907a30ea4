// The plug-in's dialog: direction buttons, stroke length and brightness
// scales, the seed, and a live preview of the result.
#pragma once

#include "drawable.h"

// Opens GTK's display, the one GIMP runs on (else $DISPLAY's); false when
// there is none, where the dialog cannot be shown.
bool OpenDialogDisplay();

// Shows the dialog over `frames` (loaded from the drawable), starting from
// `values`. True with the chosen values in `values` when the user pressed OK.
bool RunDialog(const FxModule& module, DrawableFrames* frames, PlugInValues* values);
