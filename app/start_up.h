// What a start does to the shop folder, under the folder lock, before any screen reads it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace gemmora {

// Puts the folder back in order after a crash or a power cut; the reason when that failed and
// the stock cannot be trusted.
std::optional<std::string> prepare_shop_folder(const std::filesystem::path& folder);

}  // namespace gemmora
