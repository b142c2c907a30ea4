#include "hostlib/kvxfrm40.h"
#include "interface/fxrecords.h"
