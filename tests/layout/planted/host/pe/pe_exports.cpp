#include "hostlib/kvxfrm40.h"
#include "host/refhost.h"
