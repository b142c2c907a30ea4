#include "host/frame/kvxframe.h"
#include "interface/fxapi.h"
#include "render/render.h"
