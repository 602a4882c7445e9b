#include "console/conversions.h"
