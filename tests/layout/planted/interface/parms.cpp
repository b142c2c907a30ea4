#include "interface/parms.h"
#include "resources/resource.h"
#include "render/tone.h"
