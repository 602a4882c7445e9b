// A removal run by an account that may write the stock file's records but not give the new file
// what the old one had, or may not write the stock file at all: refused before anything is
// written, with the reason on the screen, and "stf.dat" left exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "faults/fault_harness.h"
#include "support/temp_dir.h"

namespace gemmora::testing {
namespace {

struct AccountCase {
  const char* what;
  uid_t owner;
  gid_t group;
  mode_t mode;
  std::string reason;
};

TEST(OtherAccount, ARemovalThatCannotKeepTheStockFileAsItWasIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up the other account's files";
  constexpr uid_t kShop = kUnprivilegedId;
  const AccountCase cases[] = {
      {"its own stock file, read-only", kShop, kShop, 0444, "Permission denied"},
      {"root's stock file, writable by all", 0, 0, 0666,
       "stf.dat's owner and group cannot be kept (Operation not permitted)"},
      {"its own stock file in a group it is not in", kShop, 0, 0664,
       "stf.dat's owner and group cannot be kept (Operation not permitted)"},
  };
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  const std::filesystem::path folder = dir / "shop";
  const std::string before = numbered_stock(3);
  for (const AccountCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kShop, kShop), 0);
    write_file(folder / "stf.dat", before);
    ASSERT_EQ(::chown((folder / "stf.dat").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod((folder / "stf.dat").c_str(), c.mode), 0);
    struct stat old {};
    ASSERT_EQ(::stat((folder / "stf.dat").c_str(), &old), 0);

    ChildOptions options;
    options.unprivileged = true;
    const ChildRun run = run_driver(folder, Task::remove, 2, options);
    ASSERT_TRUE(run.exited_cleanly()) << run.screen();
    // From (10, 10) within the screen's 86 columns; what does not fit goes on on row 11, which
    // the closing question's line end leaves free.
    const std::string failure = "The record could not be deleted: " + c.reason;
    const auto text_at = [&](int row) {
      std::string text = run.at(10, row, 76);
      return text.erase(text.find_last_not_of(' ') + 1);
    };
    const std::string below = text_at(11);
    EXPECT_EQ(text_at(10) + (below.empty() ? "" : " " + below), failure) << run.screen();
    for (const std::string& row : run.rows) EXPECT_LE(row.size(), 86u) << run.screen();

    struct stat now {};
    ASSERT_EQ(::stat((folder / "stf.dat").c_str(), &now), 0);
    EXPECT_EQ(stock_file_in(folder), before);
    EXPECT_EQ(now.st_ino, old.st_ino) << "the file was replaced";
    EXPECT_EQ(now.st_uid, c.owner);
    EXPECT_EQ(now.st_gid, c.group);
    EXPECT_EQ(now.st_mode & 07777, c.mode);
    EXPECT_FALSE(temp_file_in(folder));
  }

  // Its own stock file, writable: the removal takes place and the file stays the account's.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), kShop, kShop), 0);
  write_file(folder / "stf.dat", before);
  ASSERT_EQ(::chown((folder / "stf.dat").c_str(), kShop, kShop), 0);
  ChildOptions options;
  options.unprivileged = true;
  const ChildRun run = run_driver(folder, Task::remove, 2, options);
  EXPECT_EQ(outcome_of(Task::remove, run), Outcome::success) << run.screen();
  EXPECT_EQ(stock_file_in(folder), after_remove(before, 2));
  struct stat now {};
  ASSERT_EQ(::stat((folder / "stf.dat").c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, kShop);
  EXPECT_EQ(now.st_gid, kShop);
}

}  // namespace
}  // namespace gemmora::testing
