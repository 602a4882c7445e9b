// A power cut at any moment of any write: each task runs once through the real screens with its
// file calls recorded; every disk state that the ordered and the weak persistence model allow is
// then built and opened as the next start would open it. The stock is old or new, whole; the
// password's hash is old or new, whole; no scratch file outlives the start; and once the screen
// said the work was done, it is done. The writes that put a change back count as much: a start's
// recovery from a change cut short, and the undo of a change whose file could not be synced.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "faults/fault_harness.h"
#include "power_cuts/crash_check.h"
#include "power_cuts/crash_states.h"
#include "stock/file/journal.h"
#include "stock/file/shop_names.h"
#include "stock/password_store.h"
#include "support/login_setting.h"
#include "support/temp_dir.h"

namespace gemmora::testing::power {
namespace {

// A call of the task's that fails with EIO: the first of its name on that file, as the door's
// fault double names them.
struct FailingCall {
  std::string call;
  std::string file;
};

// One task to prove: a screen's work through the fault driver, or a command of the program
// itself (an import, a repair: any command line), run in the shop folder and recorded the same
// way. A command's success is its exit status 0, told once its last file call is made.
struct PowerCutCase {
  const char* what;
  std::optional<std::string> stock;                    // stf.dat before the task; nothing: no file
  std::optional<std::string> password = std::nullopt;  // the login password set before, if any
  std::vector<std::string> task;  // the driver's arguments after the folder, or the command
  // Set: `task` is a command line of the program, given this on its standard input.
  std::optional<std::string> command_input = std::nullopt;
  // Set: a CSV file beside the shop folder, named "../in.csv" from within it.
  std::optional<std::string> csv = std::nullopt;
  // Set: a file the task writes in the shop folder (export's), and what it holds before.
  std::optional<std::pair<std::string, std::string>> written = std::nullopt;
  // Set: before the task, an edit of this code's record was cut short by a power cut with its
  // first sector on the disk, and its journal is beside it: `stock` is what it stands for.
  std::optional<std::int32_t> interrupted_edit = std::nullopt;
  // Set: this call fails, and the screen's task undoes its change and shows that it failed.
  std::optional<FailingCall> failing = std::nullopt;
};

const std::string kImportedCsv =
    "Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat\r\n"
    "Rings,901,Ring,Gold,3,12,22\r\nChain,902,Rope,Silver,1,2,18\r\n";

// The records written sit across a 512-byte sector boundary, so that a torn write shows: the
// tenth record of a file (972..1079: the boundary falls in the material) and the 9719th
// (1049544..1049651, in the second 1 MiB read buffer; the boundary falls in the material too).
std::vector<PowerCutCase> power_cut_cases() {
  const std::string nine = numbered_stock(9);
  const std::string twelve = numbered_stock(12);
  return {
      {"add to an existing stock file", nine, std::nullopt, {"add", "50"}},
      {"add that creates stf.dat", std::nullopt, std::nullopt, {"add", "50"}},
      {"edit in the first read buffer", twelve, std::nullopt, {"edit", "10"}},
      {"edit in a later read buffer", numbered_stock(10000), std::nullopt, {"edit", "9719"}},
      {"remove one record", numbered_stock(100), std::nullopt, {"remove", "40"}},
      {"remove two records of a code", numbered_stock(9, 3, {6}), std::nullopt, {"remove", "3"}},
      {"remove the only record", numbered_stock(1), std::nullopt, {"remove", "1"}},
      {"first password setting", nine, std::nullopt, {"password", "first1"}},
      {"change of the password", nine, "old123", {"password", "new456", "old123"}},
      {"gemmora --set-password, the first",
       std::nullopt,
       std::nullopt,
       {"--set-password"},
       "first1\n"},
      {"gemmora --set-password, a change", nine, "old123", {"--set-password"}, "old123\nnew456\n"},
      {"gemmora import behind the records and a piece",
       nine + "piece",
       std::nullopt,
       {"import", "../in.csv"},
       "",
       kImportedCsv},
      {"gemmora import that creates stf.dat",
       std::nullopt,
       std::nullopt,
       {"import", "../in.csv"},
       "",
       kImportedCsv},
      {"gemmora import of more rows than one write takes",
       nine + "piece",
       std::nullopt,
       {"import", "../in.csv"},
       "",
       numbered_csv(1001, 9300)},
      {"gemmora check --repair cuts a piece",
       nine + "xyz",
       std::nullopt,
       {"check", "--repair"},
       ""},
      {"gemmora export over an older export",
       twelve,
       std::nullopt,
       {"export", "out.csv"},
       "",
       std::nullopt,
       std::pair{std::string("out.csv"), std::string("an older export\r\n")}},
      {.what = "gemmora check's start puts back an edit cut short",
       .stock = twelve,
       .task = {"check"},
       .command_input = "",
       .interrupted_edit = 10},
      {.what = "an add whose stf.dat cannot be synced is undone",
       .stock = nine,
       .task = {"add", "50"},
       .failing = FailingCall{"fsync", "stf.dat"}},
      {.what = "an edit whose stf.dat cannot be synced is undone",
       .stock = twelve,
       .task = {"edit", "10"},
       .failing = FailingCall{"fsync", "stf.dat"}},
  };
}

// What an edit of `code`'s record, cut short once its first sector was on the disk, leaves in
// the folder: that sector's new bytes, and the journal that names the old ones.
void cut_short_an_edit(const std::filesystem::path& folder, std::int32_t code) {
  const std::filesystem::path stock = folder / stock::kStockFile;
  const std::string before = read_file(stock);
  const std::string edited = after_edit(before, code);
  const std::int64_t offset = stock::records_length(code - 1);
  int fd = -1;
  if (!stock::system_files().open(stock, O_RDONLY, 0, fd).ok()) {
    throw std::runtime_error("cannot open stf.dat");
  }
  stock::File file(stock::system_files(), fd);
  struct stat info {};
  stock::JournalRecord r;
  if (!file.stat(info).ok() || !stock::system_files().birth_time(fd, r.birth).ok()) {
    throw std::runtime_error("cannot look at stf.dat");
  }
  r.kind = stock::ChangeKind::edit;
  r.device = info.st_dev;
  r.inode = info.st_ino;
  r.owner = info.st_uid;
  r.offset = offset;
  r.old_length = info.st_size;
  r.old_bytes = before.substr(static_cast<std::size_t>(offset), stock::kRecordSize);
  r.new_bytes = edited.substr(static_cast<std::size_t>(offset), stock::kRecordSize);
  write_file(stock::journal_of(stock), stock::encode_journal(r));
  const auto sector_end = static_cast<std::size_t>((offset / kSector + 1) * kSector);
  write_file(stock, edited.substr(0, sector_end) + before.substr(sector_end));  // in place
}

// The shop folder ("shop" in `dir`) as the task is to meet it.
std::filesystem::path lay_out(const PowerCutCase& c, const TempDir& dir) {
  const std::filesystem::path folder = dir / "shop";
  std::filesystem::create_directory(folder);
  if (c.stock) write_file(folder / "stf.dat", *c.stock);
  if (c.csv) write_file(dir / "in.csv", *c.csv);
  if (c.written) write_file(folder / c.written->first, c.written->second);
  if (c.password && !gemmora::testing::set_password(folder, *c.password)) {
    throw std::runtime_error("cannot set the first password");
  }
  if (c.interrupted_edit) cut_short_an_edit(folder, *c.interrupted_edit);
  return folder;
}

ChildRun run_task(const PowerCutCase& c, const std::filesystem::path& folder,
                  const ChildOptions& options) {
  return c.command_input ? run_program(folder, c.task, *c.command_input, options)
                         : run_driver(folder, c.task, options);
}

// The fault that makes the case's call fail: found by the index a run that only counts gives it,
// in a folder of its own laid out the same way (the task makes the same calls in every run).
Fault failure_of(const PowerCutCase& c, const FailingCall& failing) {
  const TempDir probe;
  const ChildRun run = run_task(c, lay_out(c, probe), counting());
  for (const CountedCall& call : run.calls) {
    if (call.call == failing.call && call.file == failing.file) return {call.index, "fail", "EIO"};
  }
  throw std::runtime_error("the task makes no " + failing.call + " of " + failing.file);
}

struct Recorded {
  FolderImage before, after;
  Recording recording;
};

Recorded record_task(const PowerCutCase& c, const TempDir& dir) {
  ChildOptions options = c.failing ? with_fault(failure_of(c, *c.failing)) : counting();
  const std::filesystem::path folder = lay_out(c, dir);
  Recorded out;
  out.before = snapshot(folder);
  options.record_log = dir / "record.log";
  const ChildRun run = run_task(c, folder, options);
  if (!run.exited_cleanly()) throw std::runtime_error("the task failed:\n" + run.screen());
  out.after = snapshot(folder);
  out.recording = parse_recording(read_file(*options.record_log), out.before);
  if (c.command_input) out.recording.ops.push_back(make_op(FileOp::Kind::success_shown));
  return out;
}

struct Figures {
  std::size_t states = 0;
  bool sampled = false;
  Tally violations;  // by what was wrong
};

Figures check_states(const CrashStates& states, const CrashChecker& checker) {
  Figures figures{states.states.size(), states.sampled, {}};
  for (const CrashState& state : states.states) {
    if (const auto wrong = checker.violation(state)) {
      figures.violations.add(*wrong + (state.after_success ? " (after the success text)" : ""));
    }
  }
  return figures;
}

std::string row(const PowerCutCase& c, const char* model, int calls, const Figures& f) {
  std::ostringstream out;
  out << "  " << c.what << " | " << model << " | " << calls << " calls | " << f.states
      << (f.sampled ? " states sampled" : " states enumerated") << " | " << f.violations.total()
      << " violations\n"
      << f.violations.text();
  return out.str();
}

TEST(PowerCut, EveryCrashStateOfEveryTaskStartsWithTheOldStateOrTheNewOneWhole) {
  std::string table;
  for (const PowerCutCase& c : power_cut_cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Recorded recorded = record_task(c, dir);
    const std::vector<FileOp> ops = split_into_sectors(recorded.recording.ops);

    // The record must replay to what the task really left, or the states prove nothing.
    FolderImage replayed = recorded.before;
    for (const FileOp& op : ops) apply(replayed, op);
    ASSERT_EQ(replayed.files(), recorded.after.files()) << "the record misses a file call";
    ASSERT_EQ(success_shown_before(ops, ops.size()), !c.failing)
        << (c.failing ? "the screen showed success though a call failed"
                      : "the screen never showed success");

    CrashChecker checker(recorded.before, recorded.after, dir / "shop", dir / "kept");
    if (c.written) checker.also_written(c.written->first);
    if (c.interrupted_edit) checker.stands_for(*c.stock);
    const Exploration how;
    const std::pair<const char*, CrashStates> models[] = {
        {"ordered", ordered_crash_states(recorded.before, ops, how)},
        {"weak", weak_crash_states(recorded.before, ops, how)},
    };
    for (const auto& [model, states] : models) {
      const Figures figures = check_states(states, checker);
      table += row(c, model, recorded.recording.calls, figures);
      EXPECT_EQ(figures.violations.total(), 0) << model << " model:\n" << figures.violations.text();
    }
  }
  std::cout << "task | model | calls recorded | crash states | violations\n" << table;
}

}  // namespace
}  // namespace gemmora::testing::power
