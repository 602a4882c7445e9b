// Journeys through the login, the main menu and the ways out, in a real terminal.
#include <sys/stat.h>

#include "terminal/journey.h"

namespace gemmora::testing {
namespace {

TEST_F(Journey, FirstRunSetsThePasswordThenLogsInAndClosesCleanly) {
  start_program();
  ASSERT_TRUE(term.wait_for_text("No login password is set")) << term.dump();
  term.line("abc12");
  term.line("abc12");
  ASSERT_TRUE(term.wait_for("Enter Password:", 1, 6)) << term.dump();
  EXPECT_EQ(term.at(40, 0, 7), "WELCOME");
  EXPECT_EQ(term.at(19, 2, 21), repeat(kShade, 6) + " Gemmora " + repeat(kShade, 6));

  struct stat info {};
  ASSERT_EQ(::stat((folder / "login.hash").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(folder / "login.hash").find("abc12"), std::string::npos);

  term.line("wrong");
  ASSERT_TRUE(term.wait_for("Incorrect Password", 11, 10)) << term.dump();
  EXPECT_EQ(term.at(16, 6, 5), "*****");
  term.type("x");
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
  ASSERT_TRUE(term.wait_for("                       ", 10, 25)) << term.dump();
  ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << term.dump();

  term.type("7");
  ASSERT_TRUE(term.wait_for("Gemmora", 24, 3)) << term.dump();
  EXPECT_EQ(term.row(3), std::string(24, ' ') + "Gemmora");
  EXPECT_EQ(term.row(2), "") << "the program drew on the terminal's own screen and left it";
  ASSERT_TRUE(term.wait_for("$", 16, 4)) << "the shell goes on where the cursor was left\n"
                                         << term.dump();
  term.line("echo status=$?");
  ASSERT_TRUE(term.wait_for_text("status=0")) << term.dump();
}

TEST_F(Journey, ASecondInstanceInTheSameFolderIsRefusedWhileTheFirstWorksOn) {
  set_password(folder, "pw");
  log_in("pw");
  const std::string second = shell("cd " + quoted(folder.path().string()) + " && " +
                                   quoted(kProgram) + " </dev/null 2>&1; echo status=$?");
  EXPECT_NE(second.find("Gemmora is already running on this stock file"), std::string::npos)
      << second;
  EXPECT_NE(second.find("status=2"), std::string::npos) << second;
  term.type("0");
  EXPECT_TRUE(term.wait_for("Wrong Entry!!", 10, 25)) << term.dump();
  term.type(" ");
  close_program();
}

TEST_F(Journey, SetPasswordOnATerminalAsksForTheCurrentOneFirst) {
  set_password(folder, "old");
  const std::string before = read_file(folder / "login.hash");
  term.line(quoted(kProgram) + " --set-password");
  ASSERT_TRUE(term.wait_for_text("Current password:")) << term.dump();
  term.line("guess");
  ASSERT_TRUE(term.wait_for_program_exit()) << term.dump();
  term.line("echo status=$?");
  ASSERT_TRUE(term.wait_for_text("status=1")) << term.dump();
  EXPECT_TRUE(term.wait_for_text("Wrong password")) << term.dump();
  EXPECT_EQ(read_file(folder / "login.hash"), before);

  term.line("clear; " + quoted(kProgram) + " --set-password");
  ASSERT_TRUE(term.wait_for_text("Current password:")) << term.dump();
  term.line("old");
  ASSERT_TRUE(term.wait_for_text("New password (1 to 9 characters):")) << term.dump();
  term.line("fresh");
  ASSERT_TRUE(term.wait_for_text("Type it again:")) << term.dump();
  EXPECT_TRUE(term.wait_for_text("*****")) << "typed passwords show as stars only";
  term.line("fresh");
  ASSERT_TRUE(term.wait_for_program_exit()) << term.dump();
  term.line("echo status=$?");
  ASSERT_TRUE(term.wait_for_text("status=0")) << term.dump();
  EXPECT_EQ(term.dump().find("fresh"), std::string::npos) << "the password never shows";
  term.line("clear");
  log_in("fresh");
  close_program();
}

}  // namespace
}  // namespace gemmora::testing
