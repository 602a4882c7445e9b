/*
 * Stands between the shop's file code and the real file calls, numbers the calls that concern one
 * folder and lets one of them go wrong. A FaultPlan fixes the folder, the number of the call and
 * the kind of fault. Most methods work alike: they find a name for the path or descriptor, hand it
 * to hits(), and go on to the real door only when hits() returns false. open() stores names by
 * descriptor and close() clears them, and a call with an empty name is not counted. A filled disk
 * is a lasting state that write() alone consults, through room_for().
 */
#include "support/faulty_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace gemmora::testing {

namespace {

using stock::IoStatus;

struct ErrnoName {
  const char* name;
  int value;
};
constexpr ErrnoName kErrnoNames[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EINTR", EINTR},
    {"EDQUOT", EDQUOT}, {"EROFS", EROFS},   {"EACCES", EACCES},
};

// Gives 0 for an unset or empty text, which the constructor of FaultyFiles turns into the mode's
// default. A name outside the table goes to atoi, so "28" gives 28 and an unlisted word gives 0,
// the default again.
int errno_from(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  for (const ErrnoName& e : kErrnoNames) {
    if (std::strcmp(e.name, text) == 0) return e.value;
  }
  return std::atoi(text);
}

// An unset variable and an unknown word both mean fail.
FaultPlan::Mode mode_from(const char* text) {
  const std::string_view mode = text == nullptr ? "" : text;
  if (mode == "kill") return FaultPlan::Mode::kill;
  if (mode == "term") return FaultPlan::Mode::term;
  if (mode == "full") return FaultPlan::Mode::full;
  return FaultPlan::Mode::fail;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Gives -1 for an empty path as well as for a failed open, and the writers of both logs take a
// negative descriptor as "no log". O_APPEND keeps what the file already holds, and O_CLOEXEC keeps
// the descriptor out of programs started by exec.
int open_log(const std::string& path) {
  if (path.empty()) return -1;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Goes on after a short write or an interrupted one; any other failure drops the rest without
// telling the caller.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

FaultPlan FaultPlan::from_environment() {
  FaultPlan plan;
  plan.folder = environment("GEMMORA_FAULT_DIR");
  while (plan.folder.size() > 1 && plan.folder.back() == '/') plan.folder.pop_back();
  // An unset variable gives atol an empty text and so 0, which no call matches because counting
  // starts at 1.
  plan.at = std::atol(environment("GEMMORA_FAULT_AT").c_str());
  plan.mode = mode_from(std::getenv("GEMMORA_FAULT_MODE"));
  plan.error = errno_from(std::getenv("GEMMORA_FAULT_ERRNO"));
  plan.report = environment("GEMMORA_FAULT_REPORT");
  plan.record = environment("GEMMORA_RECORD_LOG");
  return plan;
}

// The plan's folder is compared as text with what getcwd returns, so it must be spelled the same
// way for relative paths to count. The comparison is made once, here: a later change of the
// working folder does not alter in_folder_.
FaultyFiles::FaultyFiles(FaultPlan plan, stock::ShopFiles& real)
    : plan_(std::move(plan)), real_(real) {
  // An errno in the plan wins in both modes that use one; without it, full mode gives ENOSPC and
  // fail mode EIO.
  error_ = plan_.error != 0 ? plan_.error : plan_.mode == FaultPlan::Mode::full ? ENOSPC : EIO;
  char cwd[4096];
  in_folder_ = !plan_.folder.empty() && ::getcwd(cwd, sizeof cwd) != nullptr &&
               plan_.folder == std::string_view(cwd);
  report_fd_ = open_log(plan_.report);
  record_fd_ = open_log(plan_.record);
}

FaultyFiles::~FaultyFiles() {
  if (report_fd_ >= 0) ::close(report_fd_);
  if (record_fd_ >= 0) ::close(record_fd_);
}

// Works on the text of the path alone and resolves no links. With the folder "/shop",
// "/shop/stf.dat" gives "stf.dat" and "/shop" gives "."; a relative "./stf.dat" gives "stf.dat"
// when the process works in the folder.
std::string FaultyFiles::name_in_folder(const stock::Path& path) const {
  const std::string& p = path.native();
  if (plan_.folder.empty() || p.empty()) return {};
  if (p[0] != '/') {
    if (!in_folder_) return {};
    std::string_view rest = p;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    if (rest.starts_with("../") || rest == "..") return {};  // out of the folder
    return rest.empty() || rest == "." ? std::string(".") : std::string(rest);
  }
  if (p == plan_.folder) return ".";
  // The slash after the prefix is checked so that "/shop2/stf.dat" is not taken for a file in
  // "/shop".
  if (p.size() > plan_.folder.size() && p.compare(0, plan_.folder.size(), plan_.folder) == 0 &&
      p[plan_.folder.size()] == '/') {
    return p.substr(plan_.folder.size() + 1);
  }
  return {};
}

// A descriptor outside the table gets the empty name, so hits() leaves its calls uncounted.
std::string FaultyFiles::name_of_fd(int fd) const {
  return fd >= 0 && fd < kTrackedFds ? fd_names_[static_cast<std::size_t>(fd)] : std::string();
}

void FaultyFiles::report_line(long index, const char* call, const std::string& name, bool fault) {
  if (report_fd_ < 0) return;
  write_all(report_fd_,
            std::to_string(index) + " " + call + " " + name + (fault ? " fault" : "") + "\n");
}

// Must run before the real call, and once for each counted call, since the indexes depend on it.
// True means the caller returns `failure` and leaves its output arguments untouched.
bool FaultyFiles::hits(const char* call, const std::string& name, IoStatus& failure) {
  if (name.empty()) return false;
  const long index = ++counted_;
  const bool at_fault = index == plan_.at;
  // The line is written before the fault strikes, straight to the descriptor with no buffer in the
  // process, so a run ended by SIGKILL still leaves the line of its last call.
  report_line(index, call, name, at_fault);
  if (!at_fault) return false;
  switch (plan_.mode) {
    case FaultPlan::Mode::kill:
      ::raise(SIGKILL);
      // Needed for the compiler's sake: SIGKILL cannot be handled, so the process does not get
      // here.
      return false;
    case FaultPlan::Mode::term:
      ::raise(SIGTERM);
      // Reached when a handler returns or the signal is ignored or blocked; the call is then made
      // as usual.
      return false;
    case FaultPlan::Mode::full:
      // Call N itself still goes ahead. When it is a write, it already meets the full disk,
      // because write() asks room_for() after hits().
      disk_full_ = true;
      return false;
    case FaultPlan::Mode::fail:
      failure = IoStatus::failure(error_);
      return true;
  }
  return false;
}

// Full mode: how many of `count` bytes at `offset` a write may put. A full disk still lets a
// write over bytes the file holds; only growing it runs out of room, and the first write that
// grows it gets half of what it asks for.
std::size_t FaultyFiles::room_for(int fd, std::size_t count, std::int64_t offset, bool& refused) {
  refused = false;
  if (!disk_full_) return count;
  struct stat info {};
  // Asks the real door directly, so this extra stat takes no index and does not shift the calls
  // that follow. If it fails, the write is let through whole.
  if (!real_.stat(fd, info).ok()) return count;
  // The bytes from `offset` to the end of the file, which may be overwritten; 0 for a write at or
  // past the end.
  const std::int64_t inside = info.st_size > offset ? info.st_size - offset : 0;
  if (static_cast<std::int64_t>(count) <= inside) return count;
  const std::size_t growth = count - static_cast<std::size_t>(inside);
  // For a file of 100 bytes and a write of 60 at offset 80, 20 lie inside and 40 are growth, so 20
  // of the growth are granted and 40 bytes are put in all. Asking for the remaining 20 at offset
  // 120 then finds no room.
  const std::size_t granted = half_written_ ? 0 : growth / 2;
  half_written_ = true;
  // Refused only when not one byte can be put. A write that starts inside the file is cut short
  // instead, and its caller meets the error on trying to write the rest. A first growth of 1 byte
  // is refused too, since half of it rounds down to 0.
  refused = inside == 0 && granted == 0;
  return static_cast<std::size_t>(inside) + granted;
}

IoStatus FaultyFiles::open(const stock::Path& path, int flags, mode_t mode, int& fd) {
  const std::string name = name_in_folder(path);
  IoStatus failure;
  if (hits("open", name, failure)) return failure;
  IoStatus opened = real_.open(path, flags, mode, fd);
  // A descriptor of 1024 or more gets no name, so the later calls on it are not counted.
  if (opened.ok() && !name.empty() && fd < kTrackedFds) {
    fd_names_[static_cast<std::size_t>(fd)] = name;
  }
  return opened;
}

IoStatus FaultyFiles::close(int fd) {
  const std::string name = name_of_fd(fd);
  IoStatus failure;
  const bool fails = hits("close", name, failure);
  // Cleared even when the close is to fail, since the system may give the same number to the next
  // file opened, perhaps one outside the folder.
  if (!name.empty()) fd_names_[static_cast<std::size_t>(fd)].clear();
  const IoStatus closed = real_.close(fd);  // a failed close still frees the descriptor
  return fails ? failure : closed;
}

IoStatus FaultyFiles::read(int fd, char* bytes, std::size_t size, std::int64_t offset,
                           std::size_t& done) {
  IoStatus failure;
  if (hits(offset == stock::kAtStreamPosition ? "read" : "pread", name_of_fd(fd), failure)) {
    return failure;
  }
  return real_.read(fd, bytes, size, offset, done);
}

IoStatus FaultyFiles::write(int fd, const char* bytes, std::size_t size, std::int64_t offset,
                            std::size_t& done) {
  const std::string name = name_of_fd(fd);
  if (name.empty()) return real_.write(fd, bytes, size, offset, done);
  IoStatus failure;
  if (hits(offset == stock::kAtStreamPosition ? "write" : "pwrite", name, failure)) return failure;
  // room_for() needs a real offset, so a write at the stream position looks it up first; lseek by
  // 0 moves nothing and is not counted.
  const std::int64_t at = offset == stock::kAtStreamPosition ? ::lseek(fd, 0, SEEK_CUR) : offset;
  bool refused = false;
  const std::size_t room = room_for(fd, size, at, refused);
  if (refused) return IoStatus::failure(error_);
  // Passes the caller's own `offset`, not `at`, so that a stream write still moves the stream
  // position. `done` can come back smaller than `size`.
  return real_.write(fd, bytes, room, offset, done);
}

IoStatus FaultyFiles::sync(int fd) {
  const std::string name = name_of_fd(fd);
  IoStatus failure;
  if (hits("fsync", name, failure)) return failure;
  return real_.sync(fd);
}

IoStatus FaultyFiles::truncate(int fd, std::int64_t length) {
  const std::string name = name_of_fd(fd);
  IoStatus failure;
  if (hits("ftruncate", name, failure)) return failure;
  return real_.truncate(fd, length);
}

IoStatus FaultyFiles::stat(int fd, struct stat& info) {
  IoStatus failure;
  if (hits("fstat", name_of_fd(fd), failure)) return failure;
  return real_.stat(fd, info);
}

IoStatus FaultyFiles::filesystem(int fd, struct statfs& info) {
  IoStatus failure;
  if (hits("fstatfs", name_of_fd(fd), failure)) return failure;
  return real_.filesystem(fd, info);
}

IoStatus FaultyFiles::birth_time(int fd, std::optional<timespec>& born) {
  IoStatus failure;
  if (hits("statx", name_of_fd(fd), failure)) return failure;
  return real_.birth_time(fd, born);
}

IoStatus FaultyFiles::stat(const stock::Path& path, stock::Follow follow, struct stat& info) {
  IoStatus failure;
  if (hits(follow == stock::Follow::links ? "stat" : "lstat", name_in_folder(path), failure)) {
    return failure;
  }
  return real_.stat(path, follow, info);
}

IoStatus FaultyFiles::rename(const stock::Path& from, const stock::Path& to,
                             stock::Overwrite overwrite) {
  // One rename is one counted call, told under the new name, or the old one when only the source
  // lies in the folder.
  std::string name = name_in_folder(to);
  if (name.empty()) name = name_in_folder(from);
  IoStatus failure;
  if (hits(overwrite == stock::Overwrite::allowed ? "rename" : "renameat2", name, failure)) {
    return failure;
  }
  return real_.rename(from, to, overwrite);
}

IoStatus FaultyFiles::unlink(const stock::Path& path) {
  const std::string name = name_in_folder(path);
  IoStatus failure;
  if (hits("unlink", name, failure)) return failure;
  return real_.unlink(path);
}

IoStatus FaultyFiles::may_write(const stock::Path& path) {
  IoStatus failure;
  if (hits("faccessat", name_in_folder(path), failure)) return failure;
  return real_.may_write(path);
}

IoStatus FaultyFiles::chown(int fd, uid_t owner, gid_t group) {
  IoStatus failure;
  if (hits("fchown", name_of_fd(fd), failure)) return failure;
  return real_.chown(fd, owner, group);
}

IoStatus FaultyFiles::chmod(int fd, mode_t mode) {
  IoStatus failure;
  if (hits("fchmod", name_of_fd(fd), failure)) return failure;
  return real_.chmod(fd, mode);
}

IoStatus FaultyFiles::lock(int fd) {
  IoStatus failure;
  if (hits("flock", name_of_fd(fd), failure)) return failure;
  return real_.lock(fd);
}

IoStatus FaultyFiles::lock_records(int fd) {
  IoStatus failure;
  if (hits("fcntl", name_of_fd(fd), failure)) return failure;
  return real_.lock_records(fd);
}

// Reported as "fcntl", just like lock_records(), so in a report only the order tells the two
// apart.
IoStatus FaultyFiles::records_lock_holder(int fd, short& kind) {
  IoStatus failure;
  if (hits("fcntl", name_of_fd(fd), failure)) return failure;
  return real_.records_lock_holder(fd, kind);
}

// Told under the copy's name, or the original's when the copy lies outside the folder.
IoStatus FaultyFiles::copy_attributes(int from_fd, int to_fd) {
  std::string name = name_of_fd(to_fd);
  if (name.empty()) name = name_of_fd(from_fd);
  IoStatus failure;
  if (hits("attr_copy_fd", name, failure)) return failure;
  return real_.copy_attributes(from_fd, to_fd);
}

IoStatus FaultyFiles::set_blocking(int fd) {
  IoStatus failure;
  if (hits("ioctl", name_of_fd(fd), failure)) return failure;
  return real_.set_blocking(fd);
}

IoStatus FaultyFiles::read_link(const stock::Path& path, std::string& target) {
  IoStatus failure;
  if (hits("readlink", name_in_folder(path), failure)) return failure;
  return real_.read_link(path, target);
}

IoStatus FaultyFiles::list_folder(const stock::Path& folder, std::vector<std::string>& names) {
  IoStatus failure;
  if (hits("opendir", name_in_folder(folder), failure)) return failure;
  return real_.list_folder(folder, names);
}

void FaultyFiles::start_writeback(int fd, std::int64_t offset, std::int64_t length) {
  real_.start_writeback(fd, offset, length);  // a hint: nothing to fail, nothing on the disk
}

// Concerns no path or descriptor, so it is passed on without being counted.
uid_t FaultyFiles::account() {
  return real_.account();
}

timespec FaultyFiles::now() {
  return plan_.real_clock ? real_.now() : timespec{};
}

void FaultyFiles::mark(const std::string& text) {
  if (record_fd_ >= 0) write_all(record_fd_, "mark " + text + "\n");
}

// A report that cannot be opened gives an empty list. "7 pwrite stf.dat fault" becomes index 7
// with the fault set; without a fourth word `mark` stays empty. Fields are split at blanks, so a
// file name must hold none.
std::vector<CountedCall> read_call_report(const std::filesystem::path& report) {
  std::vector<CountedCall> calls;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    CountedCall call;
    std::string mark;
    fields >> call.index >> call.call >> call.file >> mark;
    call.fault = mark == "fault";
    calls.push_back(call);
  }
  return calls;
}

}  // namespace gemmora::testing
