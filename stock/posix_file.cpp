/*
 * Opens, writes, syncs and replaces files through POSIX calls, turning failed calls into an
 * IoStatus built from errno. An atomic replacement chains most of the helpers: a temporary is
 * created beside the target, filled by the positioned write loop, synced, closed, renamed over the
 * target, and then the folder is synced. Opening checks the file type both before and after the
 * open. No state is kept between calls except errno, which has to be read before another call can
 * change it.
 */
#include "stock/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

namespace gemmora::stock {

namespace {

// Creation and cleanup both build on this prefix, so a change here also changes which leftovers
// are found.
std::string temporary_prefix(std::string_view target) {
  return std::string(target) + ".new-";
}

// Opens a temporary file of our own beside `target`; the name is unused by anyone else.
std::pair<UniqueFd, std::filesystem::path> create_temporary(const std::filesystem::path& folder,
                                                            std::string_view target, mode_t mode) {
  constexpr int kAttempts = 100;  // names of temporaries left by a crash are skipped
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // For target "test.dat" and process 412 the first name is "test.dat.new-412-0". Staying in the
    // target's folder lets the later rename work within one filesystem.
    std::filesystem::path name = folder / (temporary_prefix(target) + std::to_string(::getpid()) +
                                           "-" + std::to_string(attempt));
    const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return {UniqueFd(fd), std::move(name)};
    // Only a taken name is worth another attempt. After the last one errno is still EEXIST, which
    // the caller reports.
    if (errno != EEXIST) break;
  }
  return {UniqueFd(), std::filesystem::path()};
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

IoStatus refuse_unless_regular(const struct stat& info) {
  return S_ISREG(info.st_mode) ? IoStatus{} : not_a_regular_file(info.st_mode);
}

}  // namespace

IoStatus not_a_regular_file(mode_t mode, std::string_view name) {
  std::string reason = name.empty() ? "Is " : std::string(name) + " is ";
  return IoStatus::failure(S_ISDIR(mode) ? EISDIR : EINVAL, reason + kind_of(mode));
}

IoStatus open_regular_file(const std::filesystem::path& path, int flags, UniqueFd& fd) {
  fd.reset();
  // Looked at first, so that nothing else is opened at all: opening a device can do things.
  struct stat info {};
  // A failed stat is not reported here: a missing file may be about to be created, and otherwise
  // the open gives the error, such as the ENOENT that callers test for.
  if (::stat(path.c_str(), &info) == 0) {
    if (IoStatus refused = refuse_unless_regular(info); !refused.ok()) return refused;
  }
  // Non-blocking, in case something else took the name since: a FIFO then opens at once.
  UniqueFd file(
      retrying([&] { return ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644); }));
  if (!file.valid()) return IoStatus::last_error();
  // Checks the descriptor itself, since the name may have come to mean another file after the
  // stat.
  if (::fstat(file.get(), &info) != 0) return IoStatus::last_error();
  if (IoStatus refused = refuse_unless_regular(info); !refused.ok()) return refused;
  const int status_flags = ::fcntl(file.get(), F_GETFL);
  // Clears O_NONBLOCK alone and keeps the other status flags.
  if (status_flags < 0 || ::fcntl(file.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return IoStatus::last_error();
  }
  fd = std::move(file);
  return {};
}

IoStatus write_fully(int fd, std::string_view bytes, std::int64_t offset, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    // A short write resumes where it stopped: if 4 of 10 bytes go in at offset 100, the next call
    // writes 6 at 104.
    const ssize_t put = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                 offset + static_cast<std::int64_t>(written));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return IoStatus::last_error();
    // Zero sets no errno, and looping on it might never end.
    if (put == 0) return IoStatus::failure(ENOSPC);
    written += static_cast<std::size_t>(put);
  }
  return {};
}

IoStatus sync_fd(int fd) {
  return retrying([&] { return ::fsync(fd); }) == 0 ? IoStatus{} : IoStatus::last_error();
}

IoStatus sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return IoStatus::last_error();
  if (IoStatus synced = sync_fd(dir.get()); !synced.ok()) return synced;
  return dir.close_checked();
}

IoStatus rename_over(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  if (std::rename(temporary.c_str(), target.c_str()) == 0) return {};
  // Taken before the unlink, which may overwrite errno.
  const IoStatus failed = IoStatus::last_error();
  (void)::unlink(temporary.c_str());
  return failed;
}

IoStatus replace_file_atomically(const std::filesystem::path& folder, std::string_view target,
                                 std::string_view content, mode_t mode) {
  auto [file, temporary] = create_temporary(folder, target, mode);
  if (!file.valid()) return IoStatus::last_error();
  std::size_t written = 0;
  // The umask can strip bits from the mode given to open: 0644 under umask 077 creates 0600.
  // fchmod sets the full mode.
  IoStatus status = ::fchmod(file.get(), mode) == 0 ? IoStatus{} : IoStatus::last_error();
  if (status.ok()) status = write_fully(file.get(), content, 0, written);
  if (status.ok()) status = sync_fd(file.get());
  if (status.ok()) status = file.close_checked();
  if (!status.ok()) {
    (void)::unlink(temporary.c_str());
    return status;
  }
  // Renamed only after the sync and close succeed, so the target's name never passes to content
  // that failed to reach the disk.
  if (status = rename_over(temporary, folder / target); !status.ok()) return status;
  // A failure here comes after the rename: the target already holds the new content.
  return sync_folder(folder);
}

void remove_interrupted_replacements(const std::filesystem::path& folder, std::string_view target) {
  const std::string prefix = temporary_prefix(target);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // Matches whatever process number follows the prefix, as the crashed process had a different
    // one.
    if (entry.path().filename().string().starts_with(prefix)) (void)::unlink(entry.path().c_str());
  }
}

}  // namespace gemmora::stock
