#include "tools/bench/baseline.h"
#include "render/walkers.h"
