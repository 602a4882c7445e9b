// The small POSIX file toolkit of the stock layer and the login setting: a descriptor that is
// closed when its owner goes, calls retried on EINTR, whole writes, syncs, and the replacement of
// a file in one atomic step. Failures come back as an IoStatus holding the errno of the call.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "stock/io_status.h"

namespace gemmora::stock {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor, where a write already synced has nothing left to report.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes now and reports it, so that a late write error (told by close) is not lost.
  IoStatus close_checked() {
    return ::close(std::exchange(fd_, -1)) == 0 ? IoStatus{} : IoStatus::last_error();
  }

 private:
  int fd_ = -1;
};

// Runs a call again while a signal interrupts it (close is not one of them: it is never retried).
template <typename Call>
auto retrying(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

// The refusal of a file whose type `mode` shows is not a regular file, worded like the system's
// own reasons: "Is a FIFO", "Is a directory" (EISDIR for a directory, EINVAL otherwise). With a
// `name`, the reason names the file: "test.dat is a FIFO".
IoStatus not_a_regular_file(mode_t mode, std::string_view name = {});
// Opens `path` with `flags` (and mode 0644 when O_CREAT makes it) into `fd`, following links,
// only when it is a regular file. Whatever else may stand under a shop file's name (a directory,
// a FIFO, a device, a socket, or a link to one) is refused before it is read or written, and the
// open itself never blocks: opening a FIFO waits for a writer, reading a device may never end.
// `fd` is left closed on a failure.
IoStatus open_regular_file(const std::filesystem::path& path, int flags, UniqueFd& fd);

// Writes all of `bytes` at `offset`, retrying short writes; `written` tells how far it got on a
// failure.
IoStatus write_fully(int fd, std::string_view bytes, std::int64_t offset, std::size_t& written);
IoStatus sync_fd(int fd);
// Makes the names in a folder durable: a rename or a new file is not, until its folder is synced.
IoStatus sync_folder(const std::filesystem::path& folder);
// Renames `temporary` over `target` in one step: a reader sees the old file or the new one, never
// a part. When the rename fails, the temporary is removed.
IoStatus rename_over(const std::filesystem::path& temporary, const std::filesystem::path& target);
// Replaces `folder`/`target` by a file holding `content`, created with `mode`: written to a
// temporary of its own beside it, synced, renamed over it, the folder synced.
IoStatus replace_file_atomically(const std::filesystem::path& folder, std::string_view target,
                                 std::string_view content, mode_t mode);
// Removes the temporaries of replacements of `target` that a crash or a power cut cut short.
// Only a start that holds the folder lock may: no replacement is being written then.
void remove_interrupted_replacements(const std::filesystem::path& folder, std::string_view target);

}  // namespace gemmora::stock
