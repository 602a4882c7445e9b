// A test-only interposition library (LD_PRELOAD) over the file calls of the stock layer. It counts
// every call made on a path inside one folder, or on a descriptor opened there, and can make the
// Nth of them fail, cut a write short, or kill the process just before it. It can also record
// every call that changes the folder, with what a replay of it on another disk needs.
//
// clang-format off
//   GEMMORA_FAULT_DIR     the shop folder, an absolute path; calls elsewhere are not counted
//                         (relative paths count when the process was started in the folder)
//   GEMMORA_FAULT_AT      N: the counted call that the fault hits (1 is the first; unset: none)
//   GEMMORA_FAULT_MODE    fail (default): call N is not made and fails with the errno
//                         kill: SIGKILL just before call N
//                         term: SIGTERM just before call N (the program's handlers run)
//                         full: the disk fills up at call N: from then on a write may overwrite
//                               what a file holds, but the first one that grows a file puts only
//                               half of the growth, and every later growth fails with the errno
//   GEMMORA_FAULT_ERRNO   EIO (default; ENOSPC in full mode), ENOSPC, EINTR, EDQUOT, EROFS,
//                         EACCES, or a number
//   GEMMORA_FAULT_REPORT  a file that gets one line per counted call, written as it is made:
//                         "<index> <call> <file name>", with " fault" on the line of call N
//   GEMMORA_RECORD_LOG    a file that gets one line per call that succeeded in changing the
//                         folder or making it durable, in the order they were made:
//                           open <fd> <name> <flags> <mode> <created: 0|1>
//                           write <fd> <offset> <bytes in hex>     (write and pwrite)
//                           ftruncate <fd> <length>
//                           fsync <fd>, fdatasync <fd>, close <fd>
//                           rename <from> <to>, unlink <name>
//                           mark <text>                            (gemmora_record_mark below)
//                         <name> is the file name inside the folder, "." for the folder itself.
// clang-format on
//
// The state lives in this library's one instance, as an interposer's must; the program keeps its
// plain calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

enum class Mode { fail, kill, term, full };

struct ErrnoName {
  const char* name;
  int value;
};
constexpr std::array<ErrnoName, 6> kErrnoNames{{
    {"EIO", EIO},
    {"ENOSPC", ENOSPC},
    {"EINTR", EINTR},
    {"EDQUOT", EDQUOT},
    {"EROFS", EROFS},
    {"EACCES", EACCES},
}};

constexpr int kTrackedFds = 1024;
constexpr std::size_t kNameSize = 32;

template <typename F>
F real(const char* name) {
  void* symbol = ::dlsym(RTLD_NEXT, name);
  F function;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

int errno_from(const char* text) {
  if (text == nullptr || *text == '\0') return EIO;
  for (const ErrnoName& e : kErrnoNames) {
    if (std::strcmp(e.name, text) == 0) return e.value;
  }
  const int number = std::atoi(text);
  return number > 0 ? number : EIO;
}

Mode mode_from(const char* text) {
  if (text == nullptr) return Mode::fail;
  const std::string_view mode(text);
  if (mode == "kill") return Mode::kill;
  if (mode == "term") return Mode::term;
  if (mode == "full") return Mode::full;
  return Mode::fail;
}

struct Injector {
  std::string_view folder;
  long fault_at = 0;
  Mode mode = Mode::fail;
  int error = EIO;
  int report = -1;
  int record = -1;
  long counted = 0;
  bool disk_full = false;     // full mode, once call N is reached
  bool half_written = false;  // full mode: the one short write is done
  bool in_folder = false;     // the process works in the folder: relative paths lie in it
  std::array<std::array<char, kNameSize>, kTrackedFds> fd_names{};  // "" when not tracked

  Injector() {
    const char* dir = std::getenv("GEMMORA_FAULT_DIR");
    folder = dir != nullptr ? dir : "";
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    std::array<char, 4096> cwd{};
    in_folder = !folder.empty() && ::getcwd(cwd.data(), cwd.size()) != nullptr &&
                folder == std::string_view(cwd.data());
    if (const char* at = std::getenv("GEMMORA_FAULT_AT")) fault_at = std::atol(at);
    mode = mode_from(std::getenv("GEMMORA_FAULT_MODE"));
    const char* error_name = std::getenv("GEMMORA_FAULT_ERRNO");
    error = error_name == nullptr && mode == Mode::full ? ENOSPC : errno_from(error_name);
    if (const char* path = std::getenv("GEMMORA_FAULT_REPORT")) {
      using OpenFn = int (*)(const char*, int, ...);
      report = real<OpenFn>("open")(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    if (const char* path = std::getenv("GEMMORA_RECORD_LOG")) {
      using OpenFn = int (*)(const char*, int, ...);
      record = real<OpenFn>("open")(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
  }

  // The name a counted call is reported under: the file name inside the folder, "." for the
  // folder itself; nullptr for a path outside it. A relative path counts when the process works
  // in the folder, as the program itself does.
  const char* name_in_folder(const char* path) const {
    if (folder.empty() || path == nullptr || path[0] == '\0') return nullptr;
    if (path[0] != '/') {
      if (!in_folder) return nullptr;
      while (path[0] == '.' && path[1] == '/') path += 2;
      return path[0] == '\0' ? "." : path;
    }
    const std::string_view p(path);
    if (p == folder) return ".";
    if (p.size() > folder.size() && p.substr(0, folder.size()) == folder &&
        p[folder.size()] == '/') {
      return path + folder.size() + 1;
    }
    return nullptr;
  }

  const char* name_of_fd(int fd) const {
    if (fd < 0 || fd >= kTrackedFds || fd_names[fd][0] == '\0') return nullptr;
    return fd_names[fd].data();
  }

  void track(int fd, const char* name) {
    if (fd < 0 || fd >= kTrackedFds) return;
    std::snprintf(fd_names[fd].data(), kNameSize, "%s", name);
  }
  void untrack(int fd) {
    if (fd >= 0 && fd < kTrackedFds) fd_names[fd][0] = '\0';
  }

  void write_report(long index, const char* call, const char* name, bool fault) const {
    if (report < 0) return;
    std::array<char, 128> line{};
    const int length = std::snprintf(line.data(), line.size(), "%ld %s %s%s\n", index, call, name,
                                     fault ? " fault" : "");
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    static const WriteFn write_fn = real<WriteFn>("write");
    if (length > 0) (void)write_fn(report, line.data(), static_cast<size_t>(length));
  }

  bool recording() const { return record >= 0; }

  void record_bytes(const char* bytes, size_t length) const {
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    static const WriteFn write_fn = real<WriteFn>("write");
    while (length > 0) {
      const ssize_t put = write_fn(record, bytes, length);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;
      bytes += put;
      length -= static_cast<size_t>(put);
    }
  }

  // One line of the record; errno is kept, as the caller's call left it.
  __attribute__((format(printf, 2, 3))) void record_line(const char* format, ...) const {
    if (!recording()) return;
    const int saved = errno;
    std::array<char, 512> line{};
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line.data(), line.size() - 1, format, args);
    va_end(args);
    if (length > 0) {
      const size_t size = std::min(static_cast<size_t>(length), line.size() - 2);
      line[size] = '\n';
      record_bytes(line.data(), size + 1);
    }
    errno = saved;
  }

  // The bytes a write put, in hex, so that a replay can put them again.
  void record_write(int fd, off_t at, const void* bytes, size_t count) const {
    if (!recording()) return;
    const int saved = errno;
    std::array<char, 64> head{};
    const int length =
        std::snprintf(head.data(), head.size(), "write %d %lld ", fd, static_cast<long long>(at));
    if (length > 0) record_bytes(head.data(), static_cast<size_t>(length));
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, 4096> hex{};
    const auto* in = static_cast<const unsigned char*>(bytes);
    for (size_t done = 0; done < count;) {
      size_t used = 0;
      for (; used + 2 <= hex.size() && done < count; ++done) {
        hex[used++] = kDigits[in[done] >> 4];
        hex[used++] = kDigits[in[done] & 0xF];
      }
      record_bytes(hex.data(), used);
    }
    record_bytes("\n", 1);
    errno = saved;
  }

  // Counts one call; true when it must fail (errno is then set). Kill mode ends the process here.
  bool hits(const char* call, const char* name) {
    const long index = ++counted;
    const bool at_fault = index == fault_at;
    write_report(index, call, name, at_fault);
    if (!at_fault) return false;
    switch (mode) {
      case Mode::kill:
        ::raise(SIGKILL);
        return false;
      case Mode::term:
        ::raise(SIGTERM);
        return false;
      case Mode::full:
        disk_full = true;
        return false;
      case Mode::fail:
        errno = error;
        return true;
    }
    return false;
  }

  // Full mode: how many of `count` bytes at `offset` a write may put; -1 when it must fail. A
  // full disk still lets a write over bytes the file holds; only growing it runs out of room,
  // and the first write that grows it gets half of what it asks for.
  ssize_t room_for(int fd, size_t count, off_t offset) {
    if (!disk_full) return static_cast<ssize_t>(count);
    using FstatFn = int (*)(int, struct stat*);
    static const FstatFn real_fstat = real<FstatFn>("fstat");
    struct stat info {};
    if (real_fstat(fd, &info) != 0) return static_cast<ssize_t>(count);
    const off_t inside = info.st_size > offset ? info.st_size - offset : 0;
    if (static_cast<off_t>(count) <= inside) return static_cast<ssize_t>(count);
    const size_t growth = count - static_cast<size_t>(inside);
    const size_t granted = half_written ? 0 : growth / 2;
    half_written = true;
    if (inside == 0 && granted == 0) {
      errno = error;
      return -1;
    }
    return static_cast<ssize_t>(static_cast<size_t>(inside) + granted);
  }
};

Injector& injector() {
  static Injector instance;
  return instance;
}

// The wrappers. Each counts its call when it touches the folder, then makes the real call.

int counted_open(const char* call, int dirfd, const char* path, int flags, mode_t mode) {
  using OpenatFn = int (*)(int, const char*, int, ...);
  static const OpenatFn real_openat = real<OpenatFn>("openat");
  Injector& in = injector();
  const bool from_cwd = path != nullptr && (path[0] == '/' || dirfd == AT_FDCWD);
  const char* name = from_cwd ? in.name_in_folder(path) : nullptr;
  if (name != nullptr && in.hits(call, name)) return -1;
  bool existed = true;
  if (name != nullptr && in.recording() && (flags & O_CREAT) != 0) {
    using StatFn = int (*)(const char*, struct stat*);
    static const StatFn real_lstat = real<StatFn>("lstat");
    struct stat info {};
    const int saved = errno;
    existed = real_lstat(path, &info) == 0;
    errno = saved;
  }
  const int fd = real_openat(dirfd, path, flags, mode);
  if (name != nullptr && fd >= 0) {
    in.track(fd, name);
    in.record_line("open %d %s %d %o %d", fd, name, flags, static_cast<unsigned>(mode),
                   existed ? 0 : 1);
  }
  return fd;
}

mode_t mode_argument(int flags, va_list args) {
  // O_TMPFILE holds O_DIRECTORY's bit: a plain folder open passes no mode.
  const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return has_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <typename F, typename... Args>
auto on_fd(const char* call, F function, int fd, Args... args) {
  Injector& in = injector();
  const char* name = in.name_of_fd(fd);
  using Result = decltype(function(fd, args...));
  if (name != nullptr && in.hits(call, name)) return static_cast<Result>(-1);
  return function(fd, args...);
}

// A write on a folder file may also find the disk full. `offset` is empty for write(), which
// writes at the descriptor's position (the end, with O_APPEND).
template <typename F, typename... Offset>
ssize_t write_on_fd(const char* call, F function, int fd, const void* bytes, size_t count,
                    Offset... offset) {
  Injector& in = injector();
  const char* name = in.name_of_fd(fd);
  if (name == nullptr) return function(fd, bytes, count, offset...);
  if (in.hits(call, name)) return -1;
  off_t at = 0;
  if constexpr (sizeof...(offset) == 1) {
    at = (offset, ...);
  } else {
    at = (::fcntl(fd, F_GETFL) & O_APPEND) != 0 ? ::lseek(fd, 0, SEEK_END)
                                                : ::lseek(fd, 0, SEEK_CUR);
  }
  const ssize_t room = in.room_for(fd, count, at);
  if (room < 0) return -1;
  const ssize_t put = function(fd, bytes, static_cast<size_t>(room), offset...);
  if (put > 0) in.record_write(fd, at, bytes, static_cast<size_t>(put));
  return put;
}

// A call on a descriptor that, when it succeeds, goes into the record as "<call> <fd>[ <n>]".
template <typename F, typename... Args>
int recorded_on_fd(const char* call, F function, int fd, Args... args) {
  const int result = on_fd(call, function, fd, args...);
  Injector& in = injector();
  if (result == 0 && in.name_of_fd(fd) != nullptr) {
    if constexpr (sizeof...(args) == 0) {
      in.record_line("%s %d", call, fd);
    } else {
      in.record_line("%s %d %lld", call, fd, static_cast<long long>(args)...);
    }
  }
  return result;
}

template <typename F, typename... Args>
int on_path(const char* call, F function, const char* path, Args... args) {
  Injector& in = injector();
  const char* name = in.name_in_folder(path);
  if (name != nullptr && in.hits(call, name)) return -1;
  return function(path, args...);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return counted_open("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return counted_open("open", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return counted_open("open", dirfd, path, flags, mode);
}

int close(int fd) {
  using CloseFn = int (*)(int);
  static const CloseFn real_close = real<CloseFn>("close");
  Injector& in = injector();
  const char* name = in.name_of_fd(fd);
  if (name == nullptr) return real_close(fd);
  const bool fails = in.hits("close", name);
  in.untrack(fd);
  const int result = real_close(fd);  // a failed close still frees the descriptor
  in.record_line("close %d", fd);
  if (!fails) return result;
  errno = in.error;
  return -1;
}

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using SyncFn = int (*)(int);
using TruncateFn = int (*)(int, off_t);
using FstatFn = int (*)(int, struct stat*);
using StatFn = int (*)(const char*, struct stat*);
using ChmodFn = int (*)(const char*, mode_t);
using UnlinkFn = int (*)(const char*);
using FchmodFn = int (*)(int, mode_t);
using FchownFn = int (*)(int, uid_t, gid_t);

ssize_t read(int fd, void* bytes, size_t count) {
  static const auto function = real<ReadFn>("read");
  return on_fd("read", function, fd, bytes, count);
}

ssize_t pread(int fd, void* bytes, size_t count, off_t offset) {
  static const auto function = real<PreadFn>("pread");
  return on_fd("pread", function, fd, bytes, count, offset);
}

ssize_t pread64(int fd, void* bytes, size_t count, off_t offset) {
  static const auto function = real<PreadFn>("pread64");
  return on_fd("pread", function, fd, bytes, count, offset);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto function = real<WriteFn>("write");
  return write_on_fd("write", function, fd, bytes, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static const auto function = real<PwriteFn>("pwrite");
  return write_on_fd("pwrite", function, fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
  static const auto function = real<PwriteFn>("pwrite64");
  return write_on_fd("pwrite", function, fd, bytes, count, offset);
}

int fsync(int fd) {
  static const auto function = real<SyncFn>("fsync");
  return recorded_on_fd("fsync", function, fd);
}

int fdatasync(int fd) {
  static const auto function = real<SyncFn>("fdatasync");
  return recorded_on_fd("fdatasync", function, fd);
}

int ftruncate(int fd, off_t length) {
  static const auto function = real<TruncateFn>("ftruncate");
  return recorded_on_fd("ftruncate", function, fd, length);
}

int ftruncate64(int fd, off_t length) {
  static const auto function = real<TruncateFn>("ftruncate64");
  return recorded_on_fd("ftruncate", function, fd, length);
}

int fstat(int fd, struct stat* info) {
  static const auto function = real<FstatFn>("fstat");
  return on_fd("fstat", function, fd, info);
}

int stat(const char* path, struct stat* info) {
  static const auto function = real<StatFn>("stat");
  return on_path("stat", function, path, info);
}

int lstat(const char* path, struct stat* info) {
  static const auto function = real<StatFn>("lstat");
  return on_path("lstat", function, path, info);
}

int chmod(const char* path, mode_t mode) {
  static const auto function = real<ChmodFn>("chmod");
  return on_path("chmod", function, path, mode);
}

int fchmod(int fd, mode_t mode) {
  static const auto function = real<FchmodFn>("fchmod");
  return on_fd("fchmod", function, fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  static const auto function = real<FchownFn>("fchown");
  return on_fd("fchown", function, fd, owner, group);
}

int unlink(const char* path) {
  static const auto function = real<UnlinkFn>("unlink");
  const int result = on_path("unlink", function, path);
  const char* name = injector().name_in_folder(path);
  if (result == 0 && name != nullptr) injector().record_line("unlink %s", name);
  return result;
}

int remove(const char* path) {
  static const auto function = real<UnlinkFn>("remove");
  const int result = on_path("remove", function, path);
  const char* name = injector().name_in_folder(path);
  if (result == 0 && name != nullptr) injector().record_line("unlink %s", name);
  return result;
}

int rename(const char* from, const char* to) {
  using RenameFn = int (*)(const char*, const char*);
  static const RenameFn real_rename = real<RenameFn>("rename");
  Injector& in = injector();
  const char* name = in.name_in_folder(to);
  if (name == nullptr) name = in.name_in_folder(from);
  if (name != nullptr && in.hits("rename", name)) return -1;
  const int result = real_rename(from, to);
  const char* from_name = in.name_in_folder(from);
  const char* to_name = in.name_in_folder(to);
  if (result == 0 && from_name != nullptr && to_name != nullptr) {
    in.record_line("rename %s %s", from_name, to_name);
  }
  return result;
}

// Called by the driver when its screen shows the text that tells the user the work is done.
__attribute__((visibility("default"))) void gemmora_record_mark(const char* text) {
  injector().record_line("mark %s", text);
}

}  // extern "C"
