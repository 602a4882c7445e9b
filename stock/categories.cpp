#include "stock/categories.h"
