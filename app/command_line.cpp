#include "app/command_line.h"

#include <string_view>

namespace gemmora {

namespace {

CommandLine asking(Command command) {
  CommandLine line;
  line.command = command;
  return line;
}

CommandLine refused(std::string why) {
  CommandLine line = asking(Command::usage_error);
  line.offending = std::move(why);
  return line;
}

// An argument is said back only when it cannot be a connection string, which may hold a
// password that every account would then see.
CommandLine usage_error(std::string_view argument) {
  if (argument.find('=') != std::string_view::npos ||
      argument.find("://") != std::string_view::npos) {
    return refused(
        "unknown argument, not shown as it may be a connection string with a password in it "
        "(--database CONNINFO comes once, before the command)");
  }
  return refused("unknown argument '" + std::string(argument) + "'");
}

// export [FILE]
CommandLine export_line(int argc, const char* const* argv) {
  if (argc > 3) return usage_error(argv[3]);
  CommandLine line = asking(Command::export_stock);
  line.file = argc == 3 ? argv[2] : "-";
  if (line.file.empty()) return usage_error(line.file);
  return line;
}

// import [--dry-run] FILE
CommandLine import_line(int argc, const char* const* argv) {
  CommandLine line = asking(Command::import_items);
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--dry-run" && !line.dry_run) {
      line.dry_run = true;
    } else if (line.file.empty() && !argument.empty() && !argument.starts_with("-")) {
      line.file = argument;
    } else {
      return usage_error(argument);
    }
  }
  if (line.file.empty()) return refused("import needs the CSV FILE to read");
  return line;
}

// check [--repair]
CommandLine check_line(int argc, const char* const* argv) {
  if (argc > 3) return usage_error(argv[3]);
  CommandLine line = asking(Command::check_stock);
  if (argc == 3) {
    if (std::string_view(argv[2]) != "--repair") return usage_error(argv[2]);
    line.repair = true;
  }
  return line;
}

// move-in [FOLDER], move-out [FOLDER]
CommandLine move_line(Command command, int argc, const char* const* argv) {
  if (argc > 3) return usage_error(argv[3]);
  CommandLine line = asking(command);
  line.folder = argc == 3 ? argv[2] : ".";
  if (line.folder.empty() || line.folder.starts_with("-")) return usage_error(line.folder);
  return line;
}

CommandLine parse_command(int argc, const char* const* argv) {
  if (argc <= 1) return {};
  const std::string_view argument = argv[1];
  if (argument == "export") return export_line(argc, argv);
  if (argument == "import") return import_line(argc, argv);
  if (argument == "check") return check_line(argc, argv);
  if (argument == "move-in") return move_line(Command::move_in, argc, argv);
  if (argument == "move-out") return move_line(Command::move_out, argc, argv);
  if (argc > 2) return usage_error(argv[2]);
  if (argument == "init") return asking(Command::init_database);
  if (argument == "--help" || argument == "-h") return asking(Command::help);
  if (argument == "--version") return asking(Command::version);
  if (argument == "--set-password") return asking(Command::set_password);
  return usage_error(argument);
}

}  // namespace

bool needs_a_database(Command command) {
  return command == Command::init_database || command == Command::move_in ||
         command == Command::move_out;
}

// A leading --database CONNINFO (or --database=CONNINFO), then a command as without it.
CommandLine parse_command_line(int argc, const char* const* argv) {
  std::optional<std::string> database;
  int skipped = 0;
  if (argc > 1) {
    const std::string_view first = argv[1];
    if (first == "--database") {
      if (argc < 3 || std::string_view(argv[2]).empty()) {
        return refused("--database needs a connection string (such as service=shop)");
      }
      database = argv[2];
      skipped = 2;
    } else if (first.starts_with("--database=")) {
      database = std::string(first.substr(11));
      if (database->empty()) return refused("--database needs a connection string");
      skipped = 1;
    }
  }
  // argv[skipped] stands in for the program's name in what follows.
  CommandLine line = parse_command(argc - skipped, argv + skipped);
  if (line.command != Command::usage_error) line.database = std::move(database);
  return line;
}

}  // namespace gemmora
