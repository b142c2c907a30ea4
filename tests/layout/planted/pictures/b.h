#include "pictures/a.h"
