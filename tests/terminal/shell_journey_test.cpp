// Journeys through the login, the main menu and the ways out, in a real terminal, on both
// engines; and a second program at the same stock, which only the database lets in.
#include <sys/stat.h>

#include <vector>

#include "terminal/journey.h"

namespace gemmora::testing {
namespace {

// Drives the real program in a terminal pane: a test types keys, waits until the expected text
// stands at a zero-based column and row, and then reads other cells or the exit status. The wait
// has to come first, because the plain reads take the screen as it is at that moment. Tests
// written with TEST_P run once for each engine in kEngines, and stored_hash() hides from them
// where the login password's hash is kept.
class ShellJourney : public JourneyOnEachEngine {
 protected:
  // The login password's hash where this engine keeps it.
  std::string stored_hash() const {
    if (on_file()) return read_file(folder / "login.hash");
    return database->session()->value("SELECT password_hash FROM gemmora.login");
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, ShellJourney, ::testing::ValuesIn(kEngines), engine_name);

TEST_P(ShellJourney, FirstRunSetsThePasswordThenLogsInAndClosesCleanly) {
  start_program();
  ASSERT_TRUE(term.wait_for_text("No login password is set")) << term.dump();
  term.line("abc12");
  term.line("abc12");
  ASSERT_TRUE(term.wait_for("Enter Password:", 1, 6)) << term.dump();
  EXPECT_EQ(term.at(40, 0, 7), "WELCOME");
  EXPECT_EQ(term.at(19, 2, 21), repeat(kShade, 6) + " Gemmora " + repeat(kShade, 6));

  if (on_file()) {
    struct stat info {};
    // A failed stat would leave the mode zeroed, so the test stops here instead of comparing it.
    // The mask 0777 drops the file type bits that st_mode also carries.
    ASSERT_EQ(::stat((folder / "login.hash").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  } else {
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "the password is the database's";
  }
  EXPECT_TRUE(stored_hash().starts_with("$")) << stored_hash();
  EXPECT_EQ(stored_hash().find("abc12"), std::string::npos);

  term.line("wrong");
  ASSERT_TRUE(term.wait_for("Incorrect Password", 11, 10)) << term.dump();
  // One star for each letter of "wrong": five, in columns 16 to 20.
  EXPECT_EQ(term.at(16, 6, 5), "*****");
  term.type("x");
  // The prompt fills columns 0 to 15 and the six blanks behind it columns 16 to 21. This proves
  // that the five stars were wiped and that the "x" only dismissed the message; taken as password
  // input it would show a star in column 16.
  ASSERT_TRUE(term.wait_for(" Enter Password:      ", 0, 6)) << term.dump();
  term.line("abc12");
  ASSERT_TRUE(term.wait_for("Password matched!!", 16, 9)) << term.dump();
  term.type(" ");
  ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << term.dump();
  EXPECT_EQ(term.at(16, 4, 44), repeat(kShade, 44));
  EXPECT_EQ(term.at(20, 2, 14), "Date and time:");
  EXPECT_EQ(term.cursor(), (std::pair{38, 20}));

  term.type("9");
  ASSERT_TRUE(term.wait_for("Wrong Entry!!Please re-entered correct option", 10, 25))
      << term.dump();
  term.type("z");
  // The blanks show that the message in row 25 was wiped. Waiting for the menu title alone would
  // not look at that row.
  ASSERT_TRUE(term.wait_for("                       ", 10, 25)) << term.dump();
  ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << term.dump();

  term.type("7");
  ASSERT_TRUE(term.wait_for("Gemmora", 24, 3)) << term.dump();
  EXPECT_EQ(term.row(3), std::string(24, ' ') + "Gemmora");
  EXPECT_EQ(term.row(2), "") << "the program drew on the terminal's own screen and left it";
  ASSERT_TRUE(term.wait_for("$", 16, 4)) << "the shell goes on where the cursor was left\n"
                                         << term.dump();
  // This must be the first command after the program, since $? holds the status of the last
  // command only.
  term.line("echo status=$?");
  ASSERT_TRUE(term.wait_for_text("status=0")) << term.dump();
}

TEST_F(Journey, ASecondInstanceInTheSameFolderIsRefusedWhileTheFirstWorksOn) {
  set_password(folder, "pw");
  log_in("pw");
  // The second program runs outside the pane while the first still holds the folder. Input from
  // /dev/null keeps it from waiting for keys, and 2>&1 brings its error message into the compared
  // text.
  const std::string second = shell("cd " + quoted(folder.path().string()) + " && " +
                                   quoted(kProgram) + " </dev/null 2>&1; echo status=$?");
  EXPECT_NE(second.find("Gemmora is already running on this stock file"), std::string::npos)
      << second;
  EXPECT_NE(second.find("status=2"), std::string::npos) << second;
  // A wrong menu choice is enough to show that the first program still reads keys and draws; the
  // next key clears the message before the program is closed.
  term.type("0");
  EXPECT_TRUE(term.wait_for("Wrong Entry!!", 10, 25)) << term.dump();
  term.type(" ");
  close_program();
}

// Where the file refuses a second program (above), the database takes any number: a second
// counter logs in while the first works on, and each sees what the other saved.
TEST_F(DatabaseJourney, ASecondCounterRunsBesideTheFirstAndEachSeesTheOthersItems) {
  set_login_password("pw");
  log_in("pw");
  // The second counter gets its own folder, so the stock it shares with the first can only come
  // from the database.
  TempDir second_folder;
  TmuxSession second(second_folder.path());
  log_in(second, "pw");

  const auto add = [](TmuxSession& pane, const std::string& code, const std::string& name) {
    pane.type("1");
    // A fatal failure inside fill_in returns from that helper alone; the macro makes this function
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(fill_in(pane, add_form("1", code, name, "Gold", "1", "2", "22")));
    ASSERT_TRUE(pane.wait_for("The record is sucessfully saved", 21, 14)) << pane.dump();
    pane.type("n");
    ASSERT_TRUE(pane.wait_for("MAIN MENU", 32, 3)) << pane.dump();
  };
  const auto list_shows = [](TmuxSession& pane, const std::vector<std::string>& names) {
    pane.type("4");
    ASSERT_TRUE(pane.wait_for("Press ENTER to return to main menu", 15, 20)) << pane.dump();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Items start in row 4. The names are compared over ten cells, so the expected strings are
      // padded with blanks to that width, and the empty row after the last one rules out extra
      // items.
      EXPECT_EQ(pane.at(24, 4 + static_cast<int>(i), 10), names[i]) << pane.dump();
    }
    EXPECT_EQ(pane.row(4 + static_cast<int>(names.size())), "") << pane.dump();
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for("MAIN MENU", 32, 3)) << pane.dump();
  };
  // Both counters are already logged in, so each list has to show an item saved after that
  // counter's program started.
  add(term, "1", "Firsts");
  list_shows(second, {"Firsts    "});
  add(second, "2", "Seconds");
  list_shows(term, {"Firsts    ", "Seconds   "});
  close_program(second);
  close_program();
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_P(ShellJourney, SetPasswordOnATerminalAsksForTheCurrentOneFirst) {
  set_login_password("old");
  const std::string before = stored_hash();
  term.line(program("--set-password"));
  ASSERT_TRUE(term.wait_for_text("Current password:")) << term.dump();
  term.line("guess");
  ASSERT_TRUE(term.wait_for_program_exit()) << term.dump();
  term.line("echo status=$?");
  ASSERT_TRUE(term.wait_for_text("status=1")) << term.dump();
  EXPECT_TRUE(term.wait_for_text("Wrong password")) << term.dump();
  EXPECT_EQ(stored_hash(), before);

  // Clearing first matters: the prompt of the refused attempt is still on the screen and would
  // satisfy the next wait at once.
  term.line("clear; " + program("--set-password"));
  ASSERT_TRUE(term.wait_for_text("Current password:")) << term.dump();
  term.line("old");
  ASSERT_TRUE(term.wait_for_text("New password (1 to 9 characters):")) << term.dump();
  term.line("fresh");
  ASSERT_TRUE(term.wait_for_text("Type it again:")) << term.dump();
  // Five stars can only stand for "fresh"; "old" gives three.
  EXPECT_TRUE(term.wait_for_text("*****")) << "typed passwords show as stars only";
  term.line("fresh");
  ASSERT_TRUE(term.wait_for_program_exit()) << term.dump();
  term.line("echo status=$?");
  ASSERT_TRUE(term.wait_for_text("status=0")) << term.dump();
  // Checked before the next clear, while everything the command printed is still on the screen.
  EXPECT_EQ(term.dump().find("fresh"), std::string::npos) << "the password never shows";
  term.line("clear");
  log_in("fresh");
  close_program();
}

}  // namespace
}  // namespace gemmora::testing
