// A removal ended by SIGTERM just before each of its file calls in turn, as Ctrl-C, a hang-up or
// a kill ends it at any moment: "test.dat" never outlives the program, and "stf.dat" is the old
// file or the new one, whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <string>

#include "faults/fault_harness.h"
#include "support/temp_dir.h"

namespace gemmora::testing {
namespace {

struct SignalCase {
  const char* what;
  std::string before;
  std::int32_t code;
};

TEST(SignalSweep, ARemovalEndedByASignalAtAnyCallLeavesNoScratchFile) {
  const SignalCase cases[] = {
      {"the middle record of three", numbered_stock(3), 2},
      // Over two read buffers and two copy batches: the signal falls between their pieces too.
      {"three records of a long stock file", numbered_stock(20000, 7, {12000, 19999}), 7},
  };
  TempDir dir;
  const std::filesystem::path folder = dir / "shop";
  Tally ended;
  for (const SignalCase& c : cases) {
    const std::string after = after_remove(c.before, c.code);
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.what) + ", SIGTERM before call " + std::to_string(n));
      std::filesystem::remove_all(folder);
      std::filesystem::create_directory(folder);
      write_file(folder / "stf.dat", c.before);
      const ChildRun run = run_driver(folder, Task::remove, c.code, with_fault({n, "term", ""}));
      const std::optional<std::string> on_disk = stock_file_in(folder);
      EXPECT_TRUE(on_disk == c.before || on_disk == after) << "stf.dat is neither file, whole";
      EXPECT_FALSE(temp_file_in(folder)) << "test.dat outlived the program";
      if (run.signal == 0) {  // the removal ran past its last call
        EXPECT_TRUE(run.exited_cleanly());
        EXPECT_EQ(on_disk, after);
        break;
      }
      ASSERT_EQ(run.signal, SIGTERM);
      for (const CountedCall& call : run.calls) {
        if (call.fault) ended.add(std::string(c.what) + ": before " + call.call + " " + call.file);
      }
    }
  }
  std::cout << "removals ended by SIGTERM:\n" << ended.text();
}

}  // namespace
}  // namespace gemmora::testing
