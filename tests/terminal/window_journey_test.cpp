// The window in a real terminal: too small for a screen, it says so and takes no keys until it
// is large enough, then shows the screen as it stood; large enough, it follows the cursor through
// the output, and the mouse wheel scrolls it.
#include <string>
#include <vector>

#include "support/stock_fixture.h"
#include "terminal/journey.h"

namespace gemmora::testing {
namespace {

std::string size_notice(int columns, int rows) {
  return "Gemmora needs a window of 86 \u00D7 26; this one is " + std::to_string(columns) +
         " \u00D7 " + std::to_string(rows);
}

class WindowJourney : public Journey {
 protected:
  void SetUp() override { set_password(folder, "pw"); }

  void resize(int columns, int rows) {
    term.tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  void expect_notice(int columns, int rows) {
    ASSERT_TRUE(term.wait_for(size_notice(columns, rows), 0, 0)) << term.dump();
    const std::vector<std::string> shown = term.screen();
    for (std::size_t r = 1; r < shown.size(); ++r) {
      EXPECT_EQ(shown[r].find_first_not_of(' '), std::string::npos) << "one line only, row " << r;
    }
    EXPECT_EQ(term.tmux("display-message -p '#{cursor_flag}'"), "0\n") << "no cursor";
  }
  // The SGR mouse report of one turn of the wheel, as the terminal sends it.
  void turn_wheel(bool up, int turns) {
    for (int i = 0; i < turns; ++i) term.type(up ? "\x1b[<64;10;10M" : "\x1b[<65;10;10M");
  }
};

TEST_F(WindowJourney, ATooSmallWindowSaysSoAndTakesNoKeysUntilItIsLargeEnough) {
  resize(80, 24);
  start_program();
  expect_notice(80, 24);
  term.line("pw");  // dropped: nothing was there to type into
  resize(60, 20);
  expect_notice(60, 20);
  resize(86, 26);
  ASSERT_TRUE(term.wait_for("Enter Password:", 1, 6)) << term.dump();
  EXPECT_EQ(term.row(6), " Enter Password:") << "the keys typed meanwhile were not kept";
  EXPECT_EQ(term.cursor(), (std::pair{16, 6}));

  term.line("pw");
  ASSERT_TRUE(term.wait_for("Password matched!!", 16, 9)) << term.dump();
  term.type(" ");
  ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << term.dump();
  term.type("9");
  const std::string wrong_entry = "Wrong Entry!!Please re-entered correct option";
  ASSERT_TRUE(term.wait_for(wrong_entry, 10, 25)) << term.dump();

  // One column or one row short is too small; the screen waits as it stood.
  for (const auto& [columns, rows] : {std::pair{85, 26}, std::pair{86, 25}}) {
    resize(columns, rows);
    expect_notice(columns, rows);
    term.type("z");
  }
  resize(120, 40);
  ASSERT_TRUE(term.wait_for(wrong_entry, 10, 25)) << "the screen as it stood\n" << term.dump();
  EXPECT_EQ(term.at(32, 3, 9), "MAIN MENU");
  EXPECT_EQ(term.at(20, 20, 18), "Enter your choice:");
  EXPECT_EQ(term.cursor(), (std::pair{55, 25}));
  term.type("z");
  ASSERT_TRUE(term.wait_for(std::string(45, ' '), 10, 25)) << term.dump();
  ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << term.dump();
  close_program();
}

TEST_F(WindowJourney, CtrlCStillEndsTheProgramWhileTheWindowIsTooSmall) {
  resize(60, 20);
  start_program();
  expect_notice(60, 20);
  term.press("C-c");
  ASSERT_TRUE(term.wait_for_program_exit()) << term.dump();
  expect_status(130);
  expect_shell_terminal();
}

// 30 records in a window of 86 x 26: the records and their line ends scroll the window down to
// rows 10 to 35; the prompt written back up at (15, 20) leaves it there, so the last record and
// the prompt are in view together.
TEST_F(WindowJourney, TheListEndsWithItsLastRecordAndThePromptInViewAndTheWheelScrollsBack) {
  write_file(folder / "stf.dat", numbered_records_bytes(30));
  resize(86, 26);
  log_in("pw");
  term.type("4");
  constexpr int kTop = 10;  // the first row in view
  ASSERT_TRUE(term.wait_for("Press ENTER to return to main menu", 15, 20 - kTop)) << term.dump();
  EXPECT_EQ(term.cursor(), (std::pair{49, 20 - kTop}));
  EXPECT_EQ(term.at(16, 0, 3), "7  ") << "record 7, on row 10, is the first in view";
  EXPECT_EQ(term.at(16, 33 - kTop, 3), "30 ") << "the last record, on row 33\n" << term.dump();
  EXPECT_EQ(term.at(24, 33 - kTop, 6), "Item30");
  EXPECT_EQ(term.row(34 - kTop), "");

  turn_wheel(true, 4);  // three rows a turn, and no further than the top
  ASSERT_TRUE(term.wait_for(repeat(kShade, 37) + "Item's List" + repeat(kShade, 37), 1, 1))
      << term.dump();
  turn_wheel(false, 2);
  ASSERT_TRUE(term.wait_for("Press ENTER to return to main menu", 15, 14)) << term.dump();
  EXPECT_EQ(term.at(16, 0, 3), "3  ") << "rows 6 to 31";

  // A taller window shows every row; back at 26 rows it holds the cursor's row again.
  resize(120, 40);
  ASSERT_TRUE(term.wait_for("Item30", 24, 33)) << term.dump();
  EXPECT_EQ(term.at(1, 1, 3), repeat(kShade, 3));
  EXPECT_EQ(term.at(15, 20, 34), "Press ENTER to return to main menu");
  resize(86, 26);
  ASSERT_TRUE(term.wait_for("Item22", 24, 25)) << "rows 0 to 25\n" << term.dump();
  EXPECT_EQ(term.at(1, 1, 3), repeat(kShade, 3));
  EXPECT_EQ(term.cursor(), (std::pair{49, 20}));

  term.press("Enter");
  ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << "a clear puts the window back at the top\n"
                                                 << term.dump();
  close_program();
}

}  // namespace
}  // namespace gemmora::testing
