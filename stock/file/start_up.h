// The file engine's start-up step (FileEngine::start). A start that holds the stock lock runs it
// once, before any screen or command reads the stock: no other program can be in the middle of
// a change.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "stock/file/shop_files.h"
#include "stock/stock_engine.h"

namespace gemmora::stock {

// Settles a journal that a crash or a power cut left (stock/durable_change.h), and removes the
// scratch copy of a removal that never reached its rename, beside the stock file itself.
StartUp start_up(ShopFiles& files, const Path& folder);

}  // namespace gemmora::stock
