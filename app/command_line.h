// What the command line asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gemmora {

// Tells which fields of CommandLine have a meaning. A new command needs its value here, its branch
// in parse_command, and its lines in both kUsage and kHelp.
enum class Command {
  // No command word was given, with or without --database; also what a fresh CommandLine holds.
  run,
  // Asked for as --set-password; like init, --help and --version it is refused when another
  // argument follows.
  set_password,
  export_stock,
  import_items,
  check_stock,
  print_tags,     // tags [--layout NAME] [--codes FILE | CODE...] -o FILE.pdf
  tally,          // tally [--csv] [FILE]
  init_database,  // init: the stock's tables in an empty database
  move_in,        // move-in [FOLDER]: a shop folder's stock file into the database
  move_out,       // move-out [FOLDER]: the database's stock out into a shop folder
  help,
  version,
  // Not something a user can ask for: the arguments were refused and `offending` says why, with
  // the other fields at their defaults.
  usage_error
};

// Owns its strings, so it does not depend on argv once parsing is done. Look at `command` first: a
// field that belongs to another command holds just its default, which says nothing about what the
// user typed.
struct CommandLine {
  Command command = Command::run;
  // Empty unless `command` is usage_error. It is a bare phrase, such as "import needs the CSV FILE
  // to read", with no program name before it and no newline after it.
  std::string offending;            // what was wrong with the arguments, in words
  // For export a missing FILE has already become "-". For import the field is never empty, since a
  // missing FILE is refused, as is a "-" given without "--" before it.
  std::string file;                 // export's and import's FILE ("-" for standard output)
  bool dry_run = false;             // import --dry-run
  bool repair = false;              // check --repair
  // Never empty and never beginning with "-" when a move is asked for.
  std::string folder;               // move-in's and move-out's FOLDER ("." when none is given)
  // The parser does not compare the name with the known layouts; print_tags returns 2 for one it
  // does not know.
  std::string layout;               // tags --layout NAME (empty: the default layout)
  // Never set together with `codes`, as giving both is refused. With neither, each piece in the
  // stock gets a tag.
  std::string codes_file;           // tags --codes FILE
  // In the order given, repeats kept.
  std::vector<std::int32_t> codes;  // tags CODE...
  // Never empty for print_tags, as a missing or empty -o is refused.
  std::string output;               // tags -o FILE ("-" for standard output)
  bool csv = false;                 // tally --csv
  // "-" is kept as given, so whoever reads this has two spellings of standard input to handle.
  std::string scans;                // tally's FILE (empty: standard input)
  // --database CONNINFO: the stock in that database (a libpq connection string or URI).
  std::optional<std::string> database;
};

// Whether the command works on a stock in a database only.
bool needs_a_database(Command command);

// Expects the program's name at argv[0] and hands a refusal back in the result. It does not
// consult needs_a_database: a plain `init` parses as init_database with `database` unset, so the
// caller has to put that question, also because the help lets GEMMORA_DATABASE name the database.
CommandLine parse_command_line(int argc, const char* const* argv);

// The same eight lines open kHelp, so change both together. There is no newline at the end here,
// while kHelp has one.
inline constexpr char kUsage[] =
    "usage: gemmora [--database CONNINFO] [--set-password | --help | --version]\n"
    "       gemmora [--database CONNINFO] export [FILE]\n"
    "       gemmora [--database CONNINFO] import [--dry-run] FILE\n"
    "       gemmora [--database CONNINFO] check [--repair]\n"
    "       gemmora [--database CONNINFO] tags [--layout NAME] -o FILE.pdf\n"
    "               [--codes FILE | CODE...]\n"
    "       gemmora [--database CONNINFO] tally [--csv] [FILE]\n"
    "       gemmora --database CONNINFO init | move-in [FOLDER] | move-out [FOLDER]";
// Adjacent literals are joined with nothing between them, so each line needs its own newline. The
// text states behaviour that is decided elsewhere, such as the exit statuses, the CSV's column
// names and the tag layouts, so a change there has to be made here as well.
inline constexpr char kHelp[] =
    "usage: gemmora [--database CONNINFO] [--set-password | --help | --version]\n"
    "       gemmora [--database CONNINFO] export [FILE]\n"
    "       gemmora [--database CONNINFO] import [--dry-run] FILE\n"
    "       gemmora [--database CONNINFO] check [--repair]\n"
    "       gemmora [--database CONNINFO] tags [--layout NAME] -o FILE.pdf\n"
    "               [--codes FILE | CODE...]\n"
    "       gemmora [--database CONNINFO] tally [--csv] [FILE]\n"
    "       gemmora --database CONNINFO init | move-in [FOLDER] | move-out [FOLDER]\n"
    "\n"
    "Gemmora keeps a jewellery shop's stock list and works out customers' bills.\n"
    "It works in the current directory, the shop folder: the stock lives in \"stf.dat\",\n"
    "the login password's salted hash in \"login.hash\".\n"
    "\n"
    "A removal copies the stock to \"test.dat\", then renames the copy over \"stf.dat\"\n"
    "(over the file it names, if that is a link), keeping owner, group and mode, or\n"
    "it is refused; a \"test.dat\" left by a kill is removed at the next start. A\n"
    "directory, FIFO, device or socket under these names is refused, never read.\n"
    "Without \"login.hash\" the program asks for a new password; an unreadable or\n"
    "damaged one stops the program and --set-password with status 1 (remove a\n"
    "damaged one, then set a new password).\n"
    "\n"
    "  --set-password  set the login password (asks for the current one first);\n"
    "                  reads the passwords from standard input when it is no terminal\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "  export [FILE]   write the stock as CSV (UTF-8, a header row, one row per item) to\n"
    "                  FILE, whole or not at all, or to standard output (no FILE, or -)\n"
    "  import FILE     add the items of a CSV file, all or none. A header row must come\n"
    "                  first, naming the columns in any order: Category, Item Code,\n"
    "                  Item Name, Material, Quantity, Weight Range, Karat; then one row\n"
    "                  per item. Every bad row is reported as FILE:LINE: column: reason\n"
    "    --dry-run     check the rows only, write nothing\n"
    "  check           report what is unsound in \"stf.dat\": a trailing piece, codes held\n"
    "                  by more than one record, unknown categories, texts without a NUL\n"
    "    --repair      cut a trailing piece; report the rest untouched\n"
    "  tags -o FILE.pdf\n"
    "                  write a PDF of tags (-o -: to standard output), whole or not at\n"
    "                  all: one for each piece in the stock (Quantity 3: three tags), or\n"
    "                  one for each code named, in that order; each shows the code as a\n"
    "                  Code 128 barcode and as text, the name, material, weight range and\n"
    "                  karat\n"
    "    --layout NAME a4-3x7 (the default: A4 sheets of 3 x 7 labels, 63.5 x 38.1 mm) or\n"
    "                  dumbbell (a roll of 56 x 13 mm jewellery tags, printed on one wing)\n"
    "    --codes FILE  the codes to tag, one a line; or CODE... on the command line\n"
    "  tally [FILE]    count the stock by its scanned tags, one code a line, from FILE or\n"
    "                  standard input (on a terminal as they are scanned: a running count\n"
    "                  on one line, a bell on an unknown code, Ctrl-D ends). It reports in\n"
    "                  the stock's order the items missing (fewer scans than Quantity),\n"
    "                  the extra ones, the codes not in the stock, and the totals; a line\n"
    "                  that is no code is told with its line number. It changes nothing\n"
    "    --csv         the report as CSV\n"
    "\n"
    "Several counters share one stock in a PostgreSQL database: --database CONNINFO, or\n"
    "GEMMORA_DATABASE, names it (a libpq connection string or URI such as service=shop;\n"
    "a password goes in libpq's password file, never on the command line).\n"
    "  init            make the stock's tables in an empty database\n"
    "  move-in [FOLDER]   move FOLDER's (.) stf.dat and login password into the database\n"
    "  move-out [FOLDER]  write the database's stock out as FOLDER's stf.dat\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed (check: something found; tally: a piece not\n"
    "accounted for); 2 a usage error, another Gemmora in this folder (check, tally: the\n"
    "stock or the scans cannot be read).\n"
    "\n"
    "TERM must name a terminal that can place the cursor and clear the screen; any other\n"
    "is refused with status 2. Ctrl-Z suspends Gemmora and fg resumes it; a terminal\n"
    "that goes away ends it as a hang-up does.\n";

}  // namespace gemmora
