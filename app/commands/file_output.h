// Where the commands write: a file that takes its target's place whole or not at all (a scratch
// file beside it, synced and renamed over it), and standard output.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "stock/posix_file.h"

namespace gemmora::commands {

// Writes all of `bytes` to `fd` at its position (a pipe, a terminal or a file), retrying short
// writes and interruptions.
stock::IoStatus write_all(int fd, std::string_view bytes);

class ReplacingFile {
 public:
  // A scratch file of a fresh name beside `target`.
  static stock::IoStatus create_beside(ReplacingFile& file, const std::filesystem::path& target);
  ReplacingFile() = default;
  ~ReplacingFile();  // a file never put in place is removed
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Buffered; a failure is kept and returned by every later call.
  stock::IoStatus write(std::string_view bytes);
  // Writes what is buffered, syncs the file, gives it `mode` and renames it over the target.
  stock::IoStatus put_in_place(mode_t mode);
  std::int64_t written() const { return flushed_ + static_cast<std::int64_t>(buffer_.size()); }

 private:
  stock::IoStatus flush();

  std::filesystem::path target_;
  std::filesystem::path scratch_;
  stock::UniqueFd fd_;
  std::string buffer_;
  std::int64_t flushed_ = 0;
  std::int64_t synced_from_ = 0;  // writeback is started behind us, a few MiB at a time
  int error_ = 0;
  bool in_place_ = false;
};

// The length of the file at `path`; -1 when it cannot be known (errno says why).
std::int64_t file_length(const std::filesystem::path& path);
// The permission bits a new file at `path` gets: those of the file there now, else what the
// umask leaves of `fresh`.
mode_t mode_for_new_file(const std::filesystem::path& path, mode_t fresh = 0666);

}  // namespace gemmora::commands
