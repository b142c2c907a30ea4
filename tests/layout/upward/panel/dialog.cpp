#include "exports/entry.h"
