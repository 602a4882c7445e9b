#include "console/scripted_device.h"
