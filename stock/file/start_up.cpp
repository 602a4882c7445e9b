#include "stock/file/start_up.h"

#include "stock/file/durable_change.h"
#include "stock/file/file_toolkit.h"
#include "stock/file/shop_names.h"

namespace gemmora::stock {

StartUp start_up(ShopFiles& files, const Path& folder) {
  StartUp start;
  Path stock;
  if (IoStatus found = file_behind(files, folder / kStockFile, stock); !found.ok()) {
    start.problem = about(folder / kStockFile, found).describe();
    return start;
  }
  const Settlement settled = settle_journal(files, stock, nullptr);
  if (const auto told = settlement_line(settled, stock)) {
    if (settled.stops_the_work()) {
      start.problem = *told;
    } else {
      start.notes.push_back(*told);
    }
  }
  // A copy whose rename never happened: the stock file is still the old one, whole. Whatever
  // else stands there is left for a removal to refuse, and does not keep the program from
  // starting.
  remove_own_leftover(files, stock_scratch_of(stock));
  return start;
}

}  // namespace gemmora::stock
