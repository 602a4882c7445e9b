// The stock layer's start-up step. A start that holds the stock lock runs it once, before any
// screen or command reads the stock: no other program can be in the middle of a change.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "stock/shop_files.h"

namespace gemmora::stock {

struct StartUp {
  std::vector<std::string> notes;      // what was done, one line each ("stf.dat: undid ...")
  std::optional<std::string> problem;  // why the stock cannot be trusted: the program stops
};

// Settles a journal that a crash or a power cut left (stock/durable_change.h), and removes the
// scratch copy of a removal that never reached its rename, beside the stock file itself.
StartUp recover_stock_folder(ShopFiles& files, const Path& folder);

}  // namespace gemmora::stock
