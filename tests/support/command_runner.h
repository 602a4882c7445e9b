// Runs the built program's commands as a shell would: in a folder, with arguments, standard
// output and standard error kept apart, and the exit status and peak memory of the run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gemmora::testing {

struct CommandRun {
  int status = -1;  // the exit status; -1 when a signal ended the run
  int signal = 0;
  std::string out;
  std::string err;
  long peak_kib = 0;  // the run's peak resident memory
};

struct CommandOptions {
  static CommandOptions as_nobody() {
    CommandOptions options;
    options.unprivileged = true;
    return options;
  }

  std::vector<std::string> environment;  // NAME=value entries added to the test's own
  bool unprivileged = false;             // run as nobody (uid and gid 65534), no groups
  // An account of the computer to run as, by name, with its groups (setpriv --init-groups).
  std::string account;
  std::optional<mode_t> umask;      // the run's umask; the test's own when not set
  std::string input;                // standard input
  std::vector<int> closed_streams;  // of 0, 1 and 2, those the program starts without
};

// The database engine's module, as a build puts it beside the program.
inline constexpr char kModuleFile[] = "gemmora-pgsql.so";

// A copy of `program` in `folder` (which others may enter) that every account may run, with the
// database engine's module beside it when the build made one.
std::string reachable_copy(const std::string& program, const std::filesystem::path& folder);

CommandRun run_command(const std::string& program, const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments,
                       const CommandOptions& options = {});

// The same run begun: standard output and error go to the files `out` and `err`, standard input
// comes from the file `input` (a FIFO, say). The caller waits for the process it returns.
pid_t start_command(const std::string& program, const std::filesystem::path& folder,
                    const std::vector<std::string>& arguments, const CommandOptions& options,
                    const std::filesystem::path& input, const std::filesystem::path& out,
                    const std::filesystem::path& err);

}  // namespace gemmora::testing
