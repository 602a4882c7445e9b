#include "app/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/commands/commands.h"
#include "console/cp437.h"
#include "console/terminal.h"
#include "screens/password_dialogue.h"
#include "screens/program.h"
#include "screens/wait_notice.h"
#include "stock/engines.h"
#include "stock/password_store.h"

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
  if (result.outcome == SettingOutcome::outcome_unknown) return commands::kOutcomeUnknown;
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

bool is_a_stock_command(Command command) {
  return command == Command::export_stock || command == Command::import_items ||
         command == Command::check_stock || command == Command::print_tags ||
         command == Command::tally;
}

// Whether the command draws on the terminal: then a terminal it cannot drive is refused before
// anything in the shop folder is touched.
bool uses_terminal(Command command) {
  if (command == Command::set_password) return ::isatty(STDIN_FILENO);
  if (is_a_stock_command(command)) return false;
  return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

// Before the screens and for the commands, a wait on the database's server past a second is told
// on standard error; Ctrl-C ends the program there, as always.
class WaitOnStandardError final : public stock::Waiting {
 public:
  void begun() override {
    std::fprintf(stderr, "gemmora: waiting for the database server (Ctrl-C ends the wait)\n");
  }
  void ended() override {}
  int give_up_fd() const override { return -1; }
};

int set_password(stock::StockEngine& engine, const std::optional<std::string>& current) {
  LoginStore& login = engine.login();
  if (!::isatty(STDIN_FILENO)) {
    return exit_status(password_from_stream(stdin, login, current));
  }
  SettingResult result{SettingOutcome::refused, ""};
  const bool opened = on_terminal([&](console::Console& con) {
    WaitNotice notice(con);
    const WatchedWaits watched(engine, notice);
    result = password_dialogue(con, login, current);
  });
  if (!opened) return cannot_open_terminal();
  std::printf("\n");
  return exit_status(result);
}

int run_program(stock::StockEngine& engine, std::optional<std::string> hash) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    return complain(hash ? "standard input and output must be a terminal."
                         : "no login password is set for " + engine.login().holder() +
                               "; set one with 'gemmora --set-password'.");
  }
  int status = 0;
  std::optional<std::string> first_run_failure;
  const bool opened = on_terminal([&](console::Console& con) {
    WaitNotice notice(con);
    const WatchedWaits watched(engine, notice);
    if (!hash) {
      const auto result = password_dialogue(con, engine.login(), std::nullopt);
      hash = engine.login().read().current_hash();
      if (result.outcome != SettingOutcome::written || !hash) {
        first_run_failure = result.message;
        return;
      }
    }
    Program program{con, stock::StockState(engine)};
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
  const commands::Output io{streams.output_closed ? -1 : STDOUT_FILENO, stdout, stderr,
                            streams.input_closed ? -1 : STDIN_FILENO};
  switch (line.command) {
    case Command::export_stock:
      return commands::export_stock(shop, line.file, io);
    case Command::import_items:
      return commands::import_items(shop, line.file, line.dry_run, io);
    case Command::print_tags:
      return commands::print_tags(shop, {line.layout, line.codes_file, line.codes, line.output},
                                  io);
    case Command::tally:
      return commands::tally_stock(shop, line.scans, line.csv, io);
    case Command::move_in:
      return commands::move_in(shop, line.folder, io);
    case Command::move_out:
      return commands::move_out(shop, line.folder, io);
    default:
      return commands::check_stock(shop, line.repair, io);
  }
}

// The screens or --set-password, once the login setting read is known to be usable.
int run_with_login(stock::StockEngine& engine, const CommandLine& line) {
  const LoginSetting setting = engine.login().read();
  if (const auto problem = login_setting_problem(setting, engine.login())) return stop(*problem);
  if (line.command == Command::set_password) {
    return set_password(engine, setting.current_hash());
  }
  return run_program(engine, setting.current_hash());
}

// The database the run is to work on, if any: --database, else GEMMORA_DATABASE.
std::optional<std::string> database_of(const CommandLine& line) {
  if (line.database) return line.database;
  const char* named = std::getenv("GEMMORA_DATABASE");
  if (named != nullptr && *named != '\0') return std::string(named);
  return std::nullopt;
}

// The start-up step: what it did is told, one line each; a stock it could not make ready stops
// the program.
std::optional<int> start_stock(stock::StockEngine& engine) {
  const stock::StartUp start = engine.start();
  for (const std::string& note : start.notes) {
    std::fprintf(stderr, "gemmora: %s\n", console::printable(note).c_str());
  }
  if (start.problem) {
    std::fprintf(stderr, "gemmora: %s\n", console::printable(*start.problem).c_str());
    return start.status;
  }
  return std::nullopt;
}

// The engine for the run: a module that is missing, or a command line that names a database the
// program cannot use, is a usage error; a server that cannot be reached stops the program.
std::optional<int> open_stock(stock::ShopFiles& files, const stock::StockPlace& place,
                              std::unique_ptr<stock::StockEngine>& engine) {
  const stock::IoStatus opened = stock::open_engine(files, place, engine);
  if (opened.ok()) return std::nullopt;
  const stock::Reason why = opened.reason();
  if (why == stock::Reason::not_this_engine || why == stock::Reason::not_installed) {
    return complain(opened.describe());
  }
  return stop("cannot use the stock's database: " + opened.describe());
}

// A tally's statuses 0 and 1 say whether every piece is accounted for: a run that ends before it
// counts says 2, that it could not count, whatever stopped it.
int ended_before(Command command, int status) {
  return command == Command::tally && status != 0 ? kUsageStatus : status;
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
  WaitOnStandardError waiting;
  const stock::StockPlace place{kShopFolder, database_of(line), {}, &waiting};
  if (line.database) {
    bool holds = false;
    if (const stock::IoStatus asked = stock::holds_a_password(place, holds); !asked.ok()) {
      return complain(asked.describe());
    }
    if (holds) {
      return complain(
          "a password does not belong on the command line, where every account can see it: put "
          "it in libpq's password file (PGPASSFILE) or use a service file (service=shop).");
    }
  }
  if (!place.database && needs_a_database(line.command)) {
    return complain(
        "this command needs the stock's database: --database CONNINFO or "
        "GEMMORA_DATABASE.");
  }
  if (uses_terminal(line.command)) {
    if (const auto refusal = console::Terminal::refusal()) return complain(*refusal);
  }
  std::unique_ptr<stock::StockEngine> engine;
  if (const auto stopped = open_stock(files, place, engine)) {
    return ended_before(line.command, *stopped);
  }
  if (line.command == Command::init_database) {
    if (const stock::IoStatus made = engine->init(); !made.ok()) {
      if (made.reason() == stock::Reason::not_this_engine) return complain(made.describe());
      return stop("the stock could not be made in the database: " + made.describe());
    }
    std::printf("The stock is ready in the database.\n");
    return 0;
  }
  if (const auto stopped = start_stock(*engine)) return ended_before(line.command, *stopped);
  if (is_a_stock_command(line.command) || needs_a_database(line.command)) {
    return run_command({files, kShopFolder, *engine}, line, streams);
  }
  return run_with_login(*engine, line);
}

}  // namespace gemmora
