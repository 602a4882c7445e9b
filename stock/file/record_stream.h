// A stream of 108-byte records on one file, with the open modes the screens use. Reads go
// through a buffer of whole blocks; every write is one journalled change (stock/
// durable_change.h), durable before it returns.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "stock/file/shop_files.h"
#include "stock/staff.h"
#include "stock/stock_engine.h"

namespace gemmora::stock {

class RecordStream {
 public:
  RecordStream();
  ~RecordStream();
  RecordStream(RecordStream&&) noexcept;
  RecordStream& operator=(RecordStream&&) noexcept;
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  IoStatus open(ShopFiles& files, const Path& path, OpenMode mode);
  // Stands for a file that does not exist: it reads as empty, and every write fails with ENOENT,
  // so nothing is created behind the caller's back.
  void open_missing();
  // Closes the file; what was written is already on it.
  void close();
  bool is_open() const;

  // Reads the next whole record at the position; false at the end, on a trailing piece, or when
  // the file cannot be read (read_status() tells which).
  bool read(staff& record);
  // Reads the whole record at `offset` into `record`, past the read buffer and leaving the
  // position as it was; false (with read_status() unchanged) when no whole record lies there.
  IoStatus read_at(std::int64_t offset, staff& record, bool& whole) const;
  // Reads on, each record into `record` as read() does, until one bears `code` (true) or no
  // whole record is left (false).
  bool read_until_code(std::int32_t code, staff& record);
  // The whole records that one read of the buffer brings, straight from it, as a run read() by
  // read() would give them; empty at the end, on a trailing piece, or when the file cannot be
  // read (read_status() tells which). The run stays valid until the next call on the stream.
  std::span<const staff> read_run();
  // The error of the read that ended the last scan early, if one did. Until the next rewind or
  // seek, every write fails with it: whatever the scan decided, it decided on part of the file.
  IoStatus read_status() const;
  // Whether the reads so far went on to the end of the whole records: a scan that stopped early
  // (a failed read, a file that grew or shrank under it) cannot tell what the file holds.
  IoStatus scanned_to_end() const;
  void rewind();
  std::int64_t tell() const;
  IoStatus seek(std::int64_t offset);
  // Writes one record at the position (in append mode, at the end of the whole records, over a
  // trailing piece shorter than a record) in one journalled change, durable when it returns. On
  // a failure the file reads as it did before.
  IoStatus write_durably(const staff& record);
  // Why no write can succeed on the file opened, when that was known at the open (a file this
  // process may only read, a stream opened for reading); success otherwise. A missing file
  // opened as empty tells its ENOENT through write_durably() only.
  IoStatus writable() const;
  // The file's own identity, owner, mode and length (fstat); ENOENT for a missing file.
  IoStatus stat(struct stat& info) const;
  // What the filesystem holding the file is (fstatfs).
  IoStatus filesystem(struct statfs& info) const;
  // The file itself: the name opened, or the file at the end of its links.
  const Path& file() const;

 private:
  struct Impl;
  bool read_after_refill(staff& record);
  // Settles the position and forgets what the buffer holds, so it is read afresh.
  void drop_window();

  std::unique_ptr<Impl> impl_;
  // The unread bytes of the read buffer; a scan takes its records from here without a call.
  const char* next_ = nullptr;
  const char* end_ = nullptr;
};

inline bool RecordStream::read(staff& record) {
  if (static_cast<std::size_t>(end_ - next_) < kRecordSize) return read_after_refill(record);
  std::memcpy(&record, next_, kRecordSize);
  next_ += kRecordSize;
  return true;
}

}  // namespace gemmora::stock
