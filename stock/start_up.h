// The stock layer's start-up step. A start that holds the folder lock runs it once, before any
// screen reads the stock: no other instance can be in the middle of a write.
#pragma once

#include <filesystem>

#include "stock/record_stream.h"

namespace gemmora::stock {

// Puts the stock file back as it was before a write that a crash or a power cut interrupted (its
// rollback journal), and removes the scratch file of a removal that never reached its rename.
IoStatus recover_stock_folder(const std::filesystem::path& folder);

}  // namespace gemmora::stock
