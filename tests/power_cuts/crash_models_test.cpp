// The two persistence models on a few operations whose crash states are known by hand: what each
// one must allow, and what the ordered one must never allow.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "power_cuts/crash_states.h"

namespace gemmora::testing::power {
namespace {

FileOp op(FileOp::Kind kind, int inode = 0, std::string name = {}, std::int64_t offset = 0,
          std::string bytes = {}) {
  return make_op(kind, inode, std::move(name), {}, offset, std::move(bytes));
}

// What "f" holds in each state ("-" when the name is not there), and whether the user was told.
std::set<std::string> outcomes(const CrashStates& states) {
  std::set<std::string> out;
  for (const CrashState& s : states.states) {
    const std::string file = s.image.has("f") ? s.image.file("f") : "-";
    out.insert((s.after_success ? "told:" : "") + file);
  }
  return out;
}

// A new file "f" of two sectors ("A" * 512, then "B"), synced, then the user told.
std::vector<FileOp> new_file(bool folder_synced) {
  std::vector<FileOp> ops{
      op(FileOp::Kind::create, 1, "f"),
      op(FileOp::Kind::write, 1, {}, 0, std::string(512, 'A') + "B"),
      op(FileOp::Kind::sync_file, 1),
  };
  if (folder_synced) ops.push_back(op(FileOp::Kind::sync_folder));
  ops.push_back(op(FileOp::Kind::success_shown));
  return split_into_sectors(ops);
}

TEST(CrashModels, EachAllowsWhatItPromisesNotToKeep) {
  const std::string a(512, 'A');
  const std::string hole(512, '\0');
  const FolderImage empty;
  struct Case {
    const char* what;
    CrashStates states;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"ordered: a prefix, torn at the sector",
       ordered_crash_states(empty, new_file(false), {}),
       {"-", "", a, a + "B", "told:" + a + "B"}},
      {"weak: sectors in any order, the name lost until the folder is synced",
       weak_crash_states(empty, new_file(false), {}),
       {"-", "", a, hole + "B", a + "B", "told:-", "told:" + a + "B"}},
      {"weak: nothing lost once the folder is synced",
       weak_crash_states(empty, new_file(true), {}),
       {"-", "", a, hole + "B", a + "B", "told:" + a + "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.states.sampled);
    EXPECT_EQ(outcomes(c.states), c.expected);
  }
}

TEST(CrashModels, AboveTheCapTheSameSampleIsDrawnEveryTime) {
  std::vector<FileOp> ops{op(FileOp::Kind::create, 1, "f")};
  for (int i = 0; i < 20; ++i) {
    ops.push_back(op(FileOp::Kind::write, 1, {}, i * kSector, std::string(kSector, 'a' + i)));
  }
  const Exploration how{64, 7};
  const CrashStates first = weak_crash_states({}, ops, how);
  const CrashStates again = weak_crash_states({}, ops, how);
  EXPECT_TRUE(first.sampled);
  EXPECT_EQ(first.considered, 64u);
  EXPECT_EQ(outcomes(first), outcomes(again));
}

}  // namespace
}  // namespace gemmora::testing::power
