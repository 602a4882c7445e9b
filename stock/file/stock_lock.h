// One program or command at a time on a stock file, wherever its name leads: an exclusive lock,
// held while the program runs, on "<stock file>-lock" beside the file itself (beside the file a
// link names). The lock file is readable and writable only by those who may write the stock
// file, so an account that may only read the stock can neither take the lock nor block it.
#pragma once

#include "stock/file/shop_files.h"

namespace gemmora::stock {

class StockLock {
 public:
  // Locks the stock file of `folder`: EWOULDBLOCK when another program holds the lock; any other
  // failure says why the lock cannot be taken.
  static IoStatus acquire(ShopFiles& files, const Path& folder, StockLock& lock);

  StockLock() = default;

 private:
  File file_;  // closing the descriptor releases the lock
};

}  // namespace gemmora::stock
