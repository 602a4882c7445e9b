// The one door to the operating system for the shop's files. Every call that the stock wing, the
// login setting and the commands make on a file (open, read, write, sync, truncate, rename,
// unlink, lock, stat, ownership) goes through a ShopFiles: the program passes the system's own
// (system_files()), the fault and power-cut tests pass one that fails, kills or records at the
// call they choose. Nothing above this header calls the operating system for a file.
//
// Each call is the system call of its name, made once (retried only where a signal interrupted
// it), and says how it went as an IoStatus; descriptors are plain ints, owned by File below.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stock/io_status.h"

namespace gemmora::stock {

using Path = std::filesystem::path;

// `offset` of read() and write() that means "at the descriptor's position" (a pipe, a terminal).
inline constexpr std::int64_t kAtStreamPosition = -1;

enum class Follow { links, no_links };    // stat(2) or lstat(2)
enum class Overwrite { allowed, never };  // rename(2), or renameat2's RENAME_NOREPLACE

class ShopFiles {
 public:
  virtual ~ShopFiles() = default;

  // open(2) with O_CLOEXEC added; `mode` counts only with O_CREAT.
  virtual IoStatus open(const Path& path, int flags, mode_t mode, int& fd) = 0;
  virtual IoStatus close(int fd) = 0;
  // pread(2) at `offset`, or read(2) at kAtStreamPosition; `done` bytes came, 0 at the end.
  virtual IoStatus read(int fd, char* bytes, std::size_t size, std::int64_t offset,
                        std::size_t& done) = 0;
  // pwrite(2) at `offset`, or write(2) at kAtStreamPosition; `done` bytes went.
  virtual IoStatus write(int fd, const char* bytes, std::size_t size, std::int64_t offset,
                         std::size_t& done) = 0;
  virtual IoStatus sync(int fd) = 0;                           // fsync(2)
  virtual IoStatus truncate(int fd, std::int64_t length) = 0;  // ftruncate(2)
  virtual IoStatus stat(int fd, struct stat& info) = 0;        // fstat(2)
  virtual IoStatus stat(const Path& path, Follow follow, struct stat& info) = 0;
  // fstatfs(2): what the filesystem holding the file is.
  virtual IoStatus filesystem(int fd, struct statfs& info) = 0;
  // statx(2) of the descriptor: the file's birth time, nothing where its filesystem keeps none.
  virtual IoStatus birth_time(int fd, std::optional<timespec>& born) = 0;
  virtual IoStatus rename(const Path& from, const Path& to, Overwrite overwrite) = 0;
  virtual IoStatus unlink(const Path& path) = 0;
  // Whether the running account may write `path` (faccessat(2), AT_EACCESS): EACCES if not.
  virtual IoStatus may_write(const Path& path) = 0;
  virtual IoStatus chown(int fd, uid_t owner, gid_t group) = 0;  // fchown(2)
  virtual IoStatus chmod(int fd, mode_t mode) = 0;               // fchmod(2)
  // flock(2): an exclusive lock, never waited for (EWOULDBLOCK when another holds it).
  virtual IoStatus lock(int fd) = 0;
  // fcntl(2) F_OFD_SETLK: a write lock on the whole file, held until the open file the
  // descriptor stands for is closed, never waited for (EWOULDBLOCK when another holds a lock on
  // it). Only a descriptor open for writing can take it.
  virtual IoStatus lock_records(int fd) = 0;
  // fcntl(2) F_OFD_GETLK: the kind of lock another holds that keeps lock_records out (F_RDLCK,
  // F_WRLCK), F_UNLCK when none does.
  virtual IoStatus records_lock_holder(int fd, short& kind) = 0;
  // libattr's attr_copy_fd(3): the extended attributes of one file, its ACL among them, put on
  // another, as cp -a puts them (the ones /etc/xattr.conf leaves out stay out). A filesystem
  // that keeps none is no failure.
  virtual IoStatus copy_attributes(int from_fd, int to_fd) = 0;
  // Clears O_NONBLOCK (ioctl(2) FIONBIO), for a file opened without waiting.
  virtual IoStatus set_blocking(int fd) = 0;
  virtual IoStatus read_link(const Path& path, std::string& target) = 0;  // readlink(2)
  // The names in a folder, "." and ".." left out.
  virtual IoStatus list_folder(const Path& folder, std::vector<std::string>& names) = 0;
  // Asks the kernel to start writing out a range (sync_file_range(2)), so that a later sync
  // waits less; a hint, so nothing is reported.
  virtual void start_writeback(int fd, std::int64_t offset, std::int64_t length) = 0;
  // The account the program runs as (geteuid(2)), which the trust in leftovers is measured by.
  virtual uid_t account() = 0;
  // The time (clock_gettime(2), CLOCK_REALTIME) that a file's times are measured against.
  virtual timespec now() = 0;
};

// The system's own calls. It holds no state: every caller may share it.
ShopFiles& system_files();

// The permission bits a new file loses (the umask), read without changing it.
mode_t creation_mask();

// Before anything else is opened: standard input, output and error that are closed are opened
// on /dev/null, so that no shop file can ever become descriptor 0, 1 or 2 (and a message meant
// for the terminal never lands in one). Says which of the three were closed.
struct StandardStreams {
  bool input_closed = false;
  bool output_closed = false;
  bool error_closed = false;
};
StandardStreams keep_standard_streams_open();

// A scratch copy must not outlive the program when it has not yet taken its file's place. While
// a guard stands, a signal that ends the program first removes the scratch copy (unlink is safe
// in a signal handler), then goes on to whatever handled the signal before: the terminal's
// restore, or the default action. One guard stands at a time.
class ScratchGuard {
 public:
  explicit ScratchGuard(const Path& scratch);
  ~ScratchGuard();
  ScratchGuard(const ScratchGuard&) = delete;
  ScratchGuard& operator=(const ScratchGuard&) = delete;

  // The signals whose default action ends the program; one the program ignores is left alone.
  static constexpr std::array<int, 12> kSignals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                                   SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                                   SIGABRT, SIGXFSZ, SIGXCPU, SIGALRM};
  // Of those, the ones that end the program only at their default action: the program itself
  // never handles them, so a handler found on one (a timer's alarm, a test's size limit) means
  // that the signal is expected and the work goes on; such a signal is left to its handler.
  static constexpr std::array<int, 3> kFatalOnlyByDefault = {SIGXFSZ, SIGXCPU, SIGALRM};

 private:
  std::array<bool, kSignals.size()> installed_{};
};

// Text as the bytes a write takes.
inline std::span<const char> bytes_of(std::string_view text) {
  return {text.data(), text.size()};
}

// Writes all of `bytes` to a descriptor the caller keeps (standard output, say), retrying short
// writes; kAtStreamPosition writes in order at its position.
IoStatus write_whole(ShopFiles& files, int fd, std::span<const char> bytes, std::int64_t offset);

// Holds back, while it stands, the signals a ScratchGuard answers: a scratch copy is made and its
// guard armed (or the copy removed and the guard dropped) with none of them in between, so that
// no signal finds the one without the other. A signal held back comes when it goes.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_{};
};

// A descriptor opened through a ShopFiles, closed through it when its owner goes.
class File {
 public:
  File() = default;
  File(ShopFiles& files, int fd) : files_(&files), fd_(fd) {}
  ~File() { reset(); }
  File(File&& other) noexcept : files_(other.files_), fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      reset();
      files_ = other.files_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  ShopFiles& files() const { return *files_; }

  // Closes the descriptor where nothing is left to report (what mattered was synced).
  void reset() {
    if (fd_ >= 0) (void)files_->close(std::exchange(fd_, -1));
  }
  // Closes now and reports it, so that a late write error told by close is not lost.
  IoStatus close_checked() { return files_->close(std::exchange(fd_, -1)); }

  // Reads until `bytes` is full or the file ends; `done` tells how many came.
  IoStatus read_at(std::span<char> bytes, std::int64_t offset, std::size_t& done);
  // Writes all of `bytes`, retrying short writes (kAtStreamPosition: at the position, in order).
  IoStatus write_at(std::span<const char> bytes, std::int64_t offset) {
    return write_whole(*files_, fd_, bytes, offset);
  }
  IoStatus sync() { return files_->sync(fd_); }
  IoStatus truncate(std::int64_t length) { return files_->truncate(fd_, length); }
  IoStatus stat(struct stat& info) { return files_->stat(fd_, info); }
  IoStatus filesystem(struct statfs& info) { return files_->filesystem(fd_, info); }

 private:
  ShopFiles* files_ = nullptr;
  int fd_ = -1;
};

}  // namespace gemmora::stock
