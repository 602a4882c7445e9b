// One program per shop folder: the folder lock, seen from another process.
#include "app/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "support/temp_dir.h"

namespace gemmora {
namespace {

using gemmora::testing::TempDir;

// Whether a separate process can take the lock on `folder` (it lets go again as it ends).
bool another_process_can_lock(const std::filesystem::path& folder) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(InstanceLock::acquire(folder).has_value() ? 0 : 1);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) ADD_FAILURE() << "fork or wait failed";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstanceLock, SecondProgramIsRefusedWhileTheFirstHoldsTheFolder) {
  TempDir dir;
  {
    std::optional<InstanceLock> held = InstanceLock::acquire(dir.path());
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(another_process_can_lock(dir.path()));

    errno = 0;
    EXPECT_FALSE(InstanceLock::acquire(dir.path()).has_value()) << "a second open in this process";
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no lock file in the shop folder";
  }
  EXPECT_TRUE(another_process_can_lock(dir.path())) << "after release";
}

TEST(InstanceLock, OtherFoldersAreNotLocked) {
  TempDir first;
  TempDir second;
  const std::optional<InstanceLock> held = InstanceLock::acquire(first.path());
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(another_process_can_lock(second.path()));
}

TEST(InstanceLock, MovedLockStaysHeldUntilItsNewOwnerEnds) {
  TempDir dir;
  std::optional<InstanceLock> original = InstanceLock::acquire(dir.path());
  ASSERT_TRUE(original.has_value());
  {
    const InstanceLock moved(std::move(*original));
    original.reset();  // the moved-from lock must not release it
    EXPECT_FALSE(another_process_can_lock(dir.path()));
  }
  EXPECT_TRUE(another_process_can_lock(dir.path()));
}

TEST(InstanceLock, MissingFolderGivesNoLock) {
  TempDir dir;
  errno = 0;
  EXPECT_FALSE(InstanceLock::acquire(dir / "missing").has_value());
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace gemmora
