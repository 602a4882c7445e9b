// The fault tests' bench: runs the fault driver as a child process (with the fault library
// preloaded, a file-size limit, or a timed SIGKILL), reads back what its screen showed and what
// it counted, and works out the stock file each task must leave behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stock/staff.h"
#include "support/faulty_files.h"

namespace gemmora::testing {

enum class Task { add, edit, remove };
std::string_view task_name(Task task);

// How the child is to meet its fault.
struct Fault {
  long at = 0;                // the counted call it hits; 0: none (the calls are only counted)
  std::string mode = "fail";  // fail, kill, term or full (support/faulty_files.h)
  std::string error;          // an errno name; empty: the library's default
};

struct ChildOptions {
  std::optional<Fault> fault;                           // preload the fault library
  std::optional<long long> file_size_limit;             // RLIMIT_FSIZE, with SIGXFSZ ignored
  std::optional<std::chrono::microseconds> kill_after;  // SIGKILL this long after the start
  // Preload the call library (calls_library.cpp), which records here the calls that changed the
  // folder as the system made them, for the crash-state explorer; the driver marks in it too.
  std::optional<std::filesystem::path> record_log;
  bool unprivileged = false;  // run as the account 65534, through setpriv, with no groups
  // Preload the call-counting library (calls_library.cpp), which writes every file call the
  // process makes in the folder, as the system saw it, to this report.
  std::optional<std::filesystem::path> system_calls_report;
};

// The account an unprivileged child runs as.
inline constexpr unsigned kUnprivilegedId = 65534;

inline ChildOptions with_fault(Fault fault) {
  ChildOptions options;
  options.fault = std::move(fault);
  return options;
}
// The calls are counted and reported, nothing fails.
inline ChildOptions counting() {
  return with_fault(Fault{});
}

struct ChildRun {
  bool killed = false;             // ended by SIGKILL
  int exit_status = -1;            // when it exited
  int signal = 0;                  // when a signal ended it
  std::vector<std::string> rows;   // the screen at the end, one text per row
  std::vector<CountedCall> calls;  // what the fault library counted, in order
  std::chrono::microseconds took{0};

  bool exited_cleanly() const { return !killed && signal == 0 && exit_status == 0; }
  // The bytes of the screen at (column, row); blanks past a row's end.
  std::string at(int column, int row, std::size_t length) const;
  std::string screen() const;  // every row, for a failure message
};

// Runs `task` on `code` in `folder` as a child process.
ChildRun run_driver(const std::filesystem::path& folder, Task task, std::int32_t code,
                    const ChildOptions& options = {});
// Runs the driver on `folder` with the arguments that follow it (see stock_driver.cpp).
ChildRun run_driver(const std::filesystem::path& folder, const std::vector<std::string>& task,
                    const ChildOptions& options = {});
// Runs the program in `folder`, as its shop folder, with `input` on its standard input: the
// driver's "program" task, the program's own entry over the driver's door; the rows are then
// the lines it printed.
ChildRun run_program(const std::filesystem::path& folder, const std::vector<std::string>& args,
                     std::string_view input, const ChildOptions& options = {});

// What the screen said about the task.
enum class Outcome {
  success,  // the success text at its position
  failure,  // the failure text at the same position (or at the add screen's refusal row)
  neither,  // something else: e.g. "No record found"
};
Outcome outcome_of(Task task, const ChildRun& run);
std::string_view outcome_name(Outcome outcome);

// The stock file each task leaves when it succeeds, worked out from the one before.
std::string after_add(std::string_view before, std::int32_t code);
std::string after_edit(std::string_view before, std::int32_t code);
std::string after_remove(std::string_view before, std::int32_t code);
std::string after_task(Task task, std::string_view before, std::int32_t code);

// A stock file of `count` records, codes 1..count, bearing `code` also at the records in
// `extra_at` (so a removal drops several records).
std::string numbered_stock(std::int32_t count, std::int32_t code = 0,
                           const std::vector<std::int32_t>& extra_at = {});

// The CSV that `gemmora import` takes for the records numbered_record() makes of the codes
// first..first + count - 1; the records it adds are those of numbered_stock() for the codes.
std::string numbered_csv(std::int32_t first, std::int32_t count);

// The folder's stock file as a test reads it: absent, or its bytes.
std::optional<std::string> stock_file_in(const std::filesystem::path& folder);
bool temp_file_in(const std::filesystem::path& folder);

// A tally of named cases, printed as "name: n" lines.
class Tally {
 public:
  void add(const std::string& name) { ++counts_[name]; }
  int total() const;
  std::string text() const;

 private:
  std::map<std::string, int> counts_;
};

}  // namespace gemmora::testing
