// Every file call of an add, an edit and a removal failed in turn: call 1, 2, 3, ... until the
// task completes without meeting the fault. At every step the screen tells the truth and the
// stock file is the old one or the new one, whole.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "faults/fault_harness.h"
#include "support/temp_dir.h"

namespace gemmora::testing {
namespace {

struct SweepCase {
  const char* what;
  Task task;
  std::optional<std::string> before;  // nothing: no stock file yet
  std::int32_t code;
};

// Just over two read buffers and two copy batches of records, so that a fault can fall between
// the pieces of one scan or one copy.
constexpr std::int32_t kLongStock = 20000;

std::vector<SweepCase> sweep_cases() {
  const std::string three = numbered_stock(3);
  const std::string two_of_code_2 = numbered_stock(4, 2, {3});
  const std::string piece = numbered_stock(2) + "piece";
  const std::string long_stock = numbered_stock(kLongStock, 7, {12000, kLongStock - 1});
  return {
      {"add to a missing stock file", Task::add, std::nullopt, 50},
      {"add to three records", Task::add, three, 50},
      {"add behind a trailing piece", Task::add, piece, 50},
      {"add to a long stock file", Task::add, long_stock, kLongStock + 1},
      {"edit the middle record", Task::edit, three, 2},
      {"edit a record in the second read buffer", Task::edit, long_stock, 15000},
      {"remove the middle record", Task::remove, three, 2},
      {"remove both records of a code", Task::remove, two_of_code_2, 2},
      {"remove the only record", Task::remove, numbered_stock(1), 1},
      {"remove three records from a long stock file", Task::remove, long_stock, 7},
  };
}

void put_stock(const std::filesystem::path& folder, const std::optional<std::string>& bytes) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  if (bytes) write_file(folder / "stf.dat", *bytes);
}

std::string describe(const CountedCall& call) {
  return std::to_string(call.index) + " " + call.call + " " + call.file;
}

const CountedCall* failed_call(const ChildRun& run) {
  for (const CountedCall& call : run.calls) {
    if (call.fault) return &call;
  }
  return nullptr;
}

TEST(FaultSweep, EveryFailedFileCallIsShownAndLeavesTheOldFileOrTheNewOne) {
  TempDir dir;
  const std::filesystem::path folder = dir / "shop";
  int tried = 0;
  int failed_after_rename = 0;
  Tally outcomes;
  for (const char* error : {"EIO", "ENOSPC", "EINTR"}) {
    for (const SweepCase& c : sweep_cases()) {
      const std::string after = after_task(c.task, c.before.value_or(""), c.code);
      for (long n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.what) + ", " + error + " at call " + std::to_string(n));
        put_stock(folder, c.before);
        const ChildRun run = run_driver(folder, c.task, c.code, with_fault({n, "fail", error}));
        ASSERT_TRUE(run.exited_cleanly()) << "exit " << run.exit_status << " signal " << run.signal;
        const CountedCall* failed = failed_call(run);
        const Outcome outcome = outcome_of(c.task, run);
        const std::optional<std::string> on_disk = stock_file_in(folder);
        // A missing stock file is created empty as soon as the add form opens it.
        const bool is_old = on_disk == c.before || (!c.before && on_disk == std::string());
        const bool is_new = on_disk == after;
        if (failed == nullptr) {  // the task ran past its last call: done
          EXPECT_EQ(outcome, Outcome::success) << run.screen();
          EXPECT_TRUE(is_new);
          break;
        }
        ++tried;
        SCOPED_TRACE("failed call: " + describe(*failed));
        outcomes.add(std::string(task_name(c.task)) + " " + failed->call + " " + failed->file +
                     " -> " + std::string(outcome_name(outcome)));
        switch (outcome) {
          case Outcome::success:
            EXPECT_TRUE(is_new) << "success shown, yet the file is not the new one";
            // A sync of the folder that failed leaves the change not known to be durable.
            EXPECT_FALSE(failed->call == "fsync" && failed->file == ".")
                << "a failed sync of the folder was not told";
            break;
          case Outcome::failure:
            // Once the new stock file has its name, only the flush of the folder can still
            // fail: the removal is then in place but not known to be on the disk.
            if (is_new && failed->file == ".") {
              ++failed_after_rename;
              break;
            }
            EXPECT_TRUE(is_old) << "failure shown, yet the file is not the old one"
                                << (is_new ? " (it is the new one)" : "");
            break;
          case Outcome::neither:
            ADD_FAILURE() << "the screen shows neither success nor failure:\n" << run.screen();
            break;
        }
        EXPECT_TRUE(is_old || is_new) << "the file is neither the old one nor the new one";
        EXPECT_FALSE(temp_file_in(folder) && failed->call != "unlink") << "test.dat left behind";
      }
    }
  }
  std::cout << "failed-call cases tried: " << tried << " (" << failed_after_rename
            << " of them failed flushing the folder after the rename)\n"
            << outcomes.text();
}

}  // namespace
}  // namespace gemmora::testing
