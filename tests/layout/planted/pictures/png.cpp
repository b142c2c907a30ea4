#include "pictures/bytes.h"
#include "interface/fxrecords.h"
