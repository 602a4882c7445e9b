/*
 * Chains stock recovery and login cleanup, and returns only the recovery's report.
 */
#include "app/start_up.h"

#include "stock/password_store.h"

namespace gemmora {

stock::StartUp prepare_shop_folder(stock::ShopFiles& files, const std::filesystem::path& folder) {
  stock::StartUp start = stock::recover_stock_folder(files, folder);
  // Runs even when `start` carries a problem.
  LoginFile(files, folder).remove_interrupted_settings();
  return start;
}

}  // namespace gemmora
