#include "stock/record_appender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "stock/rollback_journal.h"

namespace gemmora::stock {

namespace {

// Records gathered before each write: just under 1 MiB, and a whole number of pages, so that
// every write starts on a page of the file as well as of memory.
constexpr std::size_t kBatch = 9 * 1024;
static_assert(kBatch * kRecordSize % kPageBytes == 0);
// The kernel is asked to start writing out each piece this large as soon as it is written, so
// that the final sync waits for the last piece only.
constexpr std::int64_t kWritebackStep = std::int64_t{8} << 20;

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : ".";
}

}  // namespace

RecordAppender::~RecordAppender() {
  if (begun_ || made_) (void)roll_back();
}

IoStatus RecordAppender::open(const std::filesystem::path& file) {
  file_ = file;
  const IoStatus opened = open_regular_file(file, O_RDWR, fd_);
  if (opened.ok() || opened.error() != ENOENT) return opened;
  // Nothing under the name (a link that names nothing is followed, as the add screen does).
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) return {};
  if (errno != ENOENT) return IoStatus::last_error();
  missing_ = true;
  return {};
}

IoStatus RecordAppender::add(const staff& record) {
  if (!batch_) batch_ = PageBuffer(kBatch * kRecordSize);
  std::memcpy(batch_.data() + gathered_ * kRecordSize, &record, kRecordSize);
  return ++gathered_ == kBatch ? flush() : IoStatus{};
}

// Before the first write: the journal of what the records go over, then the piece cut off, so
// that the records start on a record boundary.
IoStatus RecordAppender::begin() {
  if (!fd_.valid()) {
    if (IoStatus made = open_regular_file(file_, O_RDWR | O_CREAT, fd_); !made.ok()) return made;
    made_ = missing_;
  }
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return IoStatus::last_error();
  old_length_ = info.st_size;
  piece_size_ = static_cast<std::size_t>(old_length_ % static_cast<std::int64_t>(kRecordSize));
  const std::int64_t whole = old_length_ - static_cast<std::int64_t>(piece_size_);
  if (piece_size_ > 0) {
    const ssize_t got = retrying([&] { return ::pread(fd_.get(), piece_, piece_size_, whole); });
    if (got < 0) return IoStatus::last_error();
    if (static_cast<std::size_t>(got) != piece_size_) return IoStatus::failure(EIO);
  }
  // A journal that failed midway may still lie there, in part: the undo clears it as well.
  begun_ = true;
  if (IoStatus journal = begin_journal(file_, {whole, old_length_, {piece_, piece_size_}});
      !journal.ok()) {
    return journal;
  }
  if (retrying([&] { return ::ftruncate(fd_.get(), whole); }) != 0) return IoStatus::last_error();
  end_ = written_back_ = whole;
  return {};
}

IoStatus RecordAppender::flush() {
  if (gathered_ == 0) return {};
  if (!begun_) {
    if (IoStatus begun = begin(); !begun.ok()) return begun;
  }
  const std::string_view bytes(batch_.data(), gathered_ * kRecordSize);
  std::size_t written = 0;
  if (IoStatus status = write_fully(fd_.get(), bytes, end_, written); !status.ok()) return status;
  gathered_ = 0;
  end_ += static_cast<std::int64_t>(bytes.size());
  if (end_ - written_back_ >= kWritebackStep) {
    (void)::sync_file_range(fd_.get(), written_back_, end_ - written_back_, SYNC_FILE_RANGE_WRITE);
    written_back_ = end_;
  }
  return {};
}

IoStatus RecordAppender::commit() {
  if (IoStatus status = flush(); !status.ok()) return status;
  if (!begun_) return {};  // nothing was added
  if (IoStatus synced = sync_fd(fd_.get()); !synced.ok()) return synced;
  // A file made here is lost to a power cut until its name is durable. Done as well as the
  // folder allows, as for the add screen: some filesystems refuse to sync a folder at all.
  if (made_) (void)sync_folder(folder_of(file_));
  // Once the journal is gone the records stay; a journal that cannot go would undo them later.
  if (IoStatus ended = end_journal(file_); !ended.ok()) return ended;
  begun_ = made_ = false;
  return {};
}

// The journal's undo, from what this appender kept of it, for when the journal cannot be read.
IoStatus RecordAppender::put_back_directly() {
  const std::int64_t whole = old_length_ - static_cast<std::int64_t>(piece_size_);
  std::size_t written = 0;
  if (IoStatus status = write_fully(fd_.get(), {piece_, piece_size_}, whole, written);
      !status.ok()) {
    return status;
  }
  if (retrying([&] { return ::ftruncate(fd_.get(), old_length_); }) != 0) {
    return IoStatus::last_error();
  }
  return sync_fd(fd_.get());
}

IoStatus RecordAppender::roll_back() {
  gathered_ = 0;
  if (begun_) {
    IoStatus status = roll_back_journal(file_);
    if (!status.ok() && fd_.valid()) {
      status = put_back_directly();
      if (status.ok()) status = end_journal(file_);
    }
    if (!status.ok()) return status;
    begun_ = false;
  }
  if (made_) {  // the file was not there before: it goes, as well as it can
    made_ = false;
    fd_.reset();
    if (::unlink(file_.c_str()) == 0) (void)sync_folder(folder_of(file_));
  }
  return {};
}

}  // namespace gemmora::stock
