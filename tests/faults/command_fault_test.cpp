// import and check --repair under the fault library: every file call failed in turn, and the
// process killed just before each. The stock file is always the old one or the new one, whole
// (after a kill, as the next start finds it: a journal left behind is rolled back first), and
// what the command says is true of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "faults/fault_harness.h"
#include "stock/file/file_engine.h"
#include "support/command_runner.h"
#include "support/login_setting.h"
#include "support/pdf_reading.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

namespace gemmora::testing {
namespace {

const std::string kProgram = GEMMORA_BINARY;

struct CommandCase {
  const char* what;
  std::vector<std::string> arguments;
  std::optional<std::string> before;  // the stock file; nothing: none yet
  std::string csv;                    // in.csv in the shop folder
  std::string after;                  // the stock file once the command has done its work
};

const std::string kCsv =
    "Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat\r\n"
    "Rings,90001,Ring,Gold,3,12,22\r\nChain,90002,Rope,Silver,1,2,18\r\n";
const std::string kImported =
    records_bytes({{90001, "Ring", "Gold", 3, 12, 22, 1}, {90002, "Rope", "Silver", 1, 2, 18, 5}});

// Just over two read buffers of records, so that a fault can fall between the pieces of a scan.
constexpr int kLongStock = 20000;
// More records than one write to the stock file takes, from this code on.
constexpr int kLongImport = 10000;
constexpr int kLongImportFirst = 50001;

std::vector<CommandCase> command_cases() {
  const std::string long_stock = numbered_records_bytes(kLongStock);
  return {
      {"import into a folder without stock", {"import", "in.csv"}, std::nullopt, kCsv, kImported},
      {"import behind a trailing piece",
       {"import", "in.csv"},
       numbered_records_bytes(3) + "piece",
       kCsv,
       numbered_records_bytes(3) + kImported},
      {"import behind a long stock file",
       {"import", "in.csv"},
       long_stock,
       kCsv,
       long_stock + kImported},
      // The records go to the file while the CSV is read, in more than one write.
      {"import of more rows than one write takes",
       {"import", "in.csv"},
       numbered_records_bytes(3) + "piece",
       numbered_csv(kLongImportFirst, kLongImport),
       numbered_records_bytes(3) + numbered_records_bytes(kLongImport, kLongImportFirst)},
      {"cut a trailing piece",
       {"check", "--repair"},
       numbered_records_bytes(3) + "piece",
       "",
       numbered_records_bytes(3)},
      {"cut the piece of a long stock file",
       {"check", "--repair"},
       long_stock + "xy",
       "",
       long_stock},
  };
}

struct Counted {
  long calls = 0;
  std::string faulted;  // "<index> <call> <file> fault", when the fault was met
};

Counted read_report(const std::filesystem::path& report) {
  Counted counted;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line); ++counted.calls) {
    if (line.ends_with(" fault")) counted.faulted = line;
  }
  return counted;
}

class CommandFaults : public ::testing::Test {
 protected:
  TempDir dir;
  const std::filesystem::path shop = dir / "shop";
  const std::filesystem::path report = dir / "calls";

  void lay_out(const CommandCase& c) const {
    std::filesystem::remove_all(shop);
    std::filesystem::create_directory(shop);
    if (c.before) write_file(shop / "stf.dat", *c.before);
    if (!c.csv.empty()) write_file(shop / "in.csv", c.csv);
  }
  CommandRun run_with_fault(const CommandCase& c, long at, const std::string& mode,
                            const std::string& error, const std::string& input = "") const {
    std::filesystem::remove(report);
    CommandOptions options;
    options.environment = {
        "GEMMORA_FAULT_DIR=" + shop.string(),     "GEMMORA_FAULT_REPORT=" + report.string(),
        "GEMMORA_FAULT_AT=" + std::to_string(at), "GEMMORA_FAULT_MODE=" + mode,
        "GEMMORA_FAULT_ERRNO=" + error,
    };
    // The program's own entry, over the fault driver's door.
    std::vector<std::string> arguments{shop.string(), "program"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    options.input = input;
    return run_command(GEMMORA_FAULT_DRIVER, shop, arguments, options);
  }
  // The records: a stock file without a byte holds what none holds.
  std::string stock() const {
    if (!std::filesystem::exists(shop / "stf.dat")) return {};
    return read_file(shop / "stf.dat");
  }
  // What the next start finds, once it has put the folder in order.
  std::string stock_at_next_start() const {
    const stock::StartUp start = stock::FileEngine(stock::system_files(), shop).start();
    if (start.problem) return "the start failed: " + *start.problem;
    return stock();
  }
  // A journal that stands for an undo still to be made: an empty one stands for nothing.
  bool journal_left() const {
    const std::filesystem::path journal = shop / "stf.dat-journal";
    return std::filesystem::exists(journal) && std::filesystem::file_size(journal) > 0;
  }
};

// What the command said, held against the file it left.
void expect_true_words(const CommandCase& c, const CommandRun& run, bool is_new) {
  const bool importing = c.arguments[0] == "import";
  if (run.status == 0) {
    EXPECT_TRUE(is_new) << "success said, yet the file is not the new one";
    // One row a line below the header.
    const auto rows = std::count(c.csv.begin(), c.csv.end(), '\n') - 1;
    EXPECT_NE(run.out.find(importing ? std::to_string(rows) + " items imported"
                                     : "cut the trailing piece"),
              std::string::npos)
        << run.out;
  } else {
    EXPECT_FALSE(is_new) << "failure said, yet the work is done:\n" << run.out << run.err;
    const std::string said = run.out + run.err;
    EXPECT_TRUE(said.find("gemmora: ") != std::string::npos ||
                said.find("could not be cut: ") != std::string::npos)
        << "no reason given:\n"
        << said;
  }
}

TEST_F(CommandFaults, EveryFailedFileCallLeavesTheOldFileOrTheNewOneAndIsToldTruly) {
  // The commands read no errno but to report it, so one stands for all.
  for (const char* error : {"EIO"}) {
    for (const CommandCase& c : command_cases()) {
      for (long n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.what) + ", " + error + " at call " + std::to_string(n));
        lay_out(c);
        const CommandRun run = run_with_fault(c, n, "fail", error);
        const Counted counted = read_report(report);
        const std::string left = stock();
        const bool is_new = left == c.after;
        const bool is_old = left == c.before.value_or("");
        EXPECT_TRUE(is_old || is_new) << "the stock file is neither the old one nor the new one";
        EXPECT_EQ(run.signal, 0);
        if (counted.faulted.empty()) {  // ran past its last call: done
          EXPECT_EQ(run.status, 0) << run.out << run.err;
          EXPECT_TRUE(is_new);
          EXPECT_FALSE(std::filesystem::exists(shop / "test.dat"));
          EXPECT_FALSE(journal_left());
          break;
        }
        SCOPED_TRACE("failed call: " + counted.faulted);
        expect_true_words(c, run, is_new);
        // One failed call never keeps a failure from being undone there and then.
        EXPECT_FALSE(journal_left()) << "the undo was left to the next start";
        if (!counted.faulted.ends_with(" unlink test.dat fault")) {
          EXPECT_FALSE(std::filesystem::exists(shop / "test.dat")) << "scratch file left";
        }
      }
    }
  }
}

TEST_F(CommandFaults, KilledBeforeAnyFileCallTheStockIsWholeAndTheCommandCanRunAgain) {
  for (const CommandCase& c : command_cases()) {
    lay_out(c);
    (void)run_with_fault(c, 0, "fail", "EIO");
    const long calls = read_report(report).calls;
    ASSERT_GT(calls, 3) << c.what;
    for (long n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(c.what) + ", killed before call " + std::to_string(n));
      lay_out(c);
      const CommandRun killed = run_with_fault(c, n, "kill", "EIO");
      EXPECT_EQ(killed.signal, SIGKILL);
      const std::string left = stock_at_next_start();
      EXPECT_TRUE(left == c.before.value_or("") || left == c.after) << "neither old nor new";
      // Whatever the kill left behind, the same command then finishes the work.
      const CommandRun again = run_command(kProgram, shop, c.arguments);
      if (left == c.before.value_or("")) {
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_TRUE(stock() == c.after) << "the second run did not finish the work";
      }
      EXPECT_FALSE(std::filesystem::exists(shop / "test.dat")) << "scratch file left";
    }
  }
}

// An export to a file in the shop folder with every file call failed in turn: the file is the
// whole CSV when the export says nothing went wrong, and otherwise what it held before (or the
// whole CSV, when what failed was the sync of the folder that made the new name durable), with
// no scratch file left beside it.
TEST_F(CommandFaults, AnExportThatFailsLeavesItsFileAsItWas) {
  const CommandCase c{
      "export", {"export", "out.csv"}, numbered_records_bytes(kLongStock) + "xy", "", ""};
  lay_out(c);
  ASSERT_EQ(run_command(kProgram, shop, c.arguments).status, 0);
  const std::string whole = read_file(shop / "out.csv");
  for (long n = 1;; ++n) {
    SCOPED_TRACE("EIO at call " + std::to_string(n));
    lay_out(c);
    write_file(shop / "out.csv", "old");
    const CommandRun run = run_with_fault(c, n, "fail", "EIO");
    const Counted counted = read_report(report);
    SCOPED_TRACE("failed call: " + counted.faulted);
    const std::string left = read_file(shop / "out.csv");
    const bool folder_failed = counted.faulted.ends_with(" . fault");
    if (run.status == 0) {
      EXPECT_TRUE(left == whole) << "success said, yet the file is not the whole CSV";
    } else {
      EXPECT_TRUE(left == "old" || (folder_failed && left == whole))
          << "failure said, yet the file is " << left.size() << " bytes";
      EXPECT_NE(run.err.find("gemmora: "), std::string::npos) << run.err;
    }
    for (const auto& entry : std::filesystem::directory_iterator(shop)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "stf.dat" || name == "out.csv" || name == "stf.dat-lock") << name;
    }
    EXPECT_EQ(stock(), c.before.value_or(""));
    if (counted.faulted.empty()) break;
  }
}

// A PDF of tags to a file in the shop folder with every file call failed in turn: told as
// written, it is the whole PDF (every page there); told as not, the file it replaces is as it
// was (or whole, when what failed was the sync of the folder after the rename), and no scratch
// copy stays.
TEST_F(CommandFaults, ATagsPdfThatFailsLeavesItsFileAsItWas) {
  const CommandCase c{"tags", {"tags", "-o", "out.pdf"}, numbered_records_bytes(30), "", ""};
  lay_out(c);
  ASSERT_EQ(run_command(kProgram, shop, c.arguments).status, 0);
  const PdfPages whole = pdf_pages(shop / "out.pdf");
  ASSERT_GT(whole.pages, 1);
  for (long n = 1;; ++n) {
    SCOPED_TRACE("EIO at call " + std::to_string(n));
    lay_out(c);
    write_file(shop / "out.pdf", "old");
    const CommandRun run = run_with_fault(c, n, "fail", "EIO");
    const Counted counted = read_report(report);
    SCOPED_TRACE("failed call: " + counted.faulted);
    const bool is_whole = pdf_pages(shop / "out.pdf").pages == whole.pages;
    if (run.status == 0) {
      EXPECT_TRUE(is_whole) << "success said, yet the PDF is not whole";
    } else {
      EXPECT_TRUE(read_file(shop / "out.pdf") == "old" ||
                  (counted.faulted.ends_with(" . fault") && is_whole))
          << "failure said, yet the file is neither the old one nor the whole PDF";
      EXPECT_NE(run.err.find("gemmora: "), std::string::npos) << run.err;
    }
    for (const auto& entry : std::filesystem::directory_iterator(shop)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "stf.dat" || name == "out.pdf" || name == "stf.dat-lock") << name;
    }
    EXPECT_EQ(stock(), *c.before);
    if (counted.faulted.empty()) break;
  }
}

// The login setting replaced with every file call failed in turn: told as set, it is the new
// hash; told as not set, the old one (or the new one, when what failed was the sync of the folder
// after its rename); and its scratch copy never stays.
TEST_F(CommandFaults, ASettingOfThePasswordThatFailsLeavesTheOldOneOrTheNew) {
  const CommandCase c{"--set-password", {"--set-password"}, numbered_records_bytes(2), "", ""};
  for (long n = 1;; ++n) {
    SCOPED_TRACE("EIO at call " + std::to_string(n));
    lay_out(c);
    ASSERT_TRUE(set_password(shop, "old123"));
    const CommandRun run = run_with_fault(c, n, "fail", "EIO", "old123\nnew456\n");
    const Counted counted = read_report(report);
    SCOPED_TRACE("failed call: " + counted.faulted);
    const std::optional<std::string> hash = stored_hash(shop);
    ASSERT_TRUE(hash);
    const bool is_new = password_matches("new456", *hash);
    const bool is_old = password_matches("old123", *hash);
    if (run.status == 0) {
      EXPECT_TRUE(is_new) << "set, it says, yet the new password does not match";
    } else {
      EXPECT_TRUE(is_old || (counted.faulted.ends_with(" . fault") && is_new)) << run.out;
      EXPECT_TRUE(run.err.starts_with("gemmora: ") || run.err.starts_with("The login password "))
          << "no reason given: " << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(shop / ".login.hash.new")) << "scratch copy left";
    if (counted.faulted.empty()) break;
  }
}

}  // namespace
}  // namespace gemmora::testing
