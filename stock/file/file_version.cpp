#include "stock/file/file_version.h"

#include <array>
#include <cstdint>

namespace gemmora::stock {

namespace {

// Filesystems whose times come from a server's clock or a user-space daemon.
constexpr std::array<std::int64_t, 9> kRemoteOrUserSpace = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x47504653,  // GPFS
};

// More than a clock step of any local filesystem that keeps fractions of a second: its times
// come from the kernel's coarse clock, which moves a tick (10 ms at most) at a time.
constexpr std::int64_t kFineStepNs = 20'000'000;
// More than the step of one that keeps whole seconds, or two (FAT).
constexpr std::int64_t kCoarseStepNs = 3'000'000'000;

std::int64_t ns_of(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

bool remote_or_user_space(const struct statfs& filesystem) {
  for (const std::int64_t type : kRemoteOrUserSpace) {
    if (static_cast<std::int64_t>(filesystem.f_type) == type) return true;
  }
  return false;
}

bool same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileVersion version_of(const struct stat& status, const struct statfs& filesystem,
                       const timespec& now) {
  FileVersion version{status, false};
  if (remote_or_user_space(filesystem)) return version;
  // A filesystem that keeps whole seconds shows no fraction in either time.
  const bool whole_seconds = status.st_mtim.tv_nsec == 0 && status.st_ctim.tv_nsec == 0;
  const std::int64_t step = whole_seconds ? kCoarseStepNs : kFineStepNs;
  version.telling = ns_of(status.st_ctim) < ns_of(now) - step;
  return version;
}

bool unchanged_since(const FileVersion& then, const struct stat& now) {
  const struct stat& was = then.status;
  return then.telling && was.st_dev == now.st_dev && was.st_ino == now.st_ino &&
         was.st_size == now.st_size && same(was.st_mtim, now.st_mtim) &&
         same(was.st_ctim, now.st_ctim);
}

}  // namespace gemmora::stock
