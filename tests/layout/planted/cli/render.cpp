#include "host/refhost.h"
#include "cli/batch.h"
#include "render/walkers.h"
#include "cli/cli.h"
