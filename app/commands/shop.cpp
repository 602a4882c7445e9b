#include "app/commands/commands.h"
#include "console/cp437.h"
#include "stock/shop_names.h"

namespace gemmora::commands {

void tell(const Output& io, const std::string& text) {
  std::fprintf(io.err, "gemmora: %s\n", console::printable(text).c_str());
}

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
