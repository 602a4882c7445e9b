#include "console/viewport.h"
