#include "app/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/commands/commands.h"
#include "app/start_up.h"
#include "console/cp437.h"
#include "console/terminal.h"
#include "screens/password_dialogue.h"
#include "screens/program.h"
#include "stock/database/stock_database.h"
#include "stock/database_stock.h"
#include "stock/password_store.h"
#include "stock/shop_names.h"
#include "stock/stock_lock.h"

namespace gemmora {

namespace {

constexpr int kUsageStatus = 2;
const std::filesystem::path kShopFolder = ".";

// Every message here may quote a file's name (one a link leads to, say): its control bytes are
// shown escaped.
int complain(const std::string& text) {
  std::fprintf(stderr, "gemmora: %s\n", console::printable(text).c_str());
  return kUsageStatus;
}

// A shop folder the program cannot work in (an unreadable or damaged login setting, a stock file
// that could not be put back after a crash) ends it before anything is asked or changed.
int stop(const std::string& problem) {
  std::fprintf(stderr, "gemmora: %s\n", console::printable(problem).c_str());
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
  const bool stock_exists =
      files.stat(kShopFolder / stock::kStockFile, stock::Follow::links, info).ok();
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

// One run's door to the shop's files, where the login setting lives, and the shared stock when
// the stock is the database's.
struct Shop {
  stock::ShopFiles& files;
  LoginStore& login;
  stock::SharedStock* shared = nullptr;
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
    program.stock.shared = shop.shared;
    status = run_screens(program, Screen::login);
  });
  if (!opened) return cannot_open_terminal();
  if (first_run_failure) {
    std::fprintf(stderr, "\ngemmora: %s\n", first_run_failure->c_str());
    return 1;
  }
  return status;
}

int run_command(const commands::Shop& shop, const CommandLine& line,
                const stock::StandardStreams& streams) {
  const commands::Output io{streams.output_closed ? -1 : STDOUT_FILENO, stdout, stderr};
  switch (line.command) {
    case Command::export_stock:
      return commands::export_stock(shop, line.file, io);
    case Command::import_items:
      return commands::import_items(shop, line.file, line.dry_run, io);
    case Command::move_in:
      return commands::move_in(shop, line.folder, io);
    case Command::move_out:
      return commands::move_out(shop, line.folder, io);
    default:
      return commands::check_stock(shop, line.repair, io);
  }
}

// The screens or --set-password, once the login setting read is known to be usable.
int run_with_login(Shop& shop, const CommandLine& line, const LoginSetting& setting) {
  if (line.command == Command::set_password) return set_password(shop, setting.current_hash());
  return run_program(shop, setting.current_hash());
}

// The stock in a database: connected and its tables checked (or made, for init) before anything
// is asked, then the same commands and screens over it. The shop folder is not touched.
int run_on_database(const std::string& conninfo, const CommandLine& line, stock::ShopFiles& files,
                    const stock::StandardStreams& streams) {
  std::unique_ptr<stock::database::StockDatabase> database;
  if (const stock::IoStatus connected = stock::database::StockDatabase::connect(conninfo, database);
      !connected.ok()) {
    return stop("cannot reach the stock's database: " + connected.describe());
  }
  if (line.command == Command::init_database) {
    if (const stock::IoStatus made = database->init(); !made.ok()) {
      return stop("the stock could not be made in the database: " + made.describe());
    }
    std::printf("The stock is ready in the database.\n");
    return 0;
  }
  if (const stock::IoStatus there = database->check_schema(); !there.ok()) {
    return stop(there.describe());
  }
  stock::DatabaseStock shared(*database);
  if (is_a_stock_command(line.command) || needs_a_database(line.command)) {
    return run_command({files, kShopFolder, database.get(), &shared}, line, streams);
  }
  stock::LoginInDatabase login(*database);
  const LoginSetting setting = login.read();
  if (const auto problem = login_setting_problem(setting, login)) return stop(*problem);
  Shop shop{files, login, &shared};
  return run_with_login(shop, line, setting);
}

// The database the run is to work on, if any: --database, else GEMMORA_DATABASE.
std::optional<std::string> database_of(const CommandLine& line) {
  if (line.database) return line.database;
  const char* named = std::getenv("GEMMORA_DATABASE");
  if (named != nullptr && *named != '\0') return std::string(named);
  return std::nullopt;
}

// The start-up step: what it did is told, one line each; a stock it could not put in order
// stops the program.
std::optional<int> put_folder_in_order(stock::ShopFiles& files) {
  const stock::StartUp start = prepare_shop_folder(files, kShopFolder);
  for (const std::string& note : start.notes) {
    std::fprintf(stderr, "gemmora: %s\n", console::printable(note).c_str());
  }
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
  if (line.database && stock::database::holds_a_password(*line.database)) {
    return complain(
        "a password does not belong on the command line, where every account can see it: put it "
        "in libpq's password file (PGPASSFILE) or use a service file (service=shop).");
  }
  const std::optional<std::string> database = database_of(line);
  if (!database && needs_a_database(line.command)) {
    return complain(
        "this command needs the stock's database: --database CONNINFO or "
        "GEMMORA_DATABASE.");
  }
  if (uses_terminal(line.command)) {
    if (const auto refusal = console::Terminal::refusal()) return complain(*refusal);
  }
  if (database) return run_on_database(*database, line, files, streams);
  stock::StockLock lock;
  if (stock::IoStatus locked = stock::StockLock::acquire(files, kShopFolder, lock); !locked.ok()) {
    return lock_refused(files, locked);
  }
  if (is_a_stock_command(line.command)) {
    if (const auto stopped = put_folder_in_order(files)) return *stopped;
    return run_command({files, kShopFolder}, line, streams);
  }
  LoginFile login(files, kShopFolder);
  const LoginSetting setting = login.read();
  if (const auto problem = login_setting_problem(setting, login)) return stop(*problem);
  if (const auto stopped = put_folder_in_order(files)) return *stopped;
  Shop shop{files, login};
  return run_with_login(shop, line, setting);
}

}  // namespace gemmora
