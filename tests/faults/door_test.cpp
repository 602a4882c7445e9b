// No file call bypasses the door. Each task runs once with the door's fault double counting the
// calls it is asked to make in the shop folder, and the call-counting library preloaded, seeing
// every call the system is asked to make there: the two lists are the same, call for call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/fault_harness.h"
#include "support/login_setting.h"
#include "support/temp_dir.h"

namespace gemmora::testing {
namespace {

struct DoorCase {
  const char* what;
  std::vector<std::string> task;  // the driver's arguments after the folder
  std::string input = "";         // standard input, for the program's own commands
};

std::vector<std::string> calls_seen(const std::vector<CountedCall>& calls) {
  std::vector<std::string> seen;
  for (const CountedCall& call : calls) seen.push_back(call.call + " " + call.file);
  return seen;
}

TEST(Door, EveryFileCallOfEveryTaskGoesThroughTheDoor) {
  // Every piece of the three records' stock, scanned: a tally with nothing to tell.
  const std::string kEveryPiece = "1\n1\n2\n2\n2\n3\n3\n3\n3\n";
  const std::string csv =
      "Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat\r\n"
      "Rings,901,Ring,Gold,3,12,22\r\n";
  const DoorCase cases[] = {
      {"an add", {"add", "50"}},
      {"an edit", {"edit", "2"}},
      {"a removal", {"remove", "2"}},
      {"the password dialogue", {"password", "new456", "old123"}},
      {"an import", {"program", "import", "in.csv"}},
      {"an export to a file", {"program", "export", "out.csv"}},
      {"an export to standard output", {"program", "export"}},
      {"a check and its repair", {"program", "check", "--repair"}},
      {"tags to a file", {"program", "tags", "-o", "tags.pdf"}},
      {"tags of codes from a file", {"program", "tags", "--codes", "codes.txt", "-o", "tags.pdf"}},
      {"a tally of a file of scans", {"program", "tally", "scans.txt"}},
      {"a tally from standard input", {"program", "tally", "--csv"}, kEveryPiece},
      {"--set-password from a pipe", {"program", "--set-password"}, "old123\nnew456\n"},
  };
  for (const DoorCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::filesystem::path shop = dir / "shop";
    std::filesystem::create_directory(shop);
    write_file(shop / "stf.dat", numbered_stock(3) + "piece");
    write_file(shop / "in.csv", csv);
    write_file(shop / "codes.txt", "2\r\n1\r\n");
    write_file(shop / "scans.txt", kEveryPiece);
    ASSERT_TRUE(set_password(shop, "old123"));
    ChildOptions options = counting();
    options.system_calls_report = dir / "system-calls";
    const bool program = c.task.front() == "program";
    const ChildRun run =
        program ? run_program(shop, {c.task.begin() + 1, c.task.end()}, c.input, options)
                : run_driver(shop, c.task, options);
    ASSERT_TRUE(run.exited_cleanly()) << run.screen();
    const std::vector<std::string> through_the_door = calls_seen(run.calls);
    ASSERT_FALSE(through_the_door.empty());
    EXPECT_EQ(calls_seen(read_call_report(dir / "system-calls")), through_the_door);
  }
}

}  // namespace
}  // namespace gemmora::testing
