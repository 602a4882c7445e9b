// The kinds of terminal a shop's computer may name in TERM: each either shows the screens at
// their places or is refused with a reason before anything in the shop folder is touched; and
// a first password that cannot be saved ends the program with its reason, the terminal whole.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>

#include "terminal/journey.h"

namespace gemmora::testing {
namespace {

std::vector<std::string> names_in(const TempDir& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

struct TerminalKind {
  const char* term;     // how the program is started: "env TERM=vt100", "env -u TERM"
  const char* refusal;  // what follows "gemmora: cannot use this terminal ", or nullptr
};

const TerminalKind kKinds[] = {
    {"env TERM=xterm-256color", nullptr},
    {"env TERM=xterm", nullptr},
    {"env TERM=screen", nullptr},
    {"env TERM=tmux-256color", nullptr},
    {"env TERM=linux", nullptr},
    {"env TERM=vt100", nullptr},
    {"env TERM=vt220", nullptr},
    {"env TERM=dumb", "(TERM=dumb): it cannot move the cursor to a row and column"},
    {"env TERM=no-such-terminal",
     "(TERM=no-such-terminal): no usable description of it is installed"},
    {"env TERM=", "(TERM=): TERM is empty"},
    {"env -u TERM", "(TERM=): TERM is not set"},
};

// Every listed entry that the screens need comes with the system's base terminal descriptions.
TEST_F(Journey, EveryUsableTerminalKindShowsTheLoginScreenAtItsPlacesAndClosesCleanly) {
  set_password(folder, "pw");
  for (const TerminalKind& kind : kKinds) {
    if (kind.refusal != nullptr) continue;
    SCOPED_TRACE(kind.term);
    term.line(std::string(kind.term) + " " + quoted(kProgram));
    ASSERT_TRUE(term.wait_for("Enter Password:", 1, 6)) << term.dump();
    EXPECT_EQ(term.at(40, 0, 7), "WELCOME");
    EXPECT_EQ(term.at(42, 1, 2), "To");
    EXPECT_EQ(term.at(19, 2, 21), repeat(kShade, 6) + " Gemmora " + repeat(kShade, 6));
    EXPECT_EQ(term.cursor(), (std::pair{16, 6}));
    term.line("pw");
    ASSERT_TRUE(term.wait_for("Password matched!!", 16, 9)) << term.dump();
    EXPECT_EQ(term.at(16, 6, 3), "** ");
    term.type(" ");
    ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << term.dump();
    EXPECT_EQ(term.cursor(), (std::pair{38, 20}));
    close_program();
    expect_shell_terminal();
    term.line("clear");
  }
}

// The folder is locked by someone else and has no password yet: a program that looked at it
// before the terminal would say it is already running, or offer to set a password.
TEST_F(Journey, ATerminalThatCannotShowTheScreensIsRefusedBeforeTheFolderIsTouched) {
  write_file(folder / "stf.dat", std::string(108, 'x'));
  const int held = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  for (const TerminalKind& kind : kKinds) {
    if (kind.refusal == nullptr) continue;
    for (const char* command : {"", " --set-password"}) {
      SCOPED_TRACE(std::string(kind.term) + command);
      term.line("clear; " + std::string(kind.term) + " " + quoted(kProgram) + command);
      ASSERT_TRUE(
          term.wait_for_text("gemmora: cannot use this terminal " + std::string(kind.refusal)))
          << term.dump();
      ASSERT_TRUE(term.wait_for_program_exit()) << term.dump();
      expect_status(2);
      EXPECT_FALSE(term.wait_for_text("already running", std::chrono::milliseconds(0)));
      expect_shell_terminal();
    }
  }
  ::close(held);
  EXPECT_EQ(read_file(folder / "stf.dat"), std::string(108, 'x'));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"stf.dat"}) << "nothing was created";
}

// The first run asks for a password, then cannot keep it: the reason, status 1, and the shell
// gets its terminal back as it was.
struct UnsavedPasswordCase {
  const char* what;
  bool as_other_account;  // an account that may not write in the folder
  bool hash_is_a_directory;
  const char* reason;  // nullptr: any reason will do
};

class FirstRun : public Journey {
 protected:
  // Whether the program shows the first-run dialogue rather than ending at once ("ended=").
  bool asks_for_a_first_password() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string shown = term.tmux("capture-pane -p");
      if (shown.find("No login password is set") != std::string::npos) return true;
      // The typed command line shows "ended=$?" until the shell clears the pane; only a status
      // after it means that the program has ended.
      if (std::regex_search(shown, std::regex("ended=[0-9]"))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(FirstRun, APasswordThatCannotBeSavedEndsTheProgramWithItsReason) {
  const UnsavedPasswordCase cases[] = {
      {"a folder another account may not write", true, false,
       "gemmora: The login password could not be saved: .login.hash.new: Permission denied"},
      {"login.hash is a directory", false, true, nullptr},
  };
  for (const UnsavedPasswordCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir shop;
    ASSERT_EQ(::chmod(shop.path().c_str(), 0755), 0);
    if (c.hash_is_a_directory) std::filesystem::create_directory(shop / "login.hash");
    if (c.as_other_account) {  // its lock it may take: only the password is beyond it
      write_file(shop / "stf.dat-lock", "");
      ASSERT_EQ(::chmod((shop / "stf.dat-lock").c_str(), 0666), 0);
    }
    const std::string account =
        c.as_other_account ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string& program = c.as_other_account ? program_for_others() : kProgram;
    term.line("clear; cd " + quoted(shop.path().string()) + " && " + account + quoted(program) +
              "; echo ended=$?");
    if (asks_for_a_first_password()) {
      term.line("abc12");
      term.line("abc12");
    }
    ASSERT_TRUE(term.wait_for_text("ended=1")) << term.dump();
    const std::string shown = term.dump();
    EXPECT_EQ(shown.find("Segmentation fault"), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.reason != nullptr ? c.reason : "gemmora: "), std::string::npos) << shown;
    expect_shell_terminal();
    // Only the stock's lock file, which stays for every start to come.
    const std::vector<std::string> left =
        c.hash_is_a_directory ? std::vector<std::string>{"login.hash", "stf.dat-lock"}
                              : std::vector<std::string>{"stf.dat-lock"};
    EXPECT_EQ(names_in(shop), left) << "nothing was left behind";
    term.line("cd " + quoted(folder.path().string()));
  }
}

}  // namespace
}  // namespace gemmora::testing
