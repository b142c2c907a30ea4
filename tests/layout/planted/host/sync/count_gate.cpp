#include "host/sync/count_gate.h"
#include "host/frame/kvxframe.h"
