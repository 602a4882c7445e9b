// The process killed with SIGKILL at spread-out moments of a removal from a stock file of
// 100,000 records, and of an add and an edit: after every kill, as the next start finds it (an
// interrupted write rolled back from its journal), "stf.dat" is there, byte for byte the old
// file or the new one. Kills fall both at every counted file call (the driver's door kills just
// before it) and at moments spread over the task's measured duration.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "faults/fault_harness.h"
#include "stock/file/start_up.h"
#include "support/temp_dir.h"

namespace gemmora::testing {
namespace {

constexpr std::int32_t kRecords = 100000;
constexpr std::int32_t kRemovedCode = 424242;  // borne by three records: first, middle, last
constexpr std::int32_t kEditedCode = 60000;
constexpr std::int32_t kAddedCode = kRecords + 1;
constexpr int kTimedRemovalKills = 150;
constexpr int kTimedKills = 30;
constexpr char kJournal[] = "stf.dat-journal";

// Where a kill fell, told by the counted calls: the call it came before, or the last one made.
class Phases {
 public:
  Phases(Task task, const std::vector<CountedCall>& calls) : task_(task), calls_(calls) {}

  std::string of(std::size_t index) const {  // index into the calls, from 0
    return task_ == Task::remove ? removal_phase(index) : write_phase(index);
  }
  // Whether the new file is in place once call `index` (from 0) has been made.
  std::size_t first_call_after_the_change() const {
    if (task_ == Task::remove) return find("rename", "stf.dat") + 1;
    // Until the journal is emptied, the next start puts the old bytes back.
    return find("ftruncate", kJournal) + 1;
  }

 private:
  std::size_t find(std::string_view call, std::string_view file, std::size_t from = 0) const {
    for (std::size_t i = from; i < calls_.size(); ++i) {
      if (calls_[i].call == call && calls_[i].file == file) return i;
    }
    return calls_.size();
  }
  std::size_t first_on(std::string_view file) const {
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      if (calls_[i].file == file) return i;
    }
    return calls_.size();
  }

  std::string removal_phase(std::size_t i) const {
    const std::size_t temp_first = first_on("test.dat");
    const std::size_t temp_sync = find("fsync", "test.dat");
    const std::size_t rename = find("rename", "stf.dat");
    const std::size_t folder_first = first_on(".");
    const std::size_t folder_close = find("close", ".");
    if (i < temp_first) return "1 scanning stf.dat";
    if (i < temp_sync) return "2 writing test.dat";
    if (i == temp_sync) return "3 flushing test.dat";
    if (i < rename) return "4 closing test.dat";
    if (i == rename) return "5 renaming test.dat to stf.dat";
    if (i >= folder_first && i <= folder_close) return "6 flushing the folder";
    return "7 closing the old stf.dat, opening the new one";
  }

  std::string write_phase(std::size_t i) const {
    const std::size_t journal = first_on(kJournal);
    const std::size_t write = find("pwrite", "stf.dat", journal);
    const std::size_t sync = find("fsync", "stf.dat");
    const std::size_t emptied = find("ftruncate", kJournal);
    const std::size_t unlink = find("unlink", kJournal);
    if (i < journal) return "1 looking up the code";
    if (i < write) return "2 writing the journal";
    if (i < sync) return task_ == Task::add ? "3 appending the record" : "3 rewriting the record";
    if (i == sync) return "4 flushing stf.dat";
    if (i <= emptied) return "5 emptying the journal";
    if (i <= unlink) return "6 removing the journal";
    return "7 closing stf.dat";
  }

  Task task_;
  const std::vector<CountedCall>& calls_;
};

bool same_calls(const std::vector<CountedCall>& a, const std::vector<CountedCall>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.index == y.index && x.call == y.call && x.file == y.file;
  });
}

struct CrashCase {
  Task task;
  std::int32_t code;
  int timed_kills;
};

class CrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    old_ = std::make_unique<std::string>(
        numbered_stock(kRecords, kRemovedCode, {0, kRecords / 2, kRecords - 1}));
  }
  static void TearDownTestSuite() {
    dir_.reset();
    old_.reset();
  }

  std::filesystem::path folder() const { return *dir_ / "shop"; }

  // Puts the old stock file back, rewriting it only when a run changed it.
  void restore(bool changed) const {
    std::filesystem::create_directories(folder());
    std::filesystem::remove(folder() / "test.dat");
    std::filesystem::remove(folder() / kJournal);
    if (changed || !std::filesystem::exists(folder() / "stf.dat")) {
      write_file(folder() / "stf.dat", *old_);
    }
  }

  // Checks the folder after a kill; true when the stock file was left as the old one.
  bool check_after_kill(const std::string& after, const std::string& where,
                        std::optional<bool> expect_new, Tally& made, Tally& survived) const {
    made.add(where);
    EXPECT_FALSE(stock::start_up(stock::system_files(), folder()).problem);
    const std::optional<std::string> on_disk = stock_file_in(folder());
    const bool is_old = on_disk == *old_;
    const bool is_new = on_disk == after;
    EXPECT_TRUE(on_disk.has_value()) << "stf.dat is missing";
    EXPECT_TRUE(is_old || is_new) << "stf.dat is neither the old file nor the new one ("
                                  << (on_disk ? on_disk->size() : 0) << " bytes)";
    if (expect_new) {
      EXPECT_EQ(is_new, *expect_new)
          << (is_new ? "the change came too early" : "the change was lost after it was made");
    }
    if (on_disk && (is_old || is_new) && (!expect_new || is_new == *expect_new)) {
      survived.add(where);
    }
    return is_old;
  }

  void run_kills(const CrashCase& c) {
    const std::string after = after_task(c.task, *old_, c.code);
    restore(true);
    const ChildRun counted = run_driver(folder(), c.task, c.code, counting());
    ASSERT_TRUE(counted.exited_cleanly());
    ASSERT_EQ(outcome_of(c.task, counted), Outcome::success) << counted.screen();
    ASSERT_EQ(stock_file_in(folder()), after);
    const std::vector<CountedCall> calls = counted.calls;
    const Phases phases(c.task, calls);
    const std::size_t change = phases.first_call_after_the_change();
    Tally made;
    Tally survived;

    bool changed = true;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE("killed before call " + std::to_string(i + 1) + " " + calls[i].call + " " +
                   calls[i].file);
      restore(changed);
      const ChildRun run =
          run_driver(folder(), c.task, c.code, with_fault({static_cast<long>(i + 1), "kill", ""}));
      ASSERT_TRUE(run.killed);
      changed = !check_after_kill(after, "at call, " + phases.of(i), i >= change, made, survived);
    }

    // Timed kills, spread from the start to the measured duration of an untouched run.
    auto duration = std::chrono::microseconds::max();
    for (int i = 0; i < 3; ++i) {  // the quickest of three, so that few kills come too late
      restore(true);
      const ChildRun run = run_driver(folder(), c.task, c.code, counting());
      ASSERT_TRUE(same_calls(run.calls, calls)) << "the calls are not counted alike every run";
      duration = std::min(duration, run.took);
    }
    changed = true;
    for (int k = 0; k < c.timed_kills; ++k) {
      const auto delay = duration * k / (c.timed_kills - 1);
      SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
      restore(changed);
      ChildOptions options = counting();
      options.kill_after = delay;
      const ChildRun run = run_driver(folder(), c.task, c.code, options);
      std::string where = "timed, ";
      std::optional<bool> expect_new;
      if (!run.killed) {
        where += "0 ended before the kill";
        expect_new = true;
      } else if (run.calls.empty()) {
        where += "0 before the first file call";
        expect_new = false;
      } else {
        const std::size_t last = run.calls.size() - 1;
        where += last + 1 == calls.size() ? "9 after the last file call" : phases.of(last);
        if (last + 1 < change) expect_new = false;
        if (last >= change) expect_new = true;
      }
      changed = !check_after_kill(after, where, expect_new, made, survived);
    }
    std::cout << task_name(c.task) << ": " << survived.total() << " of " << made.total()
              << " kills survived; measured duration " << duration.count() << " us\n"
              << "kills made, by phase:\n"
              << made.text() << "survived, by phase:\n"
              << survived.text();
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<std::string> old_;
};

std::unique_ptr<TempDir> CrashTest::dir_;
std::unique_ptr<std::string> CrashTest::old_;

TEST_F(CrashTest, RemovalKilledAnywhereLeavesTheOldFileOrTheFileWithoutTheCode) {
  run_kills({Task::remove, kRemovedCode, kTimedRemovalKills});
}

TEST_F(CrashTest, AddKilledAnywhereLeavesTheOldFileOrTheFileWithTheNewRecord) {
  run_kills({Task::add, kAddedCode, kTimedKills});
}

TEST_F(CrashTest, EditKilledAnywhereLeavesTheOldRecordOrTheNewOne) {
  run_kills({Task::edit, kEditedCode, kTimedKills});
}

}  // namespace
}  // namespace gemmora::testing
