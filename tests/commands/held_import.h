// What the shop-folder tests share: rows of CSV, and an import from a FIFO the test holds open,
// so that the import stands in the middle of its change until the test gives the rest or kills
// it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/commands_test_support.h"
#include "support/special_files.h"

namespace gemmora::testing {

namespace fs = std::filesystem;

inline std::string rows_csv(std::int32_t first, std::int32_t count) {
  std::string csv;
  csv.reserve(static_cast<std::size_t>(count) * 32);
  for (std::int32_t code = first; code < first + count; ++code) {
    csv += "Rings," + std::to_string(code) + ",Ring,Gold,1,2,3\r\n";
  }
  return csv;
}

inline mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

inline uid_t owner_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

inline std::string shell(const std::string& command) {
  return shell_output(command + " 2>&1");
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// An import reading its rows from a FIFO that the test writes: it goes on as far as the rows
// given, then waits for more, its change begun, until the test gives the rest or kills it.
class HeldImport {
 public:
  HeldImport(const fs::path& folder, const fs::path& beside, const CommandOptions& options)
      : folder_(folder),
        fifo_(beside / "rows.csv"),
        out_(beside / "import.out"),
        err_(beside / "import.err") {
    make_fifo(fifo_);
    ::chmod(fifo_.c_str(), 0666);
    pid_ = start_command(kProgram, folder, {"import", fifo_.string()}, options, "/dev/null", out_,
                         err_);
    writer_ = ::open(fifo_.c_str(), O_WRONLY);  // waits for the import to open it
  }
  ~HeldImport() {
    if (writer_ >= 0) ::close(writer_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HeldImport(const HeldImport&) = delete;
  HeldImport& operator=(const HeldImport&) = delete;

  // Gives rows, and waits until the import has put its first batch into the stock file.
  bool give_and_wait(std::string_view csv, std::uintmax_t stock_grown_past) {
    write_all(csv);
    return wait_until(
        [&] {
          std::error_code ignored;
          return fs::file_size(folder_ / "stf.dat", ignored) > stock_grown_past &&
                 fs::exists(folder_ / "stf.dat-journal");
        },
        std::chrono::seconds(20));
  }
  void kill_it() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Gives the last rows and the end, and waits for the import's end.
  CommandRun finish(std::string_view csv) {
    write_all(csv);
    ::close(writer_);
    writer_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    CommandRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out_);
    run.err = read_file(err_);
    return run;
  }

 private:
  void write_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t put = ::write(writer_, bytes.data(), bytes.size());
      if (put <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

  fs::path folder_, fifo_, out_, err_;
  pid_t pid_ = -1;
  int writer_ = -1;
};

// The rows one import batch takes (stock/file/record_appender.cpp), and a few more.
constexpr std::int32_t kPastOneBatch = 12000;

}  // namespace gemmora::testing
