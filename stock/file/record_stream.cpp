#include "stock/file/record_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "stock/file/durable_change.h"
#include "stock/file/file_toolkit.h"
#include "stock/file/page_buffer.h"
#include "stock/file/shop_names.h"

namespace gemmora::stock {

namespace {

// 2048 records, a whole number of pages: a read from a record boundary on a page ends on one,
// and the buffer stays in the core's own cache (L2), where a scan reads what the kernel copied
// into it about twice as fast as from the shared cache a buffer of 1 MiB spills into.
constexpr std::size_t kBufferRecords = 2048;
constexpr std::size_t kBufferBytes = kBufferRecords * kRecordSize;
static_assert(kBufferBytes % kPageBytes == 0);

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::append:
      return O_RDWR | O_CREAT;
    case OpenMode::update:
      return O_RDWR;
    case OpenMode::read:
      return O_RDONLY;
  }
  return O_RDONLY;
}

}  // namespace

struct RecordStream::Impl {
  Path file;  // the file itself, beside which its journal lies
  File fd;
  OpenMode mode = OpenMode::read;
  bool open = false;              // also true for a missing file opened as empty
  int write_error = 0;            // why every write fails, when it is known at open
  int read_error = 0;             // the error that ended the last scan early, until a seek
  std::int64_t position = 0;      // while no buffer window is open
  PageBuffer buffer;              // allocated at the first read
  std::int64_t window_start = 0;  // file offset of buffer[0] while a window is open

  IoStatus put(const char* bytes, std::size_t size);
};

// Writes at the position, or in append mode at the end of the whole records: a piece shorter
// than a record at the end is never a record, and the new one starts on a record boundary over
// it so that it reads back whole. Whatever fails, the file is left as it was, piece included.
IoStatus RecordStream::Impl::put(const char* bytes, std::size_t size) {
  if (!open) return IoStatus::failure(EBADF);
  if (write_error != 0) return IoStatus::failure(write_error);
  // What a scan decided, it decided on part of the file only.
  if (read_error != 0) return IoStatus::failure(read_error);
  const bool appends = mode == OpenMode::append;
  JournalledChange change(fd, file, appends ? ChangeKind::add : ChangeKind::edit);
  const std::span<const char> record(bytes, size);
  if (IoStatus begun =
          change.begin({position, size, record.first(std::min(size, kRecordSize)), appends});
      !begun.ok()) {
    return begun;
  }
  const std::int64_t at = change.offset();
  if (IoStatus written = change.write(record, at); !written.ok()) return written;
  if (IoStatus committed = change.commit(); !committed.ok()) return committed;
  position = at + static_cast<std::int64_t>(size);
  return {};
}

RecordStream::RecordStream() : impl_(std::make_unique<Impl>()) {}
RecordStream::~RecordStream() = default;

RecordStream::RecordStream(RecordStream&& other) noexcept
    : impl_(std::move(other.impl_)),
      next_(std::exchange(other.next_, nullptr)),
      end_(std::exchange(other.end_, nullptr)) {}

RecordStream& RecordStream::operator=(RecordStream&& other) noexcept {
  if (this != &other) {
    impl_ = std::move(other.impl_);
    next_ = std::exchange(other.next_, nullptr);
    end_ = std::exchange(other.end_, nullptr);
  }
  return *this;
}

void RecordStream::drop_window() {
  if (next_ != nullptr) impl_->position = tell();
  next_ = end_ = nullptr;
}

IoStatus RecordStream::open(ShopFiles& files, const Path& path, OpenMode mode) {
  close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  Impl& s = *impl_;
  struct stat there {};
  const bool creates =
      mode == OpenMode::append && files.stat(path, Follow::links, there).error() == ENOENT;
  File fd;
  IoStatus opened = open_regular(files, path, open_flags(mode), fd);
  if (!opened.ok() && mode == OpenMode::update &&
      (opened.error() == EACCES || opened.error() == EROFS)) {
    s.write_error = opened.error();  // readable still, but no write can succeed
    opened = open_regular(files, path, O_RDONLY, fd);
  }
  // The file behind a link matters to a write only (its journal lies beside it).
  if (opened.ok() && mode != OpenMode::read) opened = file_behind(files, path, s.file);
  if (mode == OpenMode::read) s.file = path;
  // A new stock file's name is made durable at once: no journal may be there without it.
  if (opened.ok() && creates) opened = sync_folder(files, folder_of(s.file));
  if (!opened.ok()) {
    s.write_error = 0;
    return opened;
  }
  if (mode == OpenMode::read) s.write_error = EBADF;
  s.fd = std::move(fd);
  s.mode = mode;
  s.open = true;
  return {};
}

void RecordStream::open_missing() {
  close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->open = true;
  impl_->write_error = ENOENT;
}

void RecordStream::close() {
  next_ = end_ = nullptr;
  if (!impl_) return;
  Impl& s = *impl_;
  s.fd.reset();
  s.open = false;
  s.write_error = 0;
  s.read_error = 0;
  s.position = 0;
  s.buffer = PageBuffer();
}

bool RecordStream::is_open() const {
  return impl_ && impl_->open;
}

// Refills the buffer from the page that holds the position: reads that start on a page of the
// file and land on a page of memory are what the kernel copies fastest.
bool RecordStream::read_after_refill(staff& record) {
  if (!impl_) return false;
  drop_window();
  Impl& s = *impl_;
  if (!s.fd.is_open()) return false;
  if (!s.buffer) s.buffer = PageBuffer(kBufferBytes);
  const std::int64_t skipped = s.position % static_cast<std::int64_t>(kPageBytes);
  s.window_start = s.position - skipped;
  std::size_t got = 0;
  if (IoStatus read = s.fd.read_at({s.buffer.data(), kBufferBytes}, s.window_start, got);
      !read.ok()) {
    s.read_error = read.error();
  }
  next_ = s.buffer.data() + skipped;
  end_ = s.buffer.data() + std::max<std::int64_t>(static_cast<std::int64_t>(got), skipped);
  if (static_cast<std::size_t>(end_ - next_) < kRecordSize) return false;
  std::memcpy(&record, next_, kRecordSize);
  next_ += kRecordSize;
  return true;
}

bool RecordStream::read_until_code(std::int32_t code, staff& record) {
  // Reads as a loop over read() would, leaving the same record behind; only the codes are looked
  // at in the buffer, and the record that ends the scan is the one copied out.
  for (;;) {
    const char* const first = next_;
    const char* next = first;
    for (; static_cast<std::size_t>(end_ - next) >= kRecordSize; next += kRecordSize) {
      std::int32_t id;
      std::memcpy(&id, next + offsetof(staff, id), sizeof id);
      if (id == code) {
        std::memcpy(&record, next, kRecordSize);
        next_ = next + kRecordSize;
        return true;
      }
    }
    if (next != first) std::memcpy(&record, next - kRecordSize, kRecordSize);
    next_ = next;
    if (!read_after_refill(record)) return false;
    if (record.id == code) return true;
  }
}

std::span<const staff> RecordStream::read_run() {
  if (static_cast<std::size_t>(end_ - next_) < kRecordSize) {
    staff first;
    if (!read_after_refill(first)) return {};
    next_ -= kRecordSize;  // the first record is handed out with the rest of the run
  }
  const std::size_t count = static_cast<std::size_t>(end_ - next_) / kRecordSize;
  const auto* run = reinterpret_cast<const staff*>(next_);
  next_ += count * kRecordSize;
  return {run, count};
}

IoStatus RecordStream::read_at(std::int64_t offset, staff& record, bool& whole) const {
  whole = false;
  if (!is_open()) return IoStatus::failure(EBADF);
  if (!impl_->fd.is_open()) return {};  // a missing file holds no record
  std::size_t got = 0;
  if (IoStatus read = impl_->fd.read_at({reinterpret_cast<char*>(&record), kRecordSize}, offset, got);
      !read.ok()) {
    return read;
  }
  whole = got == kRecordSize;
  return {};
}

void RecordStream::rewind() {
  (void)seek(0);
}

std::int64_t RecordStream::tell() const {
  if (next_ != nullptr) return impl_->window_start + (next_ - impl_->buffer.data());
  return impl_ ? impl_->position : 0;
}

IoStatus RecordStream::seek(std::int64_t offset) {
  if (!is_open()) return IoStatus::failure(EBADF);
  if (offset < 0) return IoStatus::failure(EINVAL);
  next_ = end_ = nullptr;  // what another process wrote meanwhile is read afresh
  impl_->position = offset;
  impl_->read_error = 0;
  return {};
}

IoStatus RecordStream::read_status() const {
  return impl_ && impl_->read_error != 0 ? IoStatus::failure(impl_->read_error) : IoStatus{};
}

IoStatus RecordStream::scanned_to_end() const {
  if (!is_open()) return IoStatus::failure(EBADF);
  if (IoStatus read = read_status(); !read.ok()) return read;
  if (!impl_->fd.is_open()) return {};  // a missing file: nothing to read
  struct stat info {};
  if (IoStatus status = impl_->fd.stat(info); !status.ok()) return status;
  const std::int64_t whole_records = whole_records_length(info.st_size);
  return tell() == whole_records ? IoStatus{} : IoStatus::failure(EIO);
}

IoStatus RecordStream::write_durably(const staff& record) {
  if (!impl_) return IoStatus::failure(EBADF);
  drop_window();
  return impl_->put(reinterpret_cast<const char*>(&record), kRecordSize);
}

IoStatus RecordStream::writable() const {
  if (!is_open()) return IoStatus::failure(EBADF);
  if (impl_->fd.is_open() && impl_->write_error != 0) return IoStatus::failure(impl_->write_error);
  return {};
}

IoStatus RecordStream::stat(struct stat& info) const {
  if (!is_open()) return IoStatus::failure(EBADF);
  if (!impl_->fd.is_open()) return IoStatus::failure(ENOENT);
  return impl_->fd.stat(info);
}

IoStatus RecordStream::filesystem(struct statfs& info) const {
  if (!is_open()) return IoStatus::failure(EBADF);
  if (!impl_->fd.is_open()) return IoStatus::failure(ENOENT);
  return impl_->fd.filesystem(info);
}

const Path& RecordStream::file() const {
  return impl_->file;
}

}  // namespace gemmora::stock
