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

CommandLine usage_error(std::string_view argument) {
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

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  if (argc <= 1) return {};
  const std::string_view argument = argv[1];
  if (argument == "export") return export_line(argc, argv);
  if (argument == "import") return import_line(argc, argv);
  if (argument == "check") return check_line(argc, argv);
  if (argc > 2) return usage_error(argv[2]);
  if (argument == "--help" || argument == "-h") return asking(Command::help);
  if (argument == "--version") return asking(Command::version);
  if (argument == "--set-password") return asking(Command::set_password);
  return usage_error(argument);
}

}  // namespace gemmora
