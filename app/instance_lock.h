// One program per shop folder: an exclusive lock on the folder for as long as it is held.
#pragma once

#include <filesystem>
#include <optional>

namespace gemmora {

class InstanceLock {
 public:
  // Locks `folder`, or nothing when another process holds it (errno EWOULDBLOCK) or the folder
  // cannot be opened (errno says why).
  static std::optional<InstanceLock> acquire(const std::filesystem::path& folder);
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace gemmora
