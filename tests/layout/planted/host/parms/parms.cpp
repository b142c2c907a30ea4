#include "interface/fxapi.h"
#include "host/refhost.h"
