#include "dialog.h"
#include "host/parms/parms.h"
#include "panel/dialog.h"
