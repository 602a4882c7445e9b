// Writes that stop part-way, as on a full disk: a file-size limit that cuts a write short inside
// a record, and a disk that fills up at a chosen write (half of it lands, the rest fails). Every
// task shows its failure text and leaves the stock file as it was.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "faults/fault_harness.h"
#include "support/temp_dir.h"

namespace gemmora::testing {
namespace {

constexpr long long kRecord = 108;

void put_stock(const std::filesystem::path& folder, const std::string& bytes) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  write_file(folder / "stf.dat", bytes);
}

void expect_failure_left_old_file(Task task, const ChildRun& run,
                                  const std::filesystem::path& folder, const std::string& before) {
  ASSERT_TRUE(run.exited_cleanly()) << "exit " << run.exit_status << " signal " << run.signal;
  EXPECT_EQ(outcome_of(task, run), Outcome::failure) << run.screen();
  const std::optional<std::string> on_disk = stock_file_in(folder);
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_TRUE(*on_disk == before) << "stf.dat changed: " << on_disk->size() << " bytes, was "
                                  << before.size();
  EXPECT_FALSE(temp_file_in(folder)) << "test.dat left behind";
}

struct LimitCase {
  const char* what;
  Task task;
  std::string before;
  std::int32_t code;
  long long limit;  // RLIMIT_FSIZE, in bytes
};

TEST(FullDisk, AWriteCutShortByTheFileSizeLimitIsShownAndUndone) {
  const std::string three = numbered_stock(3);
  const std::string long_stock = numbered_stock(20000, 7, {12000});
  const long long long_after = 19998 * kRecord;
  const std::vector<LimitCase> cases = {
      {"add: the new record cut after 50 bytes", Task::add, three, 50, 3 * kRecord + 50},
      {"add: no byte of the record fits", Task::add, three, 50, 3 * kRecord},
      {"edit: the rewrite cut after 50 bytes", Task::edit, three, 2, kRecord + 50},
      {"remove: test.dat cut inside its second record", Task::remove, three, 2, kRecord + 50},
      {"remove: test.dat cut in its last copy batch", Task::remove, long_stock, 7,
       long_after - 1000},
      {"remove: test.dat cut one byte short", Task::remove, long_stock, 7, long_after - 1},
  };
  TempDir dir;
  const std::filesystem::path folder = dir / "shop";
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    put_stock(folder, c.before);
    ChildOptions options;
    options.file_size_limit = c.limit;
    const ChildRun run = run_driver(folder, c.task, c.code, options);
    expect_failure_left_old_file(c.task, run, folder, c.before);
  }
}

struct FullCase {
  const char* what;
  Task task;
  std::string before;
  std::int32_t code;
  // The edit's record goes over bytes the file holds, which a full disk allows; only its journal,
  // written before it, is a new file.
  bool last_write_in_place = false;
};

TEST(FullDisk, ADiskThatFillsUpAtAnyWriteIsShownAndUndone) {
  const std::vector<FullCase> cases = {
      {"add to three records", Task::add, numbered_stock(3), 50},
      {"add behind a trailing piece", Task::add, numbered_stock(3) + "piece", 50},
      {"edit the middle record", Task::edit, numbered_stock(3), 2, true},
      {"remove the middle record", Task::remove, numbered_stock(3), 2},
      {"remove three records from a long stock file", Task::remove,
       numbered_stock(20000, 7, {0, 12000, 19999}), 7},
  };
  TempDir dir;
  const std::filesystem::path folder = dir / "shop";
  int tried = 0;
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.what);
    put_stock(folder, c.before);
    const ChildRun counted = run_driver(folder, c.task, c.code, counting());
    ASSERT_EQ(outcome_of(c.task, counted), Outcome::success) << counted.screen();
    std::vector<long> writes{1};  // full from the first call on
    for (const CountedCall& call : counted.calls) {
      if (call.call == "pwrite" || call.call == "write") writes.push_back(call.index);
    }
    for (const long at : writes) {
      SCOPED_TRACE("the disk fills up at call " + std::to_string(at));
      put_stock(folder, c.before);
      const ChildRun run = run_driver(folder, c.task, c.code, with_fault({at, "full", ""}));
      if (c.last_write_in_place && at == writes.back()) {
        EXPECT_EQ(outcome_of(c.task, run), Outcome::success) << run.screen();
        EXPECT_EQ(stock_file_in(folder), after_task(c.task, c.before, c.code));
      } else {
        expect_failure_left_old_file(c.task, run, folder, c.before);
      }
      ++tried;
    }
  }
  std::cout << "full-disk cases tried: " << tried << "\n";
}

}  // namespace
}  // namespace gemmora::testing
