#include "app/commands/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace gemmora::commands {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
// The kernel is asked to start writing out each piece this large as soon as it is written, so
// that the final sync waits for the last piece only.
constexpr std::int64_t kWritebackStep = std::int64_t{8} << 20;

using stock::IoStatus;

}  // namespace

stock::IoStatus write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return IoStatus::last_error();
    if (put == 0) return stock::IoStatus::failure(ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

std::int64_t file_length(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

mode_t mode_for_new_file(const std::filesystem::path& path, mode_t fresh) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return info.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return fresh & ~mask;
}

stock::IoStatus ReplacingFile::create_beside(ReplacingFile& file,
                                             const std::filesystem::path& target) {
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  stock::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return IoStatus::last_error();
  file.target_ = target;
  file.scratch_ = pattern;
  file.fd_ = std::move(fd);
  return {};
}

ReplacingFile::~ReplacingFile() {
  if (in_place_ || scratch_.empty()) return;
  fd_.reset();
  (void)::unlink(scratch_.c_str());
}

stock::IoStatus ReplacingFile::write(std::string_view bytes) {
  if (error_ != 0) return stock::IoStatus::failure(error_);
  buffer_ += bytes;
  return buffer_.size() >= kBufferBytes ? flush() : stock::IoStatus{};
}

stock::IoStatus ReplacingFile::flush() {
  if (error_ != 0) return stock::IoStatus::failure(error_);
  std::size_t written = 0;
  if (IoStatus status = stock::write_fully(fd_.get(), buffer_, flushed_, written); !status.ok()) {
    error_ = status.error();
    return status;
  }
  flushed_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
  if (flushed_ - synced_from_ >= kWritebackStep) {
    (void)::sync_file_range(fd_.get(), synced_from_, flushed_ - synced_from_,
                            SYNC_FILE_RANGE_WRITE);
    synced_from_ = flushed_;
  }
  return {};
}

stock::IoStatus ReplacingFile::put_in_place(mode_t mode) {
  if (stock::IoStatus status = flush(); !status.ok()) return status;
  if (::fchmod(fd_.get(), mode) != 0) return IoStatus::last_error();
  if (IoStatus synced = stock::sync_fd(fd_.get()); !synced.ok()) return synced;
  if (IoStatus closed = fd_.close_checked(); !closed.ok()) return closed;
  if (IoStatus renamed = stock::rename_over(scratch_, target_); !renamed.ok()) return renamed;
  in_place_ = true;
  // The new file is in place either way; some filesystems cannot sync a folder at all.
  (void)stock::sync_folder(target_.parent_path().empty() ? "." : target_.parent_path());
  return {};
}

}  // namespace gemmora::commands
