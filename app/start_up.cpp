#include "app/start_up.h"

#include "stock/password_store.h"
#include "stock/start_up.h"

namespace gemmora {

std::optional<std::string> prepare_shop_folder(const std::filesystem::path& folder) {
  if (const stock::IoStatus status = stock::recover_stock_folder(folder); !status.ok()) {
    return "the stock file could not be put back as it was after an interrupted write: " +
           status.describe();
  }
  remove_interrupted_settings(folder);
  return std::nullopt;
}

}  // namespace gemmora
