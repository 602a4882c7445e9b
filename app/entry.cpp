#include "app/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/commands/commands.h"
#include "app/start_up.h"
#include "console/terminal.h"
#include "screens/password_dialogue.h"
#include "screens/program.h"
#include "stock/password_store.h"
#include "stock/shop_names.h"
#include "stock/stock_lock.h"

namespace gemmora {

namespace {

constexpr int kUsageStatus = 2;
const std::filesystem::path kShopFolder = ".";

int complain(const std::string& text) {
  std::fprintf(stderr, "gemmora: %s\n", text.c_str());
  return kUsageStatus;
}

// A shop folder the program cannot work in (an unreadable or damaged login setting, a stock file
// that could not be put back after a crash) ends it before anything is asked or changed.
int stop(const std::string& problem) {
  std::fprintf(stderr, "gemmora: %s\n", problem.c_str());
  return 1;
}

int exit_status(const SettingResult& result) {
  std::FILE* stream = result.outcome == SettingOutcome::written ? stdout : stderr;
  std::fprintf(stream, "%s\n", result.message.c_str());
  return result.outcome == SettingOutcome::written ? 0 : 1;
}

// Opens the terminal, runs `work` on a console over it and closes both, the console first, on
// every way out, so that whatever is printed afterwards lands below the last screen. False when
// the terminal could not be opened.
bool on_terminal(const std::function<void(console::Console&)>& work) {
  auto terminal = console::Terminal::open();
  if (!terminal) return false;
  console::Console con(*terminal);
  work(con);
  return true;
}

int cannot_open_terminal() {
  const auto refusal = console::Terminal::refusal();
  return complain(refusal ? *refusal : "standard input and output must be a terminal.");
}

// Only a lock that another program holds means that Gemmora runs on this stock; any other
// failure is told with its reason.
int lock_refused(stock::ShopFiles& files, const stock::IoStatus& why) {
  struct stat info {};
  const bool stock_exists = files.stat(kShopFolder / stock::kStockFile, stock::Follow::links, info).ok();
  if (why.error() == EWOULDBLOCK) {
    return complain("Gemmora is already running on this stock file.");
  }
  const char* whose = why.error() == EACCES && stock_exists
                          ? "; the lock is taken only by an account that may write the stock file"
                          : "";
  return stop("cannot lock the stock file: " + why.describe() + whose);
}

bool is_a_stock_command(Command command) {
  return command == Command::export_stock || command == Command::import_items ||
         command == Command::check_stock;
}

// Whether the command draws on the terminal: then a terminal it cannot drive is refused before
// anything in the shop folder is touched.
bool uses_terminal(Command command) {
  if (command == Command::set_password) return ::isatty(STDIN_FILENO);
  if (is_a_stock_command(command)) return false;
  return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

// One run's door to the shop's files, and where the login setting lives.
struct Shop {
  stock::ShopFiles& files;
  LoginFile login;
};

int set_password(Shop& shop, const std::optional<std::string>& current) {
  if (!::isatty(STDIN_FILENO)) {
    return exit_status(password_from_stream(std::cin, shop.login, current));
  }
  SettingResult result{SettingOutcome::refused, ""};
  const bool opened = on_terminal(
      [&](console::Console& con) { result = password_dialogue(con, shop.login, current); });
  if (!opened) return cannot_open_terminal();
  std::printf("\n");
  return exit_status(result);
}

int run_program(Shop& shop, std::optional<std::string> hash) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    return complain(hash ? "standard input and output must be a terminal."
                         : "no login password is set for this folder; set one with "
                           "'gemmora --set-password'.");
  }
  int status = 0;
  std::optional<std::string> first_run_failure;
  const bool opened = on_terminal([&](console::Console& con) {
    if (!hash) {
      const auto result = password_dialogue(con, shop.login, std::nullopt);
      hash = shop.login.read().current_hash();
      if (result.outcome != SettingOutcome::written || !hash) {
        first_run_failure = result.message;
        return;
      }
    }
    Program program{con, {}, *hash};
    program.stock.files = &shop.files;
    status = run_screens(program, Screen::login);
  });
  if (!opened) return cannot_open_terminal();
  if (first_run_failure) {
    std::fprintf(stderr, "\ngemmora: %s\n", first_run_failure->c_str());
    return 1;
  }
  return status;
}

int run_command(stock::ShopFiles& files, const CommandLine& line,
                const stock::StandardStreams& streams) {
  const commands::Output io{streams.output_closed ? -1 : STDOUT_FILENO, stdout, stderr};
  switch (line.command) {
    case Command::export_stock:
      return commands::export_stock(files, kShopFolder, line.file, io);
    case Command::import_items:
      return commands::import_items(files, kShopFolder, line.file, line.dry_run, io);
    default:
      return commands::check_stock(files, kShopFolder, line.repair, io);
  }
}

// The start-up step: what it did is told, one line each; a stock it could not put in order
// stops the program.
std::optional<int> put_folder_in_order(stock::ShopFiles& files) {
  const stock::StartUp start = prepare_shop_folder(files, kShopFolder);
  for (const std::string& note : start.notes) std::fprintf(stderr, "gemmora: %s\n", note.c_str());
  if (start.problem) return stop(*start.problem);
  return std::nullopt;
}

}  // namespace

int run_gemmora(int argc, const char* const* argv, stock::ShopFiles& files,
                const stock::StandardStreams& streams) {
  const CommandLine line = parse_command_line(argc, argv);
  switch (line.command) {
    case Command::help:
      std::fputs(kHelp, stdout);
      return 0;
    case Command::version:
      std::printf("gemmora %s\n", GEMMORA_VERSION);
      return 0;
    case Command::usage_error:
      std::fprintf(stderr, "gemmora: %s\n%s\n", line.offending.c_str(), kUsage);
      return kUsageStatus;
    default:
      break;
  }
  if (uses_terminal(line.command)) {
    if (const auto refusal = console::Terminal::refusal()) return complain(*refusal);
  }
  stock::StockLock lock;
  if (stock::IoStatus locked = stock::StockLock::acquire(files, kShopFolder, lock); !locked.ok()) {
    return lock_refused(files, locked);
  }
  if (is_a_stock_command(line.command)) {
    if (const auto stopped = put_folder_in_order(files)) return *stopped;
    return run_command(files, line, streams);
  }
  Shop shop{files, LoginFile(files, kShopFolder)};
  const LoginSetting setting = shop.login.read();
  if (const auto problem = login_setting_problem(setting, shop.login)) return stop(*problem);
  if (const auto stopped = put_folder_in_order(files)) return *stopped;
  if (line.command == Command::set_password) return set_password(shop, setting.current_hash());
  return run_program(shop, setting.current_hash());
}

}  // namespace gemmora
