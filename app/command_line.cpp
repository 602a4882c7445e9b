/*
 * Turns the program's arguments into one CommandLine value that names a command and carries its
 * operands. parse_command_line takes a leading --database off, then parse_command picks a parser
 * by the first word, and that parser checks the rest and fills in its command's fields. Nothing is
 * printed or opened in these functions: a refusal ends the parse at once and goes back as
 * Command::usage_error with the reason in `offending`. A command's own arguments start at argv[2],
 * which is why the loops begin there.
 */
#include "app/command_line.h"

#include <string_view>

#include "stock/field_rules.h"

namespace gemmora {

namespace {

// The other fields keep their defaults, so a parser sets just what its arguments ask for.
CommandLine asking(Command command) {
  CommandLine line;
  line.command = command;
  return line;
}

// Starts from a fresh CommandLine, so whatever a parser had already filled in is dropped with the
// refusal.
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

// Whether an argument is an option (as "-" alone, standard output, is not). After "--" none is:
// a file whose name begins with "-" is given there, or as "./-x".
bool is_an_option(std::string_view argument) {
  return argument.size() > 1 && argument.starts_with("-");
}

// export [--] [FILE]
CommandLine export_line(int argc, const char* const* argv) {
  CommandLine line = asking(Command::export_stock);
  bool options_ended = false;
  bool named = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Only the first "--" ends the options; a second one is taken as a file named "--".
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (named || argument.empty() || (!options_ended && is_an_option(argument))) {
      return usage_error(argument);
    } else {
      line.file = argument;
      named = true;
    }
  }
  // No FILE and a given "-" end up the same, so standard output has one spelling from here on.
  if (!named) line.file = "-";
  return line;
}

// import [--dry-run] [--] FILE
CommandLine import_line(int argc, const char* const* argv) {
  CommandLine line = asking(Command::import_items);
  bool options_ended = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && argument == "--dry-run" && !line.dry_run) {
      // A repeated --dry-run does not get here and, beginning with "-", is refused below; after
      // "--" the same word is a file name.
      line.dry_run = true;
    } else if (line.file.empty() && !argument.empty() &&
               (options_ended || !argument.starts_with("-"))) {
      // An empty `file` doubles as the sign that no FILE came yet, which works because an empty
      // argument is refused. A second FILE therefore ends in usage_error.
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
  // argv[2] is the one place for an option, so the first argument too many is argv[3].
  if (argc > 3) return usage_error(argv[3]);
  CommandLine line = asking(Command::check_stock);
  if (argc == 3) {
    if (std::string_view(argv[2]) != "--repair") return usage_error(argv[2]);
    line.repair = true;
  }
  return line;
}

// The value of `--option VALUE` or `--option=VALUE` at argv[i] (moving i past it), when the
// argument is that option.
std::optional<std::string> option_value(std::string_view option, int argc, const char* const* argv,
                                        int& i) {
  const std::string_view argument = argv[i];
  if (argument == option) {
    // An option at the end gives an empty string, not nullopt: nullopt means "some other
    // argument", while the empty value lets tags_line refuse it with that option's own message.
    if (i + 1 >= argc) return std::string();
    // `i` is left on the value and the caller's ++i steps past it: with "-o" at 2 and "a.pdf" at
    // 3, the loop goes on at 4. The value is taken whatever it looks like, so "-o -" gives "-".
    return std::string(argv[++i]);
  }
  // The '=' must follow the name directly, so "--layouts" is not --layout. The size test keeps the
  // index below within the argument.
  if (argument.starts_with(option) && argument.size() > option.size() &&
      argument[option.size()] == '=') {
    return std::string(argument.substr(option.size() + 1));
  }
  return std::nullopt;
}

// tags [--layout NAME] [--codes FILE | CODE...] -o FILE.pdf, in any order; a CODE is read as the
// screens read an item code, so "-5" is a code, not an option.
CommandLine tags_line(int argc, const char* const* argv) {
  CommandLine line = asking(Command::print_tags);
  bool has_layout = false;
  bool has_output = false;
  bool has_codes_file = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // A try that does not match leaves `i` alone, so the next one looks at the same argument.
    if (auto layout = option_value("--layout", argc, argv, i)) {
      if (has_layout || layout->empty()) return refused("--layout needs one NAME");
      line.layout = std::move(*layout);
      has_layout = true;
    } else if (auto codes_file = option_value("--codes", argc, argv, i)) {
      if (has_codes_file || codes_file->empty()) return refused("--codes needs one FILE");
      line.codes_file = std::move(*codes_file);
      has_codes_file = true;
    } else if (auto output = option_value("-o", argc, argv, i)) {
      if (has_output || output->empty()) return refused("-o needs one FILE.pdf");
      line.output = std::move(*output);
      has_output = true;
    } else if (const auto code = stock::typed_number(stock::kItemCodeConversion, argument)) {
      // Codes keep the order they came in, repeats included, and may stand between options.
      line.codes.push_back(*code);
    } else {
      return refused(argument.starts_with("-")
                         ? "unknown argument '" + std::string(argument) + "'"
                         : "'" + std::string(argument) + "' is not an item code");
    }
  }
  if (!has_output) return refused("tags needs -o FILE.pdf, the file to write");
  // Checked after the loop because the order is free: either one may still come until the last
  // argument is read.
  if (has_codes_file && !line.codes.empty()) {
    return refused("tags takes the codes from --codes FILE or the command line, not both");
  }
  return line;
}

// tally [--csv] [FILE]
CommandLine tally_line(int argc, const char* const* argv) {
  CommandLine line = asking(Command::tally);
  bool has_file = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--csv" && !line.csv) {
      line.csv = true;
    } else if (!has_file && !argument.empty() && (argument == "-" || !argument.starts_with("-"))) {
      // An absent FILE stays empty here, unlike export's, and "-" is kept as given; tally_stock
      // reads standard input for both.
      line.scans = argument;
      has_file = true;
    } else {
      return usage_error(argument);
    }
  }
  return line;
}

// move-in [FOLDER], move-out [FOLDER]
CommandLine move_line(Command command, int argc, const char* const* argv) {
  if (argc > 3) return usage_error(argv[3]);
  CommandLine line = asking(command);
  line.folder = argc == 3 ? argv[2] : ".";
  // There is no "--" here, so a folder whose name begins with "-" is given as "./-x".
  if (line.folder.empty() || line.folder.starts_with("-")) return usage_error(line.folder);
  return line;
}

CommandLine parse_command(int argc, const char* const* argv) {
  // Also reached when --database was all there was; a default CommandLine asks for Command::run.
  if (argc <= 1) return {};
  const std::string_view argument = argv[1];
  if (argument == "export") return export_line(argc, argv);
  if (argument == "import") return import_line(argc, argv);
  if (argument == "check") return check_line(argc, argv);
  if (argument == "tags") return tags_line(argc, argv);
  if (argument == "tally") return tally_line(argc, argv);
  if (argument == "move-in") return move_line(Command::move_in, argc, argv);
  if (argument == "move-out") return move_line(Command::move_out, argc, argv);
  // The commands from here on take no arguments, so one check serves them all; those above read
  // their own.
  if (argc > 2) return usage_error(argv[2]);
  if (argument == "init") return asking(Command::init_database);
  if (argument == "--help" || argument == "-h") return asking(Command::help);
  if (argument == "--version") return asking(Command::version);
  if (argument == "--set-password") return asking(Command::set_password);
  return usage_error(argument);
}

}  // namespace

bool needs_a_database(Command command) {
  // These are the commands on the usage text's last line, where --database stands without
  // brackets; keep the two in step.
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
      // 11 is the length of "--database=". Any later '=' stays in the value:
      // "--database=service=shop" gives "service=shop".
      database = std::string(first.substr(11));
      if (database->empty()) return refused("--database needs a connection string");
      skipped = 1;
    }
  }
  // argv[skipped] stands in for the program's name in what follows.
  CommandLine line = parse_command(argc - skipped, argv + skipped);
  // A refusal goes back without the connection string.
  if (line.command != Command::usage_error) line.database = std::move(database);
  return line;
}

}  // namespace gemmora
