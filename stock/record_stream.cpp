#include "stock/record_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "stock/page_buffer.h"
#include "stock/posix_file.h"
#include "stock/rollback_journal.h"

namespace gemmora::stock {

namespace {

constexpr std::int64_t kRecord = static_cast<std::int64_t>(kRecordSize);
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::append:
      return O_RDWR | O_CREAT;
    case OpenMode::update:
      return O_RDWR;
    case OpenMode::read:
      return O_RDONLY;
    case OpenMode::create:
      return O_RDWR | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

// Reads until `size` bytes are in or the file ends; the count read, or -1 on an error.
ssize_t read_fully(int fd, char* bytes, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, bytes + done, size - done, offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// A new file's name is durable once its folder is: an add that made the stock file must not
// lose it to a power cut. Done as well as the folder allows, as for the removal's rename.
void sync_folder_of(const std::filesystem::path& file) {
  (void)sync_folder(file.has_parent_path() ? file.parent_path() : ".");
}

bool is_missing(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

struct RecordStream::Impl {
  std::filesystem::path path;
  UniqueFd fd;
  OpenMode mode = OpenMode::read;
  bool open = false;              // also true for a missing file opened as empty
  int write_error = 0;            // why every write fails, when it is known at open
  int read_error = 0;             // the error that ended the last scan early, until a seek
  std::int64_t position = 0;      // while no buffer window is open
  PageBuffer buffer;              // allocated at the first read
  std::int64_t window_start = 0;  // file offset of buffer[0] while a window is open

  IoStatus put(const char* bytes, std::size_t size, bool durable);
  IoStatus put_journalled(const char* bytes, std::size_t size, std::int64_t at,
                          const std::vector<char>& old, std::int64_t file_length);
  void undo_write(std::int64_t at, const std::vector<char>& old, std::size_t written,
                  std::int64_t file_length);
};

// Puts back what a failed write changed, so the file holds what it held before.
void RecordStream::Impl::undo_write(std::int64_t at, const std::vector<char>& old,
                                    std::size_t written, std::int64_t file_length) {
  std::size_t ignored = 0;
  const std::size_t overwritten = std::min(written, old.size());
  if (overwritten > 0) (void)write_fully(fd.get(), {old.data(), overwritten}, at, ignored);
  if (at + static_cast<std::int64_t>(written) > file_length) {
    (void)retrying([&] { return ::ftruncate(fd.get(), file_length); });
  }
}

// Writes at the position, or in append mode at the end of the whole records: a piece shorter
// than a record at the end is never a record, and the new one starts on a record boundary over
// it so that it reads back whole. Whatever fails, the file is left as it was, piece included.
IoStatus RecordStream::Impl::put(const char* bytes, std::size_t size, bool durable) {
  if (!open) return IoStatus::failure(EBADF);
  if (write_error != 0) return IoStatus::failure(write_error);
  // What a scan decided, it decided on part of the file only.
  if (read_error != 0) return IoStatus::failure(read_error);
  // A journal still here stands for a write that failed and could not be undone: it goes first.
  if (durable) {
    if (IoStatus status = roll_back_journal(path); !status.ok()) return status;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return IoStatus::last_error();
  const std::int64_t file_length = info.st_size;
  const std::int64_t at = mode == OpenMode::append ? file_length - file_length % kRecord : position;
  std::vector<char> old(static_cast<std::size_t>(
      std::clamp<std::int64_t>(file_length - at, 0, static_cast<std::int64_t>(size))));
  if (!old.empty() && read_fully(fd.get(), old.data(), old.size(), at) < 0) {
    return IoStatus::last_error();
  }
  if (durable) return put_journalled(bytes, size, at, old, file_length);
  std::size_t written = 0;
  if (IoStatus status = write_fully(fd.get(), {bytes, size}, at, written); !status.ok()) {
    undo_write(at, old, written, file_length);
    return status;
  }
  position = at + static_cast<std::int64_t>(size);
  return {};
}

// The write as one step across a power cut: the journal keeps what it covers until the file is
// durable. A write that fails is undone; when the undo cannot be made durable, the journal stays
// for the next write or the next start to put back.
IoStatus RecordStream::Impl::put_journalled(const char* bytes, std::size_t size, std::int64_t at,
                                            const std::vector<char>& old,
                                            std::int64_t file_length) {
  if (IoStatus status = begin_journal(path, {at, file_length, old}); !status.ok()) return status;
  std::size_t written = 0;
  IoStatus status = write_fully(fd.get(), {bytes, size}, at, written);
  if (status.ok()) status = sync_fd(fd.get());
  // Once the journal is gone the write stays; a journal that cannot go would undo it later.
  if (status.ok()) status = end_journal(path);
  if (!status.ok()) {
    undo_write(at, old, written, file_length);
    if (sync_fd(fd.get()).ok()) (void)end_journal(path);
    return status;
  }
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

IoStatus RecordStream::open(const std::filesystem::path& path, OpenMode mode) {
  close();
  if (!impl_) impl_ = std::make_unique<Impl>();
  Impl& s = *impl_;
  const bool creates = mode == OpenMode::append && is_missing(path);
  UniqueFd fd;
  IoStatus opened = open_regular_file(path, open_flags(mode), fd);
  if (!opened.ok() && mode == OpenMode::update &&
      (opened.error() == EACCES || opened.error() == EROFS)) {
    s.write_error = opened.error();  // readable still, but no write can succeed
    opened = open_regular_file(path, O_RDONLY, fd);
  }
  if (!opened.ok()) {
    s.write_error = 0;
    return opened;
  }
  if (creates) sync_folder_of(path);
  if (mode == OpenMode::read) s.write_error = EBADF;
  s.path = path;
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
  if (!s.fd.valid()) return false;
  if (!s.buffer) s.buffer = PageBuffer(kBufferBytes);
  const std::int64_t skipped = s.position % static_cast<std::int64_t>(kPageBytes);
  s.window_start = s.position - skipped;
  const ssize_t got = read_fully(s.fd.get(), s.buffer.data(), kBufferBytes, s.window_start);
  if (got < 0) s.read_error = errno;
  next_ = s.buffer.data() + skipped;
  end_ = s.buffer.data() + std::max<std::int64_t>(got, skipped);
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

IoStatus RecordStream::write(const staff& record) {
  return write(std::span<const staff>(&record, 1));
}

IoStatus RecordStream::write(std::span<const staff> records) {
  if (!impl_) return IoStatus::failure(EBADF);
  drop_window();
  return impl_->put(reinterpret_cast<const char*>(records.data()), records.size_bytes(), false);
}

IoStatus RecordStream::write_durably(const staff& record) {
  if (!impl_) return IoStatus::failure(EBADF);
  drop_window();
  return impl_->put(reinterpret_cast<const char*>(&record), kRecordSize, true);
}

IoStatus RecordStream::writable() const {
  if (!is_open()) return IoStatus::failure(EBADF);
  if (impl_->fd.valid() && impl_->write_error != 0) return IoStatus::failure(impl_->write_error);
  return {};
}

IoStatus RecordStream::set_owner(uid_t owner, gid_t group) {
  if (!is_open() || !impl_->fd.valid()) return IoStatus::failure(EBADF);
  struct stat info {};
  if (::fstat(impl_->fd.get(), &info) != 0) return IoStatus::last_error();
  if (info.st_uid == owner && info.st_gid == group) return {};
  return ::fchown(impl_->fd.get(), owner, group) == 0 ? IoStatus{} : IoStatus::last_error();
}

IoStatus RecordStream::set_mode(mode_t mode) {
  if (!is_open() || !impl_->fd.valid()) return IoStatus::failure(EBADF);
  return ::fchmod(impl_->fd.get(), mode) == 0 ? IoStatus{} : IoStatus::last_error();
}

IoStatus RecordStream::sync() {
  if (!is_open()) return IoStatus::failure(EBADF);
  if (!impl_->fd.valid()) return {};  // a missing file: nothing was written
  return sync_fd(impl_->fd.get());
}

}  // namespace gemmora::stock
