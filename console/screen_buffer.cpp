#include "console/screen_buffer.h"
