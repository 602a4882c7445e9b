// Measures the built program on a pseudo-terminal, as a user meets it: the CPU time from start
// to the login screen beside sqlite3's least start (within 1.5x, and the program linking no
// libpq), the CPU time of one key at the main menu (wrong entry, then the redrawn
// menu), how soon a lone Esc is taken, and the item list of 1,000,000 records: the time from its
// key to the return prompt beside the program's export of the same stock to /dev/null (and cat of
// the stock file, for scale), and its peak memory.
//
//   gemmora_terminal_bench PATH-TO-GEMMORA [rounds [part]]   (5 rounds of the list by default;
//                                     a part, one of start, keys, list: only that one)
//
// The list's rounds interleave the list, export and cat, alternating which goes first, so that
// other load on the machine shows in all of them. Each round gives its own ratio; the median and
// the range are reported, and the run fails only when every round's ratio passes the bound.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/stock_file_generator.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int pty = -1;
};

Child start(const std::string& program, const std::filesystem::path& folder) {
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  Child child;
  child.pid = forkpty(&child.pty, nullptr, nullptr, &size);
  if (child.pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// Reads the program's output until `text` has appeared in it; false after the timeout.
bool read_until(const Child& child, const std::string& text, std::string& seen,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = Clock::now() + timeout;
  while (seen.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{child.pty, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(child.pty, chunk, sizeof chunk);
    if (got <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

void send(const Child& child, const std::string& keys) {
  [[maybe_unused]] ssize_t written = write(child.pty, keys.data(), keys.size());
}

// Ends the program and returns the CPU time it used, in milliseconds.
double stop(const Child& child) {
  kill(child.pid, SIGKILL);
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  close(child.pty);
  const auto ms = [](timeval t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The program's peak resident memory so far, in MiB (VmHWM).
double peak_memory_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool log_in(const Child& child, std::string& seen) {
  if (!read_until(child, "Enter Password:", seen)) return false;
  send(child, "bench\r");
  if (!read_until(child, "countinue", seen)) return false;
  send(child, " ");
  return read_until(child, "Enter your choice:", seen);
}

int fail(const char* what) {
  std::fprintf(stderr, "gemmora_terminal_bench: %s\n", what);
  return 1;
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `program` with `arguments` in `folder`, its standard output to /dev/null; the wall time
// to its end in milliseconds, or a negative number when it failed.
double run_to_null(const std::string& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& folder) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir(folder.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  const double ms = milliseconds_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

struct Options {
  std::string program;
  int list_rounds = 5;
  std::string_view part;  // empty: every part
  bool runs(std::string_view name) const { return part.empty() || part == name; }
};

struct Figure {
  std::vector<double> values;
  double median() const { return ::median(values); }
  double min() const { return *std::min_element(values.begin(), values.end()); }
  double max() const { return *std::max_element(values.begin(), values.end()); }
};

void print_figure(const char* what, const Figure& f, const char* unit) {
  std::printf("  %-44s median %8.2f%s  (%.2f to %.2f)\n", what, f.median(), unit, f.min(), f.max());
}

// Tells whether `what` kept within `bound` times `of`; true when it passed it in every round,
// which noise alone does not do.
bool judge(const char* what, const Figure& ratio, double bound, const char* of) {
  const bool missed = ratio.min() > bound;
  std::printf("  %s within %.1fx %s: %s\n", what, bound, of,
              missed ? "MISSED in every round"
                     : (ratio.median() <= bound ? "met" : "met in some rounds"));
  return missed;
}

// The CPU time a program spends from its start to its end, run on a pseudo-terminal as the
// program is, with its arguments; negative when it failed.
double cpu_to_the_end(const std::vector<std::string>& command) {
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  int pty = -1;
  const pid_t pid = forkpty(&pty, nullptr, nullptr, &size);
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  char drain[4096];
  while (read(pty, drain, sizeof drain) > 0) {
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  close(pty);
  const auto ms = [](timeval t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return done ? ms(usage.ru_utime) + ms(usage.ru_stime) : -1;
}

// The file engine's start to the login screen beside sqlite3's start and end on an empty
// database in memory, a small program's least: rounds alternate which goes first, each the
// median of a few starts, so that other load on the machine shows in both.
int measure_start(const Options& o, const std::filesystem::path& folder) {
  constexpr int kRounds = 7;
  constexpr int kStartsPerRound = 9;
  constexpr double kBound = 1.5;  // the start at most this many times sqlite3's CPU
  Figure ours, sqlite, ratio;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<double> our_cpu, sqlite_cpu;
    const auto time_ours = [&]() -> bool {
      const Child child = start(o.program, folder);
      std::string seen;
      if (!read_until(child, "Enter Password:", seen)) return false;
      our_cpu.push_back(stop(child));
      return true;
    };
    const auto time_sqlite = [&]() -> bool {
      const double cpu = cpu_to_the_end({"sqlite3", ":memory:", ".quit"});
      sqlite_cpu.push_back(cpu);
      return cpu >= 0;
    };
    for (int i = 0; i < kStartsPerRound; ++i) {
      const bool first_ours = (round + i) % 2 == 0;
      if (!(first_ours ? time_ours() : time_sqlite())) return fail("a start failed");
      if (!(first_ours ? time_sqlite() : time_ours())) return fail("a start failed");
    }
    ours.values.push_back(median(our_cpu));
    sqlite.values.push_back(median(sqlite_cpu));
    ratio.values.push_back(ours.values.back() / sqlite.values.back());
  }
  std::printf("start, %d rounds of %d starts each (the range in brackets):\n", kRounds,
              kStartsPerRound);
  print_figure("gemmora to its login screen, CPU", ours, " ms");
  print_figure("sqlite3 :memory: .quit, CPU", sqlite, " ms");
  print_figure("gemmora / sqlite3", ratio, "x");
  const bool missed = judge("the start", ratio, kBound, "sqlite3's");
  // The database engine's library comes with its module only.
  const std::string ldd = "ldd '" + o.program + "' | grep -q libpq";
  const bool links_libpq = std::system(ldd.c_str()) == 0;
  std::printf("  the program links libpq: %s\n", links_libpq ? "YES" : "no");
  return missed || links_libpq ? 1 : 0;
}

int measure_keys(const Options& o, const std::filesystem::path& folder) {
  constexpr int kKeys = 200;
  std::vector<double> login_cpu;
  std::vector<double> keys_cpu;
  std::vector<double> esc_ms;
  for (int round = 0; round < 3; ++round) {
    for (bool with_keys : {false, true}) {
      const Child child = start(o.program, folder);
      std::string seen;
      if (!log_in(child, seen)) return fail("logging in");
      if (with_keys) {
        for (int i = 0; i < kKeys; ++i) {
          seen.clear();
          const auto sent = Clock::now();
          send(child, i % 2 == 0 ? "9" : "\x1b");
          if (!read_until(child, "Wrong Entry", seen)) return fail("no wrong entry");
          if (i % 2 == 1) esc_ms.push_back(milliseconds_since(sent));
          seen.clear();
          send(child, " ");
          if (!read_until(child, "\x1b[", seen)) return fail("no redrawn menu");
        }
      }
      (with_keys ? keys_cpu : login_cpu).push_back(stop(child));
    }
  }
  const double per_key = (median(keys_cpu) - median(login_cpu)) / (2.0 * kKeys);
  std::sort(esc_ms.begin(), esc_ms.end());
  std::printf("key at the main menu to the redrawn screen: %.3f ms CPU per key (%d keys)\n",
              per_key, 2 * kKeys);
  std::printf("lone Esc taken after: median %.1f ms, max %.1f ms (%zu presses)\n", median(esc_ms),
              esc_ms.back(), esc_ms.size());
  return 0;
}

// The item list from the key "4" at the main menu to its return prompt on the terminal, in
// milliseconds (negative when it failed); the program's peak memory from the menu on, in MiB,
// when `peak_mib` is given.
double list_to_its_prompt(const Options& o, const std::filesystem::path& folder, double* peak_mib) {
  const Child child = start(o.program, folder);
  std::string seen;
  if (!log_in(child, seen)) {
    stop(child);
    return -1;
  }
  // Checking the password hash (yescrypt) takes memory of its own; the peak counts from here.
  if (peak_mib != nullptr)
    std::ofstream("/proc/" + std::to_string(child.pid) + "/clear_refs") << "5";
  seen.clear();
  const auto sent = Clock::now();
  send(child, "4");
  const bool ended =
      read_until(child, "Press ENTER to return to main menu", seen, std::chrono::seconds(120));
  const double ms = milliseconds_since(sent);
  if (peak_mib != nullptr) *peak_mib = peak_memory_mib(child.pid);
  stop(child);
  return ended ? ms : -1;
}

// The list of 1,000,000 records beside export of the same stock to /dev/null and cat of the
// stock file. Every row goes into the screen buffer, which keeps the last 32,767, then the window
// with the return prompt is shown.
int measure_list(const Options& o, const std::filesystem::path& folder) {
  constexpr int kListed = 1000000;
  constexpr double kBound = 1.2;  // the list at most this many times export's time
  gemmora::bench::write_stock_file(folder / "stf.dat", kListed);
  double peak = 0;
  if (list_to_its_prompt(o, folder, &peak) < 0) return fail("the list did not end");
  if (run_to_null("cat", {"stf.dat"}, folder) < 0) return fail("cat of the stock file");
  Figure list, exported, cat, to_export, to_cat;
  for (int round = 0; round < o.list_rounds; ++round) {
    double list_ms = 0;
    double export_ms = 0;
    const auto time_list = [&] { list_ms = list_to_its_prompt(o, folder, nullptr); };
    const auto time_export = [&] { export_ms = run_to_null(o.program, {"export"}, folder); };
    if (round % 2 == 0) {
      time_list();
      time_export();
    } else {
      time_export();
      time_list();
    }
    const double cat_ms = run_to_null("cat", {"stf.dat"}, folder);
    if (list_ms < 0) return fail("the list did not end");
    if (export_ms < 0) return fail("export failed");
    if (cat_ms < 0) return fail("cat of the stock file");
    list.values.push_back(list_ms);
    exported.values.push_back(export_ms);
    cat.values.push_back(cat_ms);
    to_export.values.push_back(list_ms / export_ms);
    to_cat.values.push_back(list_ms / cat_ms);
  }
  std::printf("listing %d records, %d rounds (the range in brackets):\n", kListed, o.list_rounds);
  print_figure("the key to the return prompt", list, " ms");
  print_figure("gemmora export > /dev/null", exported, " ms");
  print_figure("cat stf.dat > /dev/null", cat, " ms");
  print_figure("the list / export", to_export, "x");
  print_figure("the list / cat", to_cat, "x");
  const bool missed = judge("the list", to_export, kBound, "export");
  std::printf("  peak memory %.1f MiB (the whole program, from the menu on)\n", peak);
  return missed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: gemmora_terminal_bench PATH-TO-GEMMORA [rounds [part]]\n");
    return 2;
  }
  Options o;
  o.program = std::filesystem::absolute(argv[1]).string();
  if (argc > 2) o.list_rounds = std::max(1, std::atoi(argv[2]));
  if (argc > 3) o.part = argv[3];
  const auto folder =
      std::filesystem::temp_directory_path() / ("gemmora-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string set = "cd '" + folder.string() + "' && printf 'bench\\n' | '" + o.program +
                          "' --set-password >/dev/null";
  if (std::system(set.c_str()) != 0) return fail("setting the password");

  int status = 0;
  if (o.runs("start")) status |= measure_start(o, folder);
  if (o.runs("keys")) status |= measure_keys(o, folder);
  if (o.runs("list")) status |= measure_list(o, folder);
  std::filesystem::remove_all(folder);
  return status;
}
