#include "stock/file/record_appender.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "stock/file/file_toolkit.h"
#include "stock/file/shop_names.h"

namespace gemmora::stock {

namespace {

// Records gathered before each write: just under 1 MiB, and a whole number of pages, so that
// every write starts on a page of the file as well as of memory.
constexpr std::size_t kBatch = 9 * 1024;
static_assert(kBatch * kRecordSize % kPageBytes == 0);

}  // namespace

RecordAppender::~RecordAppender() {
  (void)roll_back();
}

IoStatus RecordAppender::open(const Path& name) {
  name_ = name;
  const IoStatus opened = open_regular(files_, name, O_RDWR, fd_);
  if (opened.ok() || opened.error() != ENOENT) return opened;
  // Nothing under the name (a link that names nothing is followed, as the add screen does).
  struct stat info {};
  if (IoStatus there = files_.stat(name, Follow::no_links, info); there.ok())
    return {};
  else if (there.error() != ENOENT)
    return there;
  missing_ = true;
  return {};
}

IoStatus RecordAppender::add(const staff& record) {
  if (!batch_) batch_ = PageBuffer(kBatch * kRecordSize);
  std::memcpy(batch_.data() + gathered_ * kRecordSize, &record, kRecordSize);
  return ++gathered_ == kBatch ? flush() : IoStatus{};
}

// Before the first write: the journal of what the records go over (a trailing piece), then the
// piece cut off, so that the records start on a record boundary.
IoStatus RecordAppender::begin() {
  const bool makes = !fd_.is_open();
  if (makes) {
    if (IoStatus made = open_regular(files_, name_, O_RDWR | O_CREAT, fd_); !made.ok()) {
      return made;
    }
    made_ = missing_;
  }
  Path file;
  if (IoStatus found = file_behind(files_, name_, file); !found.ok()) return found;
  // A new stock file's name is made durable first: no journal may be there without it.
  if (makes) {
    if (IoStatus synced = sync_folder(files_, folder_of(file)); !synced.ok()) return synced;
  }
  if (lock_ != nullptr) {
    struct stat info {};
    if (IoStatus there = fd_.stat(info); !there.ok()) return there;
    if (IoStatus held = lock_->cover(file, info); !held.ok()) return held;
  }
  change_.emplace(fd_, file, ChangeKind::import);
  const ChangeSpan covered{0, kRecordSize, {batch_.data(), kRecordSize}, true};
  if (IoStatus begun = change_->begin(covered); !begun.ok()) return begun;
  const std::int64_t whole = change_->offset();
  if (IoStatus cut = change_->truncate(whole); !cut.ok()) return cut;
  end_ = whole;
  return {};
}

IoStatus RecordAppender::flush() {
  if (gathered_ == 0) return {};
  if (!change_ || !change_->begun()) {
    if (IoStatus begun = begin(); !begun.ok()) return begun;
  }
  const std::span<const char> bytes(batch_.data(), gathered_ * kRecordSize);
  if (IoStatus written = change_->write(bytes, end_); !written.ok()) return written;
  gathered_ = 0;
  end_ += static_cast<std::int64_t>(bytes.size());
  return {};
}

IoStatus RecordAppender::commit() {
  if (IoStatus status = flush(); !status.ok()) return status;
  if (!change_) return {};  // nothing was added
  const IoStatus committed = change_->commit();
  change_.reset();
  if (committed.ok()) made_ = false;
  return committed;
}

IoStatus RecordAppender::roll_back() {
  gathered_ = 0;
  if (change_) {
    if (IoStatus undone = change_->undo(); !undone.ok()) {
      made_ = false;  // the journal stays, and with it the file, for the next start
      return undone;
    }
    change_.reset();
  }
  if (made_) {  // the file was not there before: it goes, as well as it can
    made_ = false;
    fd_.reset();
    if (files_.unlink(name_).ok()) (void)sync_folder(files_, folder_of(name_));
  }
  return {};
}

}  // namespace gemmora::stock
