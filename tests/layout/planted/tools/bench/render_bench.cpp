#include "render/walkers.h"
#include "interface/parms.h"
#include "panel/dialog.h"
