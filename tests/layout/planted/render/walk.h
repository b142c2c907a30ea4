#include "interface/fxrecords.h"
#include "panel/dialog.h"
