#include "interface/exports/entry.h"
