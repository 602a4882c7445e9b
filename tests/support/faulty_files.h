// A door to the shop's files for the fault and power-cut tests: it passes every call on to the
// system's own, counts those made on paths inside one folder (or on descriptors opened there),
// and can make the Nth of them fail, kill the process just before it, or fill the disk. The
// crash-state explorer's record of what changed the folder is kept below the door, where the
// system gets the calls (tests/faults/calls_library.cpp); this door marks in it the moments the
// driver names.
//
// clang-format off
// Set from the environment (the fault driver's way) or in the test itself:
//   GEMMORA_FAULT_DIR     the shop folder, an absolute path; calls elsewhere are not counted
//                         (relative paths count when the process works in the folder)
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
//   GEMMORA_RECORD_LOG    the explorer's record, which gets "mark <text>" from mark() below
//                         between the calls the call library writes there
// clang-format on
//
// A call is named as the system call the door's own makes for it: open, close, read, pread,
// write, pwrite, fsync, ftruncate, fstat, fstatfs, statx, stat, lstat, rename, renameat2, unlink,
// fchown, fchmod, faccessat, flock, fcntl, attr_copy_fd, ioctl, readlink, opendir.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stock/file/shop_files.h"

namespace gemmora::testing {

struct FaultPlan {
  enum class Mode { fail, kill, term, full };
  std::string folder;  // empty: nothing counted
  long at = 0;         // 0: no fault
  Mode mode = Mode::fail;
  int error = 0;  // 0: EIO (ENOSPC in full mode)
  std::string report;
  std::string record;
  // Whether the door's clock is the system's. Otherwise it stands still at the epoch, so that
  // no file looks unchanged by its times alone and a task makes the same calls in every run.
  bool real_clock = false;

  static FaultPlan from_environment();
};

// One counted file call, as a report tells it.
struct CountedCall {
  long index = 0;
  std::string call;  // open, pread, pwrite, fsync, ftruncate, close, rename, ...
  std::string file;  // stf.dat, test.dat, "." for the folder itself
  bool fault = false;
};

// The calls of a report in the order made: one GEMMORA_FAULT_REPORT names, or one of the
// call-counting library's, which writes the same lines without a fault.
std::vector<CountedCall> read_call_report(const std::filesystem::path& report);

class FaultyFiles : public stock::ShopFiles {
 public:
  explicit FaultyFiles(FaultPlan plan, stock::ShopFiles& real = stock::system_files());
  ~FaultyFiles() override;

  stock::IoStatus open(const stock::Path& path, int flags, mode_t mode, int& fd) override;
  stock::IoStatus close(int fd) override;
  stock::IoStatus read(int fd, char* bytes, std::size_t size, std::int64_t offset,
                       std::size_t& done) override;
  stock::IoStatus write(int fd, const char* bytes, std::size_t size, std::int64_t offset,
                        std::size_t& done) override;
  stock::IoStatus sync(int fd) override;
  stock::IoStatus truncate(int fd, std::int64_t length) override;
  stock::IoStatus stat(int fd, struct stat& info) override;
  stock::IoStatus filesystem(int fd, struct statfs& info) override;
  stock::IoStatus birth_time(int fd, std::optional<timespec>& born) override;
  stock::IoStatus stat(const stock::Path& path, stock::Follow follow, struct stat& info) override;
  stock::IoStatus rename(const stock::Path& from, const stock::Path& to,
                         stock::Overwrite overwrite) override;
  stock::IoStatus unlink(const stock::Path& path) override;
  stock::IoStatus may_write(const stock::Path& path) override;
  stock::IoStatus chown(int fd, uid_t owner, gid_t group) override;
  stock::IoStatus chmod(int fd, mode_t mode) override;
  stock::IoStatus lock(int fd) override;
  stock::IoStatus lock_records(int fd) override;
  stock::IoStatus records_lock_holder(int fd, short& kind) override;
  stock::IoStatus copy_attributes(int from_fd, int to_fd) override;
  stock::IoStatus set_blocking(int fd) override;
  stock::IoStatus read_link(const stock::Path& path, std::string& target) override;
  stock::IoStatus list_folder(const stock::Path& folder, std::vector<std::string>& names) override;
  void start_writeback(int fd, std::int64_t offset, std::int64_t length) override;
  uid_t account() override;
  timespec now() override;

  // Writes "mark <text>" into the record (the driver marks when the screen showed success).
  void mark(const std::string& text);

 private:
  // The name a counted call is reported under; empty for a path outside the folder.
  std::string name_in_folder(const stock::Path& path) const;
  std::string name_of_fd(int fd) const;
  // Counts one call; true when it must fail (the failure is then in `failure`).
  bool hits(const char* call, const std::string& name, stock::IoStatus& failure);
  std::size_t room_for(int fd, std::size_t count, std::int64_t offset, bool& refused);
  void report_line(long index, const char* call, const std::string& name, bool fault);

  FaultPlan plan_;
  stock::ShopFiles& real_;
  int error_;
  bool in_folder_ = false;  // the process works in the folder: relative paths lie in it
  long counted_ = 0;
  bool disk_full_ = false;
  bool half_written_ = false;
  int report_fd_ = -1;
  int record_fd_ = -1;
  static constexpr int kTrackedFds = 1024;
  std::array<std::string, kTrackedFds> fd_names_{};  // "" when not in the folder
};

}  // namespace gemmora::testing
