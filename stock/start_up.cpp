#include "stock/start_up.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "stock/rollback_journal.h"
#include "stock/stock_state.h"

namespace gemmora::stock {

namespace {

// A copy whose rename never happened: the stock file is still the old one, whole. Only a file or
// a link of that name goes (unlinking a link never touches what it names); whatever else stands
// there is left for a removal to refuse, and does not keep the program from starting.
IoStatus remove_leftover_scratch_file(const std::filesystem::path& scratch) {
  struct stat info {};
  if (::lstat(scratch.c_str(), &info) != 0) {
    return errno == ENOENT ? IoStatus{} : IoStatus::last_error();
  }
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return {};
  if (::unlink(scratch.c_str()) != 0 && errno != ENOENT) return IoStatus::last_error();
  return {};
}

}  // namespace

IoStatus recover_stock_folder(const std::filesystem::path& folder) {
  if (IoStatus status = roll_back_journal(folder / kStockFile); !status.ok()) return status;
  return remove_leftover_scratch_file(folder / kTempFile);
}

}  // namespace gemmora::stock
