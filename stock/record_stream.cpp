#include "stock/record_stream.h"
