#include "interface/parms.h"
#include "exports/entry.h"
