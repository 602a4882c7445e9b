// Measures the built program on a pseudo-terminal, as a user meets it: the CPU time from start
// to the login screen, the CPU time of one key at the main menu (wrong entry, then the redrawn
// menu), how soon a lone Esc is taken, and the peak memory of listing a large stock file.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gemmora_terminal_bench PATH-TO-GEMMORA\n");
    return 2;
  }
  const std::string program = std::filesystem::absolute(argv[1]).string();
  const auto folder =
      std::filesystem::temp_directory_path() / ("gemmora-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string set = "cd '" + folder.string() + "' && printf 'bench\\n' | '" + program +
                          "' --set-password >/dev/null";
  if (std::system(set.c_str()) != 0) return fail("setting the password");

  constexpr int kStarts = 15;
  std::vector<double> start_cpu;
  for (int i = 0; i < kStarts; ++i) {
    const Child child = start(program, folder);
    std::string seen;
    if (!read_until(child, "Enter Password:", seen)) return fail("the login screen did not show");
    start_cpu.push_back(stop(child));
  }

  constexpr int kKeys = 200;
  std::vector<double> login_cpu;
  std::vector<double> keys_cpu;
  std::vector<double> esc_ms;
  for (int round = 0; round < 3; ++round) {
    for (bool with_keys : {false, true}) {
      const Child child = start(program, folder);
      std::string seen;
      if (!log_in(child, seen)) return fail("logging in");
      if (with_keys) {
        for (int i = 0; i < kKeys; ++i) {
          seen.clear();
          const auto sent = Clock::now();
          send(child, i % 2 == 0 ? "9" : "\x1b");
          if (!read_until(child, "Wrong Entry", seen)) return fail("no wrong entry");
          if (i % 2 == 1) {
            esc_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
          }
          seen.clear();
          send(child, " ");
          if (!read_until(child, "\x1b[", seen)) return fail("no redrawn menu");
        }
      }
      (with_keys ? keys_cpu : login_cpu).push_back(stop(child));
    }
  }
  // The item list of 1,000,000 records: every row goes into the screen buffer, which keeps the
  // last 32,767, then the window with the return prompt is shown.
  constexpr int kListed = 1000000;
  gemmora::bench::write_stock_file(folder / "stf.dat", kListed);
  double list_peak = 0;
  {
    const Child child = start(program, folder);
    std::string seen;
    if (!log_in(child, seen)) return fail("logging in for the list");
    // Checking the password hash (yescrypt) takes memory of its own; the peak counts from here.
    std::ofstream("/proc/" + std::to_string(child.pid) + "/clear_refs") << "5";
    seen.clear();
    send(child, "4");
    if (!read_until(child, "Press ENTER to return to main menu", seen, std::chrono::seconds(120))) {
      return fail("the list did not end");
    }
    list_peak = peak_memory_mib(child.pid);
    stop(child);
  }
  std::filesystem::remove_all(folder);

  const double per_key = (median(keys_cpu) - median(login_cpu)) / (2.0 * kKeys);
  std::sort(esc_ms.begin(), esc_ms.end());
  std::printf("start to login screen: %.2f ms CPU (median of %d starts)\n", median(start_cpu),
              kStarts);
  std::printf("key at the main menu to the redrawn screen: %.3f ms CPU per key (%d keys)\n",
              per_key, 2 * kKeys);
  std::printf("lone Esc taken after: median %.1f ms, max %.1f ms (%zu presses)\n", median(esc_ms),
              esc_ms.back(), esc_ms.size());
  std::printf("listing %d records: peak memory %.1f MiB (the whole program, from the menu on)\n",
              kListed, list_peak);
  return 0;
}
