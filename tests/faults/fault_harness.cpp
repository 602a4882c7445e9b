/*
 * Puts a child process through one task under the conditions in ChildOptions and predicts the
 * stock file that the task should leave. run_driver and run_program each fill in a Child for
 * run_child, which prepares the environment before the fork, drains the child's output, reaps it
 * and turns the text into rows. outcome_of then looks for the wording of driver_script.h in those
 * rows, while the after_ functions apply the same scripted fields to the file's earlier bytes. A
 * test can thus set what the screen claimed against what stock_file_in finds on disk.
 */
#include "faults/fault_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "faults/driver_script.h"
#include "stock/categories.h"
#include "support/command_runner.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

// POSIX has the program declare this itself.
extern char** environ;

namespace gemmora::testing {

namespace {

constexpr std::size_t kRecord = stock::kRecordSize;

using ScreenText = driver_script::OutcomeText;

// Where each screen writes its outcome, and in which words.
ScreenText outcome_text(Task task) {
  switch (task) {
    case Task::add:
      return driver_script::kAddOutcome;
    case Task::edit:
      return driver_script::kEditOutcome;
    case Task::remove:
      return driver_script::kRemoveOutcome;
  }
  return {};
}

// The report lies beside the folder so that it does not become one of the files under test:
// /tmp/x/shop gives /tmp/x/shop.calls. The path must have no trailing slash, because filename()
// would then be empty and the report would land inside the folder.
std::filesystem::path calls_file(const std::filesystem::path& folder) {
  return folder.parent_path() / (folder.filename().string() + ".calls");
}

// Starts from the parent's own environment. LD_PRELOAD and ASAN_OPTIONS are held back from the
// copy and added once at the end, so that inherited values and new ones end up in a single entry.
std::vector<std::string> child_environment(const std::filesystem::path& folder,
                                           const ChildOptions& options) {
  std::vector<std::string> env;
  std::string preload;
  std::string asan_options;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // Settings the parent itself was started with are dropped, otherwise a run without a fault
    // could inherit one.
    if (entry.starts_with("GEMMORA_FAULT_") || entry.starts_with("GEMMORA_RECORD_") ||
        entry.starts_with("GEMMORA_PRELOAD_")) {
      continue;
    }
    if (entry.starts_with("LD_PRELOAD=")) {
      preload = entry.substr(11);
    } else if (entry.starts_with("ASAN_OPTIONS=")) {
      asan_options = entry.substr(13);
    } else {
      env.emplace_back(entry);
    }
  }
  if (options.fault) {
    const Fault& f = *options.fault;
    env.push_back("GEMMORA_FAULT_DIR=" + folder.string());
    env.push_back("GEMMORA_FAULT_REPORT=" + calls_file(folder).string());
    env.push_back("GEMMORA_FAULT_MODE=" + f.mode);
    // With at 0 the variable stays unset. The injector numbers its calls from 1, so its default of
    // 0 matches no call and they are only counted.
    if (f.at > 0) env.push_back("GEMMORA_FAULT_AT=" + std::to_string(f.at));
    // Left unset, the injector takes EIO, or ENOSPC in full mode.
    if (!f.error.empty()) env.push_back("GEMMORA_FAULT_ERRNO=" + f.error);
  }
  if (options.system_calls_report || options.record_log) {
    // The call library goes ahead of an inherited preload, since the loader searches the list from
    // left to right.
    preload = std::string(GEMMORA_CALL_LIBRARY) + (preload.empty() ? "" : ":" + preload);
    env.push_back("GEMMORA_PRELOAD_DIR=" + folder.string());
    if (options.system_calls_report) {
      env.push_back("GEMMORA_PRELOAD_REPORT=" + options.system_calls_report->string());
    }
    // Both variables name the same file. Without options.fault, GEMMORA_FAULT_DIR is unset, the
    // fault library then matches no path, and it adds nothing but its marks.
    if (options.record_log) {
      // The calls the system made, and the driver's marks between them.
      env.push_back("GEMMORA_PRELOAD_RECORD=" + options.record_log->string());
      env.push_back("GEMMORA_RECORD_LOG=" + options.record_log->string());
    }
    // The sanitized driver wants its runtime first among the libraries; the counting library,
    // built without sanitizers, comes before it and only passes calls on.
    asan_options += (asan_options.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
  }
  if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
  if (!asan_options.empty()) env.push_back("ASAN_OPTIONS=" + asan_options);
  return env;
}

// What to run: the driver, or the program itself in its shop folder with a standard input.
struct Child {
  const char* binary;
  std::vector<std::string> args;
  // Also decides how run_child reads the output: plain lines when set, numbered screen rows when
  // not.
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::filesystem::path> input;
};

// Runs in the forked child and leaves only through execve or _exit, which skips the exit handlers
// and buffered output copied from the parent. Status 126 means that the folder or the input could
// not be set up, 127 that the exec failed.
[[noreturn]] void exec_child(const Child& child, const std::vector<std::string>& env, int out_fd,
                             const ChildOptions& options) {
  ::dup2(out_fd, STDOUT_FILENO);
  if (child.working_dir && ::chdir(child.working_dir->c_str()) != 0) ::_exit(126);
  // Opened after the chdir, so a relative input path would be looked up from working_dir.
  if (child.input) {
    const int in = ::open(child.input->c_str(), O_RDONLY);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(126);
  }
  // An ignored signal and a resource limit both survive execve, so what is set here still holds in
  // the driver.
  if (options.file_size_limit) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead
    // The hard limit is lowered too, so an unprivileged child cannot raise the soft one again.
    const rlimit limit{static_cast<rlim_t>(*options.file_size_limit),
                       static_cast<rlim_t>(*options.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // An unprivileged child runs behind setpriv, which takes the place of its argv[0].
  const std::string id = std::to_string(kUnprivilegedId);
  std::vector<std::string> command = child.args;
  if (options.unprivileged) {
    // setpriv needs a real path to run, so the display name in front is replaced: {name, folder,
    // add, 7} becomes setpriv, its options, "--", then binary, folder, add, 7.
    command.front() = child.binary;
    command.insert(command.begin(),
                   {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
  }
  // These pointers lead into the strings of command, which must not change from here to the
  // execve. The same goes for envp and env.
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  ::execve(options.unprivileged ? "/usr/bin/setpriv" : child.binary, argv.data(), envp.data());
  ::_exit(127);
}

// Returns at end of file, which comes only when every write end of the pipe is closed. A read
// error other than EINTR also ends the text, keeping what had arrived.
std::string read_all(int fd) {
  std::string out;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return out;
}

std::vector<std::string> output_lines(const std::string& out) {
  std::vector<std::string> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

// Parses lines of the form "14|text" into rows[14]. Lines without a bar are skipped, row numbers
// that never appear stay empty, and a repeated number keeps its last text. What precedes the first
// bar must begin with a number, or stoul throws.
std::vector<std::string> screen_rows(const std::string& out) {
  std::vector<std::string> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    const std::size_t row = std::stoul(line.substr(0, bar));
    if (rows.size() <= row) rows.resize(row + 1);
    rows[row] = line.substr(bar + 1);
  }
  return rows;
}

// Leaves id and cat alone: after_add sets them itself, and after_edit must keep the old ones.
void write_fields(stock::staff& record, const driver_script::Fields& fields) {
  stock::set_field_text(record.name, fields.name);
  stock::set_field_text(record.Material, fields.material);
  record.Quantity = fields.quantity;
  record.weight = fields.weight;
  record.karat = fields.karat;
}

}  // namespace

// run_driver passes this word to the child as its task argument, so it is more than a label.
std::string_view task_name(Task task) {
  switch (task) {
    case Task::add:
      return "add";
    case Task::edit:
      return "edit";
    case Task::remove:
      return "remove";
  }
  return "?";
}

// Pads the row before cutting, so the result has exactly `length` bytes and substr cannot throw:
// column 21 and length 31 pad a 30-byte row to 52. A row past the last reads as blanks. Neither
// column nor row may be negative.
std::string ChildRun::at(int column, int row, std::size_t length) const {
  std::string text = row < static_cast<int>(rows.size()) ? rows[row] : std::string();
  text.resize(std::max(text.size(), column + length), ' ');
  return text.substr(column, length);
}

std::string ChildRun::screen() const {
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) out += std::to_string(r) + "|" + rows[r] + "\n";
  return out;
}

ChildRun run_driver(const std::filesystem::path& folder, Task task, std::int32_t code,
                    const ChildOptions& options) {
  return run_driver(folder, {std::string(task_name(task)), std::to_string(code)}, options);
}

namespace {

// Takes the Child by value because an unprivileged run swaps its binary. Everything that allocates
// for the environment is done before the fork.
ChildRun run_child(Child child, const std::filesystem::path& folder, const ChildOptions& options) {
  const std::vector<std::string> env = child_environment(folder, options);
  // An unprivileged child runs a copy it can reach, wherever the build folder lies.
  std::optional<TempDir> reachable;
  // Declared outside the block because child.binary points into it until the fork.
  std::string copy;
  if (options.unprivileged) {
    reachable.emplace();
    // The other account must be able to enter this directory to reach the copy.
    std::filesystem::permissions(reachable->path(), std::filesystem::perms::all);
    copy = reachable_copy(child.binary, reachable->path());
    child.binary = copy.c_str();
  }
  // The injector appends to its report, so lines left by an earlier run would be read as calls of
  // this one.
  std::filesystem::remove(calls_file(folder));

  std::array<int, 2> pipe_fds{};
  // Close-on-exec keeps both pipe ends out of the new program; the duplicate that dup2 makes on
  // standard output does not carry the flag and stays open.
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(child, env, pipe_fds[1], options);
  ::close(pipe_fds[1]);
  // Nothing reads the pipe during this sleep, so a child that fills it waits there until the kill.
  if (options.kill_after) {
    std::this_thread::sleep_for(*options.kill_after);
    ::kill(pid, SIGKILL);  // harmless when the child has already ended: it is not reaped yet
  }
  ChildRun run;
  // Must come after closing the parent's write end, or end of file would never arrive, and before
  // waitpid, since a child blocked on a full pipe would never exit.
  const std::string out = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  // A child that ended before the timed kill reports its own exit here and killed stays false. For
  // one ended by a signal, exit_status stays -1.
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
    run.killed = run.signal == SIGKILL;
  }
  run.rows = child.working_dir ? output_lines(out) : screen_rows(out);
  // Without a fault no report was asked for, and calls stays empty.
  if (options.fault) run.calls = read_call_report(calls_file(folder));
  return run;
}

}  // namespace

ChildRun run_driver(const std::filesystem::path& folder, const std::vector<std::string>& task,
                    const ChildOptions& options) {
  Child child{GEMMORA_FAULT_DRIVER, {"gemmora_fault_driver", folder.string()}, {}, {}};
  child.args.insert(child.args.end(), task.begin(), task.end());
  return run_child(child, folder, options);
}

// The folder should be an absolute path, since the child changes into it and then also gets it as
// an argument. The input file has a fixed name in the parent directory, so runs on folders with
// the same parent must not overlap.
ChildRun run_program(const std::filesystem::path& folder, const std::vector<std::string>& args,
                     std::string_view input, const ChildOptions& options) {
  const std::filesystem::path input_file = folder.parent_path() / "program-input";
  write_file(input_file, input);
  Child child{GEMMORA_FAULT_DRIVER,
              {"gemmora_fault_driver", folder.string(), "program"},
              folder,
              input_file};
  child.args.insert(child.args.end(), args.begin(), args.end());
  return run_child(child, folder, options);
}

// Compares only as many bytes as each text has, so the reason printed after a failure text does
// not matter. A child that died before showing its screen has blank rows and counts as neither.
Outcome outcome_of(Task task, const ChildRun& run) {
  const ScreenText text = outcome_text(task);
  if (run.at(text.column, text.row, text.success.size()) == text.success) return Outcome::success;
  if (run.at(text.column, text.row, text.failure.size()) == text.failure) return Outcome::failure;
  // The add screen reports a stock file it cannot open one row higher.
  if (task == Task::add && run.at(text.column, text.row - 1, text.failure.size()) == text.failure) {
    return Outcome::failure;
  }
  return Outcome::neither;
}

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::success:
      return "success";
    case Outcome::failure:
      return "failure";
    case Outcome::neither:
      return "neither";
  }
  return "?";
}

std::string after_add(std::string_view before, std::int32_t code) {
  const std::string_view whole = whole_record_bytes(before);
  // The bytes no form fills come from the last record the code lookup read: the file's last.
  stock::staff record{};
  // With three records this copies from offset 2 * kRecord. An empty file leaves the record
  // zeroed. The assignments below overwrite the copy, and bytes they do not touch keep the copied
  // values.
  if (!whole.empty()) std::memcpy(&record, whole.data() + whole.size() - kRecord, kRecord);
  record.id = code;
  write_fields(record, driver_script::kAdded);
  record.cat = stock::category_reference(driver_script::kAddCategory);
  return std::string(whole) + record_bytes(record);
}

// Changes just the first record with the code and stops. Without a match the bytes come back as
// they were, and an incomplete record at the end is kept.
std::string after_edit(std::string_view before, std::int32_t code) {
  std::string after(before);
  for (std::size_t at = 0; at + kRecord <= after.size(); at += kRecord) {
    stock::staff record;
    // Copied out and back because the string's bytes need not be aligned for a staff.
    std::memcpy(&record, after.data() + at, kRecord);
    if (record.id != code) continue;
    write_fields(record, driver_script::kEdited);
    std::memcpy(after.data() + at, &record, kRecord);
    break;
  }
  return after;
}

// Drops each record with the code, not just the first: codes 1, 7, 3, 7 without 7 leave 1, 3. An
// incomplete record at the end is not carried over.
std::string after_remove(std::string_view before, std::int32_t code) {
  std::string after;
  after.reserve(before.size());
  for (std::size_t at = 0; at + kRecord <= before.size(); at += kRecord) {
    std::int32_t id;
    // Relies on id being the first member of staff, as numbered_stock does too.
    std::memcpy(&id, before.data() + at, sizeof id);
    if (id != code) after.append(before.substr(at, kRecord));
  }
  return after;
}

std::string after_task(Task task, std::string_view before, std::int32_t code) {
  switch (task) {
    case Task::add:
      return after_add(before, code);
    case Task::edit:
      return after_edit(before, code);
    case Task::remove:
      return after_remove(before, code);
  }
  return {};
}

// The indexes in extra_at count from 0 and must be below count, which is not checked: count 5,
// code 9 and {1, 3} give the codes 1, 9, 3, 9, 5. Only the code is overwritten; the other fields
// keep their numbered values.
std::string numbered_stock(std::int32_t count, std::int32_t code,
                           const std::vector<std::int32_t>& extra_at) {
  std::string bytes = numbered_records_bytes(count);
  for (const std::int32_t index : extra_at) {
    std::memcpy(bytes.data() + static_cast<std::size_t>(index) * kRecord, &code, sizeof code);
  }
  return bytes;
}

// The column order must follow the heading line. Texts are written without quotes, so they must
// hold no comma. A count of 0 gives the heading alone.
std::string numbered_csv(std::int32_t first, std::int32_t count) {
  std::string csv = "Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat\n";
  for (std::int32_t code = first; code < first + count; ++code) {
    const stock::staff r = numbered_record(code);
    csv += std::string(stock::category_name(r.cat)) + "," + std::to_string(code) + "," +
           std::string(stock::field_text(r.name)) + "," +
           std::string(stock::field_text(r.Material)) + "," + std::to_string(r.Quantity) + "," +
           std::to_string(r.weight) + "," + std::to_string(r.karat) + "\n";
  }
  return csv;
}

// Read in one go: the crash test reads a file of 100,000 records after every kill.
std::optional<std::string> stock_file_in(const std::filesystem::path& folder) {
  // Opening at the end lets tellg give the size at once. A file that cannot be opened gives
  // nullopt, while an empty one gives an empty string.
  std::ifstream in(folder / "stf.dat", std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

bool temp_file_in(const std::filesystem::path& folder) {
  return std::filesystem::exists(folder / "test.dat");
}

int Tally::total() const {
  int sum = 0;
  for (const auto& [name, count] : counts_) sum += count;
  return sum;
}

// The map keeps its names sorted, so the lines come out in that order and not in the order the
// cases were added.
std::string Tally::text() const {
  std::string out;
  for (const auto& [name, count] : counts_)
    out += "  " + name + ": " + std::to_string(count) + "\n";
  return out;
}

}  // namespace gemmora::testing
