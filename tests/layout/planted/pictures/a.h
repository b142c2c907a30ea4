#include "pictures/b.h"
