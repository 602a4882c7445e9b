// The system's side of the shop-files door: the only place outside the terminal where the
// program calls the operating system for a file.
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "stock/file/shop_files.h"

namespace gemmora::stock {

namespace {

// Runs a call again while a signal interrupts it (close is not one of them: it is never retried).
template <typename Call>
auto retrying(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

IoStatus status_of(int result) {
  return result == 0 ? IoStatus{} : IoStatus::last_error();
}

// The attributes a copy takes: all but those /etc/xattr.conf says no copy takes (a filesystem's
// private ones, the kernel's own). The ACLs, which it leaves to libacl as cp does, go along as the
// bytes they are.
int all_but_skipped(const char* name, struct error_context* context) {
  return ::attr_copy_action(name, context) != ATTR_ACTION_SKIP ? 1 : 0;
}

struct flock whole_file(short kind) {
  struct flock whole {};
  whole.l_type = kind;
  whole.l_whence = SEEK_SET;
  return whole;  // l_start 0 and l_len 0: every byte, however far the file grows
}

class SystemFiles final : public ShopFiles {
 public:
  IoStatus open(const Path& path, int flags, mode_t mode, int& fd) override {
    fd = retrying([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
    return fd >= 0 ? IoStatus{} : IoStatus::last_error();
  }

  IoStatus close(int fd) override { return status_of(::close(fd)); }

  IoStatus read(int fd, char* bytes, std::size_t size, std::int64_t offset,
                std::size_t& done) override {
    const ssize_t got = retrying([&] {
      return offset == kAtStreamPosition ? ::read(fd, bytes, size)
                                         : ::pread(fd, bytes, size, offset);
    });
    done = got > 0 ? static_cast<std::size_t>(got) : 0;
    return got >= 0 ? IoStatus{} : IoStatus::last_error();
  }

  IoStatus write(int fd, const char* bytes, std::size_t size, std::int64_t offset,
                 std::size_t& done) override {
    const ssize_t put = retrying([&] {
      return offset == kAtStreamPosition ? ::write(fd, bytes, size)
                                         : ::pwrite(fd, bytes, size, offset);
    });
    done = put > 0 ? static_cast<std::size_t>(put) : 0;
    return put >= 0 ? IoStatus{} : IoStatus::last_error();
  }

  IoStatus sync(int fd) override {
    return status_of(retrying([&] { return ::fsync(fd); }));
  }

  IoStatus truncate(int fd, std::int64_t length) override {
    return status_of(retrying([&] { return ::ftruncate(fd, length); }));
  }

  IoStatus stat(int fd, struct stat& info) override { return status_of(::fstat(fd, &info)); }
  IoStatus filesystem(int fd, struct statfs& info) override {
    return status_of(::fstatfs(fd, &info));
  }

  IoStatus birth_time(int fd, std::optional<timespec>& born) override {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0) return IoStatus::last_error();
    born.reset();
    if ((info.stx_mask & STATX_BTIME) != 0) {
      born = timespec{static_cast<time_t>(info.stx_btime.tv_sec),
                      static_cast<long>(info.stx_btime.tv_nsec)};
    }
    return {};
  }

  IoStatus stat(const Path& path, Follow follow, struct stat& info) override {
    return status_of(follow == Follow::links ? ::stat(path.c_str(), &info)
                                             : ::lstat(path.c_str(), &info));
  }

  IoStatus rename(const Path& from, const Path& to, Overwrite overwrite) override {
    if (overwrite == Overwrite::allowed) return status_of(::rename(from.c_str(), to.c_str()));
    return status_of(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
  }

  IoStatus unlink(const Path& path) override { return status_of(::unlink(path.c_str())); }

  IoStatus may_write(const Path& path) override {
    return status_of(::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS));
  }

  IoStatus chown(int fd, uid_t owner, gid_t group) override {
    return status_of(::fchown(fd, owner, group));
  }

  IoStatus chmod(int fd, mode_t mode) override { return status_of(::fchmod(fd, mode)); }

  IoStatus lock(int fd) override {
    return status_of(retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }));
  }

  IoStatus lock_records(int fd) override {
    struct flock whole = whole_file(F_WRLCK);
    return status_of(retrying([&] { return ::fcntl(fd, F_OFD_SETLK, &whole); }));
  }

  IoStatus records_lock_holder(int fd, short& kind) override {
    struct flock whole = whole_file(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &whole) != 0) return IoStatus::last_error();
    kind = whole.l_type;
    return {};
  }

  IoStatus copy_attributes(int from_fd, int to_fd) override {
    // No error context: what went wrong comes back in errno, and the caller tells it.
    return status_of(::attr_copy_fd(nullptr, from_fd, nullptr, to_fd, all_but_skipped, nullptr));
  }

  IoStatus set_blocking(int fd) override {
    int non_blocking = 0;
    return status_of(::ioctl(fd, FIONBIO, &non_blocking));
  }

  IoStatus read_link(const Path& path, std::string& target) override {
    std::array<char, 4096> bytes{};
    const ssize_t length = ::readlink(path.c_str(), bytes.data(), bytes.size());
    if (length < 0) return IoStatus::last_error();
    if (static_cast<std::size_t>(length) == bytes.size()) return IoStatus::failure(ENAMETOOLONG);
    target.assign(bytes.data(), static_cast<std::size_t>(length));
    return {};
  }

  IoStatus list_folder(const Path& folder, std::vector<std::string>& names) override {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return IoStatus::last_error();
    names.clear();
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    return errno == 0 ? IoStatus{} : IoStatus::last_error();
  }

  void start_writeback(int fd, std::int64_t offset, std::int64_t length) override {
    (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
  }

  uid_t account() override { return ::geteuid(); }

  timespec now() override {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
  }
};

// What the scratch guard's handler needs, prepared before it can run: it may come at any moment,
// so it reads plain memory and makes only async-signal-safe calls. Shared with the handler by
// necessity.
struct PreparedScratch {
  volatile std::sig_atomic_t armed = 0;
  char path[PATH_MAX]{};
  std::array<struct sigaction, ScratchGuard::kSignals.size()> before{};
};
PreparedScratch g_scratch;  // NOLINT: the signal handler's prepared bytes

void remove_scratch_then_pass_on(int signal_number) {
  const int saved_errno = errno;
  if (g_scratch.armed) {
    g_scratch.armed = 0;
    (void)::unlink(g_scratch.path);
  }
  for (std::size_t i = 0; i < ScratchGuard::kSignals.size(); ++i) {
    if (ScratchGuard::kSignals[i] == signal_number) {
      (void)::sigaction(signal_number, &g_scratch.before[i], nullptr);
    }
  }
  // Blocked while this handler runs, so it reaches the handler before ours once this returns.
  (void)::raise(signal_number);
  errno = saved_errno;
}

// Whether `signal_number`, handled as `now`, ends the program when it comes.
bool ends_the_program(int signal_number, const struct sigaction& now) {
  if (now.sa_handler == SIG_IGN) return false;
  const auto& by_default = ScratchGuard::kFatalOnlyByDefault;
  const bool only_by_default =
      std::find(by_default.begin(), by_default.end(), signal_number) != by_default.end();
  return !only_by_default || now.sa_handler == SIG_DFL;
}

bool is_closed(int fd) {
  return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF;
}

}  // namespace

ShopFiles& system_files() {
  static SystemFiles files;  // stateless: shared by every caller
  return files;
}

mode_t creation_mask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

StandardStreams keep_standard_streams_open() {
  StandardStreams closed{is_closed(STDIN_FILENO), is_closed(STDOUT_FILENO),
                         is_closed(STDERR_FILENO)};
  // Opened in order, so each takes the lowest free descriptor: the closed one.
  for (const bool was_closed : {closed.input_closed, closed.output_closed, closed.error_closed}) {
    if (was_closed) (void)::open("/dev/null", O_RDWR);
  }
  return closed;
}

ScratchGuard::ScratchGuard(const Path& scratch) {
  const std::string& path = scratch.native();
  if (path.size() >= sizeof g_scratch.path) return;  // the next start removes it instead
  g_scratch.armed = 0;
  std::memcpy(g_scratch.path, path.c_str(), path.size() + 1);
  struct sigaction ours {};
  ours.sa_handler = remove_scratch_then_pass_on;
  sigemptyset(&ours.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction before {};
    if (::sigaction(kSignals[i], nullptr, &before) != 0 || !ends_the_program(kSignals[i], before))
      continue;
    g_scratch.before[i] = before;
    installed_[i] = ::sigaction(kSignals[i], &ours, nullptr) == 0;
  }
  g_scratch.armed = 1;
}

ScratchGuard::~ScratchGuard() {
  g_scratch.armed = 0;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed_[i]) (void)::sigaction(kSignals[i], &g_scratch.before[i], nullptr);
  }
}

IoStatus File::read_at(std::span<char> bytes, std::int64_t offset, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    std::size_t got = 0;
    const std::int64_t at =
        offset == kAtStreamPosition ? kAtStreamPosition : offset + std::int64_t(done);
    if (IoStatus status = files_->read(fd_, bytes.data() + done, bytes.size() - done, at, got);
        !status.ok()) {
      return status;
    }
    if (got == 0) break;
    done += got;
  }
  return {};
}

HeldSignals::HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : ScratchGuard::kSignals) sigaddset(&held, signal_number);
  (void)::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

HeldSignals::~HeldSignals() {
  (void)::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

IoStatus write_whole(ShopFiles& files, int fd, std::span<const char> bytes, std::int64_t offset) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    std::size_t put = 0;
    const std::int64_t at =
        offset == kAtStreamPosition ? kAtStreamPosition : offset + std::int64_t(written);
    if (IoStatus status = files.write(fd, bytes.data() + written, bytes.size() - written, at, put);
        !status.ok()) {
      return status;
    }
    if (put == 0) return IoStatus::failure(ENOSPC);  // a write that takes nothing: a full disk
    written += put;
  }
  return {};
}

}  // namespace gemmora::stock
