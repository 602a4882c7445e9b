// Many records appended to the stock file in one step across a power cut, as the add screen
// appends one: from the first write until the file is durable, the rollback journal
// (stock/rollback_journal.h) keeps the file's length and the trailing piece that the records go
// over. The file keeps its inode, owner and mode, and a link to it stays a link: the records go
// into the file itself. Whatever fails is undone, so that the file is as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "stock/page_buffer.h"
#include "stock/posix_file.h"
#include "stock/staff.h"

namespace gemmora::stock {

class RecordAppender {
 public:
  RecordAppender() = default;
  ~RecordAppender();  // puts back what was written and never committed
  RecordAppender(const RecordAppender&) = delete;
  RecordAppender& operator=(const RecordAppender&) = delete;

  // Opens `file` for the records, as the add screen opens it: a file this process may not write,
  // or one that is not a regular file, is refused before anything is written. A missing file is
  // made at the first write.
  IoStatus open(const std::filesystem::path& file);
  // Gathers the record; a full batch goes to the file, the first one after the journal.
  IoStatus add(const staff& record);
  // Writes what is gathered, makes the file durable (a file made here, its name too) and ends
  // the journal: from then on the records stay.
  IoStatus commit();
  // Puts the file back as it was before the first write, length and bytes, and makes that
  // durable; a file made here goes again. Nothing to do when nothing was written. When this
  // fails, the journal stays, and the next start puts the file back.
  IoStatus roll_back();

 private:
  IoStatus begin();
  IoStatus flush();
  IoStatus put_back_directly();

  std::filesystem::path file_;
  UniqueFd fd_;
  PageBuffer batch_;
  std::size_t gathered_ = 0;       // records in the batch
  bool missing_ = false;           // no file under the name when opened
  bool made_ = false;              // the file was made here and is not committed yet
  bool begun_ = false;             // the journal is written: the file may have changed
  std::int64_t old_length_ = 0;    // the file's length before the first write
  std::int64_t end_ = 0;           // where the next batch goes
  std::int64_t written_back_ = 0;  // how far the kernel was asked to start writing out
  char piece_[kRecordSize] = {};   // the trailing piece the records go over
  std::size_t piece_size_ = 0;
};

}  // namespace gemmora::stock
