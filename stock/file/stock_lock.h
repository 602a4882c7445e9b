// One program at a time changes a stock file, whatever names reach it. Two locks make it so:
//
// - The records lock: a write lock (fcntl, F_OFD_SETLK) on the stock file itself. It holds for
//   every name the file has (a link, a second folder's hard link, a backup's), whatever becomes
//   of the lock file, and only an account that may write the stock file can take it, since it
//   needs the file open for writing: the kernel decides who may, ACLs included.
// - The name lock: flock on "<stock file>-lock" beside the file itself (beside the file a link
//   names), made readable and writable only by the classes of account that may write the stock
//   file. It stands in where the records lock cannot: before there is a stock file, and when an
//   account that may only read the stock holds a read lock on it, which keeps every write lock
//   out. Then it is enough only while the stock file has this one name and the lock file is still
//   the one under its name; otherwise a change is refused.
//
// The start takes both (a name lock that another holds, or that may not be opened, does not stop
// a start that holds the records lock: whoever holds it cannot change the stock). Every change
// then asks the lock to cover the file it is about to change (cover): the stock file may have
// come into being since, or been replaced by a removal or by hand.
#pragma once

#include <sys/stat.h>

#include "stock/file/shop_files.h"

namespace gemmora::stock {

class StockLock {
 public:
  // Locks the stock file of `folder`: EWOULDBLOCK when another program holds the lock; any other
  // failure says why the lock cannot be taken.
  static IoStatus acquire(ShopFiles& files, const Path& folder, StockLock& lock);

  StockLock() = default;

  // Before a change of the stock file `stock` (the file itself), whose status is `changed`:
  // success when this program's lock covers that very file, taking the records lock on it
  // afresh if it is another file than the one locked; EWOULDBLOCK when another program holds
  // it. A lock never acquired covers every file (a stock opened without a start, as tests do).
  IoStatus cover(const Path& stock, const struct stat& changed);

 private:
  IoStatus lock_records_of(const Path& stock, const struct stat* expected);
  // Whether the name lock alone keeps others from the stock file whose status is `stock`.
  IoStatus name_lock_suffices(const struct stat& stock);

  ShopFiles* files_ = nullptr;
  Path name_lock_path_;
  File name_lock_;     // closing the descriptor releases the lock
  File records_lock_;  // the stock file, its records locked; closed when another is locked
};

}  // namespace gemmora::stock
