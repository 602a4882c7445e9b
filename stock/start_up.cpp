#include "stock/start_up.h"

#include <unistd.h>

#include <cerrno>

#include "stock/rollback_journal.h"
#include "stock/stock_state.h"

namespace gemmora::stock {

IoStatus recover_stock_folder(const std::filesystem::path& folder) {
  if (IoStatus status = roll_back_journal(folder / kStockFile); !status.ok()) return status;
  // A copy whose rename never happened: the stock file is still the old one, whole.
  if (::unlink((folder / kTempFile).c_str()) != 0 && errno != ENOENT) {
    return IoStatus::failure(errno);
  }
  return {};
}

}  // namespace gemmora::stock
