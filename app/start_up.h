// What a start does to the shop folder, under the stock lock, before any screen or command reads
// it.
#pragma once

#include <filesystem>

#include "stock/shop_files.h"
#include "stock/start_up.h"

namespace gemmora {

// Puts the folder back in order after a crash or a power cut: the stock file's journal settled,
// the scratch copies of a removal and of the login setting removed. `problem`, when the stock
// cannot be trusted; `notes`, what was done.
stock::StartUp prepare_shop_folder(stock::ShopFiles& files, const std::filesystem::path& folder);

}  // namespace gemmora
