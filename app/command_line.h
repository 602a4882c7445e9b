// What the command line asks for.
#pragma once

#include <string>

namespace gemmora {

enum class Command { run, set_password, help, version, usage_error };

struct CommandLine {
  Command command = Command::run;
  std::string offending;  // the argument that was not understood
};

CommandLine parse_command_line(int argc, const char* const* argv);

inline constexpr char kUsage[] = "usage: gemmora [--set-password | --help | --version]";
inline constexpr char kHelp[] =
    "usage: gemmora [--set-password | --help | --version]\n"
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
    "TERM must name a terminal that can place the cursor and clear the screen; any other\n"
    "is refused with status 2. Ctrl-Z suspends Gemmora and fg resumes it; a terminal\n"
    "that goes away ends it as a hang-up does.\n";

}  // namespace gemmora
