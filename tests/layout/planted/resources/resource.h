#include "interface/fxapi.h"
