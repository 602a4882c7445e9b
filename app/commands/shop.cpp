#include "app/commands/commands.h"
#include "stock/shop_names.h"

namespace gemmora::commands {

stock::StockState Shop::state() const {
  stock::StockState st;
  st.folder = folder;
  st.files = &files;
  st.shared = shared;
  return st;
}

std::string Shop::stock_name() const {
  return shared != nullptr ? "the database's stock" : stock::kStockFile;
}

}  // namespace gemmora::commands
