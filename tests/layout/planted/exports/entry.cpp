#include "render/render.h"
#include "host/refhost.h"
