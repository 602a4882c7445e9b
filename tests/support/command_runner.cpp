/*
 * Runs a program in a child process whose standard streams are tied to files. The parent first
 * settles which path to run, making a copy when another account is to run it, then forks; the
 * child sets up streams, folder, umask, account and environment and replaces itself with the
 * program. One entry point waits and collects the outcome, while the other returns the process id
 * at once and leaves the waiting to its caller. A setup step that is checked and fails in the
 * child shows only as exit status 126, a failed exec as 127.
 */
#include "support/command_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace gemmora::testing {

namespace {

constexpr uid_t kNobody = 65534;

constexpr char kSetpriv[] = "/usr/bin/setpriv";

// Leaves through exec or _exit, never exit, so the forked copy of the test process runs no exit
// handlers and does not flush inherited output buffers a second time.
[[noreturn]] void exec_in_child(const std::string& program, const std::filesystem::path& folder,
                                const std::vector<std::string>& arguments,
                                const CommandOptions& options, const std::filesystem::path& input,
                                const std::filesystem::path& output,
                                const std::filesystem::path& error) {
  // The files are opened before the change of folder and account, so relative paths still mean
  // what they meant to the parent and the parent's rights apply.
  const int in = ::open(input.c_str(), O_RDONLY);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0) {
    ::_exit(126);
  }
  // Comes after the redirection, so a stream listed here is really closed when the program starts.
  for (const int fd : options.closed_streams) ::close(fd);
  if (options.umask) ::umask(*options.umask);
  // Groups go first and the user last: once the user id is given up, the process may no longer
  // change its groups.
  if (options.unprivileged &&
      (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
       ::setresuid(kNobody, kNobody, kNobody) != 0)) {
    ::_exit(126);
  }
  // The test's own environment, less what the options set anew.
  const auto set_anew = [&](std::string_view entry) {
    for (const std::string& added : options.environment) {
      // Compares names up to and including the equals sign, so an added "HOME=/x" displaces
      // "HOME=/root" but not "HOMEDIR=/y".
      if (entry.substr(0, entry.find('=') + 1) == added.substr(0, added.find('=') + 1)) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!set_anew(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  // The pointers are taken only once env is complete, since a later insertion could move the
  // strings they point into.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{program};
  // Here setpriv is what gets executed; it switches to the account with that account's own
  // supplementary groups, then runs the program with the arguments appended below.
  if (!options.account.empty()) {
    args = {kSetpriv, "--reuid=" + options.account, "--regid=" + options.account, "--init-groups",
            program};
  }
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execve(args.front().c_str(), argv.data(), envp.data());
  ::_exit(127);
}

bool runs_as_another(const CommandOptions& options) {
  return options.unprivileged || !options.account.empty();
}

}  // namespace

namespace {

// Sets mode 0755 whatever the source had, so any account can read and run the copy. An earlier
// copy of the same name is overwritten.
void copy_for_everyone(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(
      to, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
              std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
              std::filesystem::perms::others_exec);
}

}  // namespace

std::string reachable_copy(const std::string& program, const std::filesystem::path& folder) {
  const std::filesystem::path copy = folder / std::filesystem::path(program).filename();
  copy_for_everyone(program, copy);
  // The database engine's module lies beside the built program, where the copy finds it too.
  const std::filesystem::path module = std::filesystem::path(program).parent_path() / kModuleFile;
  // The module is optional: a program without one beside it is copied alone.
  if (std::filesystem::exists(module)) copy_for_everyone(module, folder / kModuleFile);
  return copy.string();
}

CommandRun run_command(const std::string& program, const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments, const CommandOptions& options) {
  const TempDir streams;  // outside the shop folder, so the program never sees these files
  // Lets another account enter the folder to reach the program copy placed there.
  std::filesystem::permissions(streams.path(), std::filesystem::perms::all);
  write_file(streams / "in", options.input);
  // Another account runs a copy it can reach, wherever the build folder lies (a home of mode 0700,
  // say).
  const std::string runs =
      runs_as_another(options) ? reachable_copy(program, streams.path()) : program;
  // The fork comes after the copying, so a copy that fails throws in the test process and not in a
  // child.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    exec_in_child(runs, folder, arguments, options, streams / "in", streams / "out",
                  streams / "err");
  }
  int status = 0;
  rusage usage{};
  // A handled signal can interrupt the wait, which is then repeated. wait4 also reports the
  // resource use of this one child, apart from others the test has run.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  CommandRun run;
  // A child either exits or is killed by a signal, so only one of the two members is set; the
  // other keeps its initial value.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = read_file(streams / "out");
  run.err = read_file(streams / "err");
  run.peak_kib = usage.ru_maxrss;
  return run;
}

// The caller must wait for the returned process. For another account the program copy is put
// beside the out file and stays there, so that folder must be one the account can enter.
pid_t start_command(const std::string& program, const std::filesystem::path& folder,
                    const std::vector<std::string>& arguments, const CommandOptions& options,
                    const std::filesystem::path& input, const std::filesystem::path& out,
                    const std::filesystem::path& err) {
  const std::filesystem::path beside = out.parent_path();
  const std::string runs = runs_as_another(options) ? reachable_copy(program, beside) : program;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_in_child(runs, folder, arguments, options, input, out, err);
  return pid;
}

}  // namespace gemmora::testing
