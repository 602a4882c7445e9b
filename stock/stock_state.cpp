#include "stock/stock_state.h"
