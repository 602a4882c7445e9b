#include "stock/start_up.h"

#include <sys/stat.h>

#include "stock/durable_change.h"
#include "stock/file_toolkit.h"
#include "stock/shop_names.h"

namespace gemmora::stock {

namespace {

// A copy whose rename never happened: the stock file is still the old one, whole. Only a file or
// a link of the running account goes (unlinking a link never touches what it names); whatever
// else stands there is left for a removal to refuse, and does not keep the program from starting.
void remove_leftover_scratch_copy(ShopFiles& files, const Path& scratch) {
  struct stat info {};
  if (!files.stat(scratch, Follow::no_links, info).ok()) return;
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return;
  if (info.st_uid != files.account()) return;
  (void)remove_name(files, scratch);
}

}  // namespace

StartUp recover_stock_folder(ShopFiles& files, const Path& folder) {
  StartUp start;
  Path stock;
  if (IoStatus found = file_behind(files, folder / kStockFile, stock); !found.ok()) {
    start.problem = about(folder / kStockFile, found).describe();
    return start;
  }
  const Settlement settled = settle_journal(files, stock, nullptr);
  if (const auto told = describe(settled, stock)) {
    if (settled.stops_the_work()) {
      start.problem = *told;
    } else {
      start.notes.push_back(*told);
    }
  }
  remove_leftover_scratch_copy(files, stock_scratch_of(stock));
  return start;
}

}  // namespace gemmora::stock
