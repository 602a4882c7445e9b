#include "console/cp437.h"
