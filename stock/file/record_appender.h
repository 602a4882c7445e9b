// Many records appended to the stock file in one journalled change (stock/durable_change.h), as
// the add screen appends one: the file keeps its inode, owner and mode, and a link to it stays a
// link: the records go into the file itself. Whatever fails is undone, so that the file is as it
// was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "stock/file/durable_change.h"
#include "stock/file/page_buffer.h"
#include "stock/file/shop_files.h"
#include "stock/file/stock_lock.h"
#include "stock/staff.h"

namespace gemmora::stock {

class RecordAppender {
 public:
  // `lock`, when given, is asked to cover the file before the first write (stock_lock.h).
  explicit RecordAppender(ShopFiles& files, StockLock* lock = nullptr)
      : files_(files), lock_(lock) {}
  ~RecordAppender();  // puts back what was written and never committed
  RecordAppender(const RecordAppender&) = delete;
  RecordAppender& operator=(const RecordAppender&) = delete;

  // Opens the stock file `name` for the records, as the add screen opens it: a file this process
  // may not write, or one that is not a regular file, is refused before anything is written. A
  // missing file is made at the first write.
  IoStatus open(const Path& name);
  // Gathers the record; a full batch goes to the file, the first one after the journal.
  IoStatus add(const staff& record);
  // Writes what is gathered and commits the change: from then on the records stay.
  IoStatus commit();
  // Puts the file back as it was before the first write and makes that durable; a file made here
  // goes again. When the put back fails, the journal stays, and the next start puts the file back.
  IoStatus roll_back();

 private:
  IoStatus begin();
  IoStatus flush();

  ShopFiles& files_;
  StockLock* lock_;
  Path name_;
  File fd_;
  std::optional<JournalledChange> change_;  // declared after fd_: it goes first
  PageBuffer batch_;
  std::size_t gathered_ = 0;  // records in the batch
  bool missing_ = false;      // no file under the name when opened
  bool made_ = false;         // the file was made here and is not committed yet
  std::int64_t end_ = 0;      // where the next batch goes
};

}  // namespace gemmora::stock
