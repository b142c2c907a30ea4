#include "cli/cli.h"
#include "interface/parms.h"
