// A test-only interposition library (LD_PRELOAD) that sees the file calls a process makes as the
// system sees them. It counts every call made on a path inside one folder, or on a descriptor
// opened there, and writes one line per call to a report, as the door's fault double does
// (support/faulty_files.h) for the calls it is asked to make. Comparing the two proves that no
// file call of the program's bypasses the door: each call the system saw is one the door made.
//
// It also keeps the crash-state explorer's record (tests/power_cuts/folder_image.h): what the
// system was asked to change and make durable, and did, so that a call the door told of but the
// system never got (a sync skipped below the door) is no call in the record either.
//
// clang-format off
//   GEMMORA_PRELOAD_DIR     the shop folder, an absolute path; calls elsewhere are not counted
//                           (relative paths count when the process was started in the folder)
//   GEMMORA_PRELOAD_REPORT  a file that gets "<index> <call> <file name>" per counted call
//   GEMMORA_PRELOAD_RECORD  a file that gets one line per call that succeeded in changing the
//                           folder or making it durable, in the order they were made:
//                             open <fd> <name> <flags> <mode> <created: 0|1>
//                             write <fd> <offset> <bytes in hex>
//                             ftruncate <fd> <length>
//                             fsync <fd>, fdatasync <fd>, close <fd>
//                             rename <from> <to>, unlink <name>
//                           <name> is the file name inside the folder, "." for the folder itself.
//                           The fault double's marks come in between (FaultyFiles::mark).
// clang-format on
//
// The state lives in this library's one instance, as an interposer's must; the program keeps its
// plain calls.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int kTrackedFds = 1024;
constexpr std::size_t kNameSize = 64;

template <typename F>
F real(const char* name) {
  void* symbol = ::dlsym(RTLD_NEXT, name);
  F function;
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using LstatFn = int (*)(const char*, struct stat*);

// Writes all of `bytes` to `fd` past this library.
void write_through(int fd, const char* bytes, size_t size) {
  static const WriteFn write_fn = real<WriteFn>("write");
  while (size > 0) {
    const ssize_t put = write_fn(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
}

struct Counter {
  std::string_view folder;
  int report = -1;
  int record = -1;
  long counted = 0;
  bool in_folder = false;        // the process works in the folder: relative paths lie in it
  bool in_library_call = false;  // inside attr_copy_fd, which is counted as one call
  std::array<std::array<char, kNameSize>, kTrackedFds> fd_names{};  // "" when not tracked

  Counter() {
    const char* dir = std::getenv("GEMMORA_PRELOAD_DIR");
    folder = dir != nullptr ? dir : "";
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    std::array<char, 4096> cwd{};
    in_folder = !folder.empty() && ::getcwd(cwd.data(), cwd.size()) != nullptr &&
                folder == std::string_view(cwd.data());
    report = open_log("GEMMORA_PRELOAD_REPORT");
    record = open_log("GEMMORA_PRELOAD_RECORD");
  }

  static int open_log(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr) return -1;
    using OpenFn = int (*)(const char*, int, ...);
    return real<OpenFn>("open")(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }

  // The file name inside the folder, "." for the folder itself; nullptr for a path outside it.
  const char* name_in_folder(const char* path) const {
    if (folder.empty() || path == nullptr || path[0] == '\0') return nullptr;
    if (path[0] != '/') {
      if (!in_folder) return nullptr;
      while (path[0] == '.' && path[1] == '/') path += 2;
      if (std::strncmp(path, "../", 3) == 0 || std::strcmp(path, "..") == 0) return nullptr;
      return path[0] == '\0' || std::strcmp(path, ".") == 0 ? "." : path;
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
    if (fd >= 0 && fd < kTrackedFds) std::snprintf(fd_names[fd].data(), kNameSize, "%s", name);
  }
  void untrack(int fd) {
    if (fd >= 0 && fd < kTrackedFds) fd_names[fd][0] = '\0';
  }

  void count(const char* call, const char* name) {
    if (name == nullptr || report < 0 || in_library_call) return;
    std::array<char, 160> line{};
    const int length =
        std::snprintf(line.data(), line.size(), "%ld %s %s\n", ++counted, call, name);
    if (length > 0) write_through(report, line.data(), static_cast<size_t>(length));
  }

  bool records() const { return record >= 0 && !in_library_call; }
  // One line of the record, made of its fields, the last one ended by a line end.
  template <typename... Fields>
  void record_line(const Fields&... fields) const {
    if (!records()) return;
    std::string_view separator;
    ((put(separator), put(fields), separator = " "), ...);
    put("\n");
  }
  void record_write(int fd, long long at, const void* bytes, size_t count) const {
    if (!records()) return;
    put("write ");
    put(fd);
    put(" ");
    put(at);
    put(" ");
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, 8192> hex{};
    size_t filled = 0;
    const auto* byte = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) {
      hex[filled++] = kDigits[byte[i] >> 4];
      hex[filled++] = kDigits[byte[i] & 0xF];
      if (filled == hex.size()) {
        write_through(record, hex.data(), filled);
        filled = 0;
      }
    }
    write_through(record, hex.data(), filled);
    put("\n");
  }
  // Whether `path` names something now, looked at past this library.
  static bool exists(const char* path) {
    static const LstatFn lstat_fn = real<LstatFn>("lstat");
    struct stat info {};
    return lstat_fn(path, &info) == 0;
  }

 private:
  void put(std::string_view text) const { write_through(record, text.data(), text.size()); }
  void put(const char* text) const { put(std::string_view(text)); }
  void put(long long number) const {
    std::array<char, 24> digits{};
    const int length = std::snprintf(digits.data(), digits.size(), "%lld", number);
    if (length > 0) put(std::string_view(digits.data(), static_cast<size_t>(length)));
  }
  void put(int number) const { put(static_cast<long long>(number)); }
  void put(unsigned number) const { put(static_cast<long long>(number)); }
};

Counter& counter() {
  static Counter instance;
  return instance;
}

mode_t mode_argument(int flags, va_list args) {
  // O_TMPFILE holds O_DIRECTORY's bit: a plain folder open passes no mode.
  const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return has_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int counted_open(int dirfd, const char* path, int flags, mode_t mode) {
  using OpenatFn = int (*)(int, const char*, int, ...);
  static const OpenatFn real_openat = real<OpenatFn>("openat");
  Counter& c = counter();
  const bool from_cwd = path != nullptr && (path[0] == '/' || dirfd == AT_FDCWD);
  const char* name = from_cwd ? c.name_in_folder(path) : nullptr;
  c.count("open", name);
  const bool creates =
      name != nullptr && c.records() && (flags & O_CREAT) != 0 && !Counter::exists(path);
  const int fd = real_openat(dirfd, path, flags, mode);
  if (name != nullptr && fd >= 0) {
    c.track(fd, name);
    c.record_line("open", fd, name, flags, static_cast<unsigned>(mode), creates ? 1 : 0);
  }
  return fd;
}

// A write on a descriptor of the folder is recorded with the bytes it put, at the offset where
// they went.
template <typename F, typename... Args>
ssize_t recorded_write(const char* call, F function, int fd, const void* bytes, size_t count,
                       long long at, Args... args) {
  Counter& c = counter();
  const char* name = c.name_of_fd(fd);
  c.count(call, name);
  const ssize_t put = function(fd, bytes, count, args...);
  if (name != nullptr && put > 0) c.record_write(fd, at, bytes, static_cast<size_t>(put));
  return put;
}

// A call on a descriptor of the folder that changes the file or makes it durable is recorded,
// with `argument` when it has one, once the system has made it.
template <typename F, typename... Args>
int recorded_on_fd(const char* call, F function, int fd, Args... args) {
  Counter& c = counter();
  const char* name = c.name_of_fd(fd);
  c.count(call, name);
  const int result = function(fd, args...);
  if (name != nullptr && result == 0) c.record_line(call, fd, static_cast<long long>(args)...);
  return result;
}

template <typename F, typename... Args>
auto on_fd(const char* call, F function, int fd, Args... args) {
  counter().count(call, counter().name_of_fd(fd));
  return function(fd, args...);
}

template <typename F, typename... Args>
int on_path(const char* call, F function, const char* path, Args... args) {
  counter().count(call, counter().name_in_folder(path));
  return function(path, args...);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return counted_open(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return counted_open(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return counted_open(dirfd, path, flags, mode);
}

int close(int fd) {
  using CloseFn = int (*)(int);
  static const CloseFn real_close = real<CloseFn>("close");
  Counter& c = counter();
  const char* name = c.name_of_fd(fd);
  c.count("close", name);
  const bool tracked = name != nullptr;
  c.untrack(fd);
  const int closed = real_close(fd);  // a failed close still frees the descriptor
  if (tracked) c.record_line("close", fd);
  return closed;
}

using ReadFn = ssize_t (*)(int, void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using SyncFn = int (*)(int);
using TruncateFn = int (*)(int, off_t);
using FstatFn = int (*)(int, struct stat*);
using StatFn = int (*)(const char*, struct stat*);
using FstatfsFn = int (*)(int, struct statfs*);
using ChmodFn = int (*)(const char*, mode_t);
using UnlinkFn = int (*)(const char*);
using FchmodFn = int (*)(int, mode_t);
using FchownFn = int (*)(int, uid_t, gid_t);
using FlockFn = int (*)(int, int);
using ReadlinkFn = ssize_t (*)(const char*, char*, size_t);
using RenameFn = int (*)(const char*, const char*);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);
using OpendirFn = DIR* (*)(const char*);
using IoctlFn = int (*)(int, unsigned long, void*);
using FaccessatFn = int (*)(int, const char*, int, int);
using FcntlFn = int (*)(int, int, ...);
using StatxFn = int (*)(int, const char*, int, unsigned, struct statx*);
using FlistxattrFn = ssize_t (*)(int, char*, size_t);
using FgetxattrFn = ssize_t (*)(int, const char*, void*, size_t);
using FsetxattrFn = int (*)(int, const char*, const void*, size_t, int);
using AttrCopyFn = int (*)(const char*, int, const char*, int, int (*)(const char*, void*), void*);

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

// Where a write at the descriptor's position goes: looked at only for the record.
long long position_of(int fd) {
  return counter().records() && counter().name_of_fd(fd) != nullptr ? ::lseek(fd, 0, SEEK_CUR) : 0;
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static const auto function = real<WriteFn>("write");
  return recorded_write("write", function, fd, bytes, count, position_of(fd));
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static const auto function = real<PwriteFn>("pwrite");
  return recorded_write("pwrite", function, fd, bytes, count, offset, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
  static const auto function = real<PwriteFn>("pwrite64");
  return recorded_write("pwrite", function, fd, bytes, count, offset, offset);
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

int fstatfs(int fd, struct statfs* info) {
  static const auto function = real<FstatfsFn>("fstatfs");
  return on_fd("fstatfs", function, fd, info);
}

int fstatfs64(int fd, struct statfs64* info) {
  static const auto function = real<int (*)(int, struct statfs64*)>("fstatfs64");
  return on_fd("fstatfs", function, fd, info);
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

int flock(int fd, int operation) {
  static const auto function = real<FlockFn>("flock");
  return on_fd("flock", function, fd, operation);
}

// Counted only when it reaches a lock: the program's other fcntl calls are on its own streams.
static int counted_fcntl(FcntlFn function, int fd, int command, void* argument) {
  const bool locks = command == F_OFD_SETLK || command == F_OFD_GETLK || command == F_SETLK ||
                     command == F_GETLK || command == F_OFD_SETLKW || command == F_SETLKW;
  if (locks) counter().count("fcntl", counter().name_of_fd(fd));
  return function(fd, command, argument);
}

int fcntl(int fd, int command, ...) {
  static const auto function = real<FcntlFn>("fcntl");
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return counted_fcntl(function, fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  static const auto function = real<FcntlFn>("fcntl64");
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return counted_fcntl(function, fd, command, argument);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* info) {
  static const auto function = real<StatxFn>("statx");
  Counter& c = counter();
  const bool of_fd = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0';
  c.count("statx", of_fd               ? c.name_of_fd(dirfd)
                   : dirfd == AT_FDCWD ? c.name_in_folder(path)
                                       : nullptr);
  return function(dirfd, path, flags, mask, info);
}

ssize_t flistxattr(int fd, char* names, size_t size) {
  static const auto function = real<FlistxattrFn>("flistxattr");
  return on_fd("flistxattr", function, fd, names, size);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  static const auto function = real<FgetxattrFn>("fgetxattr");
  return on_fd("fgetxattr", function, fd, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto function = real<FsetxattrFn>("fsetxattr");
  return on_fd("fsetxattr", function, fd, name, value, size, flags);
}

// libattr's copy is one call of the door's: it is counted once, the calls it makes not at all.
int attr_copy_fd(const char* from_path, int from_fd, const char* to_path, int to_fd,
                 int (*check)(const char*, void*), void* context) {
  static const auto function = real<AttrCopyFn>("attr_copy_fd");
  Counter& c = counter();
  const char* name = c.name_of_fd(to_fd);
  c.count("attr_copy_fd", name != nullptr ? name : c.name_of_fd(from_fd));
  c.in_library_call = true;
  const int result = function(from_path, from_fd, to_path, to_fd, check, context);
  c.in_library_call = false;
  return result;
}

int ioctl(int fd, unsigned long request, ...) {
  static const auto function = real<IoctlFn>("ioctl");
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  return on_fd("ioctl", function, fd, request, argument);
}

int faccessat(int dirfd, const char* path, int mode, int flags) {
  static const auto function = real<FaccessatFn>("faccessat");
  counter().count("faccessat", dirfd == AT_FDCWD ? counter().name_in_folder(path) : nullptr);
  return function(dirfd, path, mode, flags);
}

ssize_t readlink(const char* path, char* bytes, size_t size) {
  static const auto function = real<ReadlinkFn>("readlink");
  return on_path("readlink", function, path, bytes, size);
}

int unlink(const char* path) {
  static const auto function = real<UnlinkFn>("unlink");
  const int removed = on_path("unlink", function, path);
  const char* name = counter().name_in_folder(path);
  if (name != nullptr && removed == 0) counter().record_line("unlink", name);
  return removed;
}

int remove(const char* path) {
  static const auto function = real<UnlinkFn>("remove");
  const int removed = on_path("remove", function, path);
  const char* name = counter().name_in_folder(path);
  if (name != nullptr && removed == 0) counter().record_line("unlink", name);
  return removed;
}

// Recorded when both names lie in the folder: a rename into it or out of it is no file of its
// state that the explorer follows.
void record_rename(int result, const char* from_name, const char* to_name) {
  if (result == 0 && from_name != nullptr && to_name != nullptr) {
    counter().record_line("rename", from_name, to_name);
  }
}

int rename(const char* from, const char* to) {
  static const auto function = real<RenameFn>("rename");
  Counter& c = counter();
  const char* to_name = c.name_in_folder(to);
  const char* from_name = c.name_in_folder(from);
  c.count("rename", to_name != nullptr ? to_name : from_name);
  const int renamed = function(from, to);
  record_rename(renamed, from_name, to_name);
  return renamed;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  static const auto function = real<Renameat2Fn>("renameat2");
  Counter& c = counter();
  const char* to_name = to_dir == AT_FDCWD ? c.name_in_folder(to) : nullptr;
  const char* from_name = from_dir == AT_FDCWD ? c.name_in_folder(from) : nullptr;
  c.count("renameat2", to_name != nullptr ? to_name : from_name);
  const int renamed = function(from_dir, from, to_dir, to, flags);
  record_rename(renamed, from_name, to_name);
  return renamed;
}

DIR* opendir(const char* path) {
  static const auto function = real<OpendirFn>("opendir");
  counter().count("opendir", counter().name_in_folder(path));
  return function(path);
}

}  // extern "C"
