#include "stock/staff.h"
