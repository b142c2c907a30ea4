#include "resources/resource.h"
#include "interface/module.h"
