/* Resource and control ids of the module. Read by the resource compiler and by
   C++ alike, so it holds only #defines. */
#ifndef SCRIVELLE_RESOURCE_H
#define SCRIVELLE_RESOURCE_H

/* Stroke directions: the PenParms value, the panel button's id and the id of
   its bitmap. The parameter text carries them as 0 to 3. */
#define IDC_DIAG_UP 210
#define IDC_DIAG_DOWN 211
#define IDC_HORZ 212
#define IDC_VERT 213

#define IDD_PANEL 101
#define IDC_LENGTH 206
#define IDC_LENGTH_TEXT 207
#define IDC_BRIGHT 208
#define IDC_BRIGHT_TEXT 209
#define IDC_TITLE 30000

/* The ranges of the panel's two sliders. */
#define SCRIVELLE_LENGTH_MIN 1
#define SCRIVELLE_LENGTH_MAX 20
#define SCRIVELLE_BRIGHT_MIN 0
#define SCRIVELLE_BRIGHT_MAX 100
/* The title button's help cursor has the button's id. */
#define IDC_HELP_CURSOR IDC_TITLE

/* String table; the texts live in strings.inc. Help texts sit at the id of
   the control that opens them, caption + 1 and text + 2. */
#define IDS_PARMS_FORMAT 102
#define IDS_REGISTRY_NAME 9998
#define IDS_REGISTRY_CATEGORY 9999
#define IDS_TITLE_CAPTION (IDC_TITLE + 1)
#define IDS_TITLE_HELP (IDC_TITLE + 2)

/* Window classes of the panel's controls, by the names the panel's template
   and the code use: the module's icon button and the common-controls
   trackbar. */
#define SCRIVELLE_ICON_BUTTON_CLASS "tsvicon"
#define SCRIVELLE_TRACKBAR_CLASS "msctls_trackbar32"

#endif
