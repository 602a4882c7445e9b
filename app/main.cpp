// Gemmora: a jewellery shop's stock list and bill calculator on the terminal.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/commands/commands.h"
#include "app/instance_lock.h"
#include "app/start_up.h"
#include "console/terminal.h"
#include "screens/password_dialogue.h"
#include "screens/program.h"
#include "stock/password_store.h"

namespace {

using gemmora::SettingOutcome;

constexpr int kUsageStatus = 2;
const std::filesystem::path kShopFolder = ".";

int complain(const char* text) {
  std::fprintf(stderr, "gemmora: %s\n", text);
  return kUsageStatus;
}

int exit_status(const gemmora::SettingResult& result) {
  std::FILE* stream = result.outcome == SettingOutcome::written ? stdout : stderr;
  std::fprintf(stream, "%s\n", result.message.c_str());
  return result.outcome == SettingOutcome::written ? 0 : 1;
}

// Opens the terminal, runs `work` on a console over it and closes both, the console first, on
// every way out, so that whatever is printed afterwards lands below the last screen. False when
// the terminal could not be opened.
bool on_terminal(const std::function<void(gemmora::console::Console&)>& work) {
  auto terminal = gemmora::console::Terminal::open();
  if (!terminal) return false;
  gemmora::console::Console con(*terminal);
  work(con);
  return true;
}

int cannot_open_terminal() {
  const auto refusal = gemmora::console::Terminal::refusal();
  return complain(refusal ? refusal->c_str() : "standard input and output must be a terminal.");
}

// Only a lock that another process holds means that Gemmora runs here; any other failure is
// told with its reason.
int lock_refused(int cause) {
  if (cause == EWOULDBLOCK) return complain("Gemmora is already running in this folder.");
  std::fprintf(stderr, "gemmora: cannot lock this folder as the shop folder: %s\n",
               std::strerror(cause));
  return 1;
}

// A shop folder the program cannot work in (an unreadable or damaged login setting, a stock file
// that could not be put back after a crash) ends it before anything is asked or changed.
int stop(const std::string& problem) {
  std::fprintf(stderr, "gemmora: %s\n", problem.c_str());
  return 1;
}

int set_password(const std::optional<std::string>& current) {
  if (!::isatty(STDIN_FILENO)) {
    return exit_status(gemmora::password_from_stream(std::cin, kShopFolder, current));
  }
  gemmora::SettingResult result{SettingOutcome::refused, ""};
  const bool opened = on_terminal([&](gemmora::console::Console& con) {
    result = gemmora::password_dialogue(con, kShopFolder, current);
  });
  if (!opened) return cannot_open_terminal();
  std::printf("\n");
  return exit_status(result);
}

int run_program(std::optional<std::string> hash) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    return complain(hash ? "standard input and output must be a terminal."
                         : "no login password is set for this folder; set one with "
                           "'gemmora --set-password'.");
  }
  int status = 0;
  std::optional<std::string> first_run_failure;
  const bool opened = on_terminal([&](gemmora::console::Console& con) {
    if (!hash) {
      const auto result = gemmora::password_dialogue(con, kShopFolder, std::nullopt);
      hash = gemmora::load_login_hash(kShopFolder);
      if (result.outcome != SettingOutcome::written || !hash) {
        first_run_failure = result.message;
        return;
      }
    }
    gemmora::Program program{con, {}, *hash};
    status = gemmora::run_screens(program, gemmora::Screen::login);
  });
  if (!opened) return cannot_open_terminal();
  if (first_run_failure) {
    std::fprintf(stderr, "\ngemmora: %s\n", first_run_failure->c_str());
    return 1;
  }
  return status;
}

bool is_a_stock_command(gemmora::Command command) {
  return command == gemmora::Command::export_stock || command == gemmora::Command::import_items ||
         command == gemmora::Command::check_stock;
}

// Whether the command draws on the terminal: then a terminal it cannot drive is refused before
// anything in the shop folder is touched.
bool uses_terminal(gemmora::Command command) {
  if (command == gemmora::Command::set_password) return ::isatty(STDIN_FILENO);
  if (is_a_stock_command(command)) return false;
  return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

// The commands work on the shop folder by its full name.
int run_command(const gemmora::CommandLine& line) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) folder = kShopFolder;
  const gemmora::commands::Output io{STDOUT_FILENO, stdout, stderr};
  switch (line.command) {
    case gemmora::Command::export_stock:
      return gemmora::commands::export_stock(folder, line.file, io);
    case gemmora::Command::import_items:
      return gemmora::commands::import_items(folder, line.file, line.dry_run, io);
    default:
      return gemmora::commands::check_stock(folder, line.repair, io);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const gemmora::CommandLine line = gemmora::parse_command_line(argc, argv);
  switch (line.command) {
    case gemmora::Command::help:
      std::fputs(gemmora::kHelp, stdout);
      return 0;
    case gemmora::Command::version:
      std::printf("gemmora %s\n", GEMMORA_VERSION);
      return 0;
    case gemmora::Command::usage_error:
      std::fprintf(stderr, "gemmora: %s\n%s\n", line.offending.c_str(), gemmora::kUsage);
      return kUsageStatus;
    default:
      break;
  }
  if (uses_terminal(line.command)) {
    if (const auto refusal = gemmora::console::Terminal::refusal()) {
      return complain(refusal->c_str());
    }
  }
  const auto lock = gemmora::InstanceLock::acquire(kShopFolder);
  if (!lock) return lock_refused(errno);
  if (is_a_stock_command(line.command)) {
    if (const auto failed = gemmora::prepare_shop_folder(kShopFolder)) return stop(*failed);
    return run_command(line);
  }
  const gemmora::LoginSetting setting = gemmora::read_login_setting(kShopFolder);
  if (const auto problem = gemmora::login_setting_problem(setting)) return stop(*problem);
  if (const auto failed = gemmora::prepare_shop_folder(kShopFolder)) return stop(*failed);
  if (line.command == gemmora::Command::set_password) return set_password(setting.current_hash());
  return run_program(setting.current_hash());
}
