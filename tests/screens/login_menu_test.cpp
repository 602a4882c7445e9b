// The login screen and the main menu through the scripted console.
#include <gtest/gtest.h>

#include "stock/password_store.h"
#include "support/login_setting.h"
#include "support/screen_test.h"

namespace gemmora::testing {
namespace {

// Drives the Password and mainmenu screens, and the loop that links them, with scripted keys. A
// test queues its keys, runs a screen, and then checks the screen it leads to, the text at fixed
// positions, the bell count and the keys left over. A result of nullopt means the keys ran out
// while the screen was still waiting. The password has to be set in the bench's own directory
// before Password runs, so tests that build a new bench for each case set it again.
const std::string kShade6(6, '\xB2');

class Login : public ScreenTest, public ::testing::Test {
 protected:
  Login() {
    // EXPECT rather than ASSERT, because ASSERT returns from its function in a way a constructor
    // does not allow.
    EXPECT_TRUE(gemmora::testing::set_password(dir.path(), "Secret9"));
  }
};

TEST_F(Login, TheBannerAndPromptStandWhereTheTabStopsPutThem) {
  // No Enter follows, so the screen is caught in the middle of an entry: one star at column 16 and
  // the cursor after it at 17.
  keys.type("x");
  EXPECT_EQ(run(Password), std::nullopt);
  EXPECT_EQ(at(40, 0, 7), "WELCOME");
  EXPECT_EQ(at(42, 1, 2), "To");
  EXPECT_EQ(at(19, 2, 21), kShade6 + " Gemmora " + kShade6);
  EXPECT_EQ(row(6), " Enter Password:*");
  EXPECT_EQ(con.screen().cursor(), (console::Position{17, 6}));
}

TEST_F(Login, TheRightPasswordLeadsToTheMainMenuAfterAKey) {
  keys.type("Secret9\r").press('z');
  EXPECT_EQ(run(Password), Screen::main_menu);
  // The blank after the seven stars shows that Enter adds no star of its own.
  EXPECT_EQ(at(16, 6, 8), "******* ");
  EXPECT_EQ(at(16, 9, 18), "Password matched!!");
  EXPECT_EQ(at(8, 11, 31), "Press any key to countinue.....");
  EXPECT_EQ(keys.bells(), 0);
}

struct Attempt {
  const char* what;
  std::string keys;
  // Stars expected after the prompt, one for each key code taken, whether or not the text matches.
  std::size_t stars;
};

TEST_F(Login, AttemptsThatDifferFromTheSettingAreWarnedAndShownAgain) {
  const Attempt attempts[] = {
      {"case differs", "secret9\r", 7},
      {"empty text", "\r", 0},
      {"a prefix", "Secret\r", 6},
      {"more than nine keys whose first nine would match", "Secret9xyz\r", 10},
      {"the setting followed by more keys", "Secret9Secret9\r", 14},
      {"an extended key adds two codes and two stars", "Secret9\x1b[A\r", 9},
  };
  for (const Attempt& a : attempts) {
    ScreenTest bench;
    // The fixture's password lies in another directory, so this bench needs its own.
    ASSERT_TRUE(gemmora::testing::set_password(bench.dir.path(), "Secret9"));
    // The blank answers the wait after the warning; without it the run would end in nullopt
    // instead of Screen::login.
    bench.keys.type(a.keys).press(' ');
    EXPECT_EQ(bench.run(Password), Screen::login) << a.what;
    EXPECT_EQ(bench.row(6), " Enter Password:" + std::string(a.stars, '*')) << a.what;
    EXPECT_EQ(bench.at(16, 9, 10), "Warning!! ") << a.what;
    EXPECT_EQ(bench.at(11, 10, 18), "Incorrect Password") << a.what;
    EXPECT_EQ(bench.keys.bells(), 1) << a.what;
  }
}

TEST_F(Login, BackspaceNeitherErasesNorCounts) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the 9
  // would become part of it. Both 0x7F and \b are passed over, which leaves "Secret9" and seven
  // stars.
  keys.type(
          "Secret\x7f"
          "9\b\r")
      .press(' ');
  EXPECT_EQ(run(Password), Screen::main_menu) << "the typed text is every other key in order";
  EXPECT_EQ(row(6), " Enter Password:*******");
}

// The text compared is what was typed before the first zero code (F1 to F10 lead with one), as a
// C string ends there; more than nine codes never match, and the limit is nine codes exactly.
struct Typing {
  const char* what;
  const char* password;
  std::string keys;  // as the terminal sends them
  bool matches;
  // Counts the codes after a zero code too, though they are not part of the text compared.
  std::size_t stars;
};

TEST(LoginText, EndsAtTheFirstZeroCodeAndTakesNineCodesAtMost) {
  // F1 sends two codes, the first of them zero. "Secret9" and F1 make 7 + 2 = 9 codes, within the
  // limit, and the text ends before the zero, so it matches. "abc", F1 and five letters make 3 + 2
  // + 5 = 10 codes, and fail although the text before the zero is right.
  const Typing cases[] = {
      {"nine characters typed exactly", "Nine9Char", "Nine9Char\r", true, 9},
      {"nine characters and one key more", "Nine9Char", "Nine9Charx\r", false, 10},
      {"nine characters, then F1: eleven codes", "Nine9Char", "Nine9Char\x1bOP\r", false, 11},
      {"the password, then F1", "Secret9", "Secret9\x1bOP\r", true, 9},
      {"the password, then F5", "abc", "abc\x1b[15~\r", true, 5},
      {"the password, then F10", "abc", "abc\x1b[21~\r", true, 5},
      {"keys after the zero code never count", "abc", "abc\x1bOPxyz\r", true, 8},
      {"a zero code first leaves an empty text", "abc", "\x1bOPabc\r", false, 5},
      {"the text ends before the password does", "abc", "ab\x1bOPc\r", false, 5},
      {"ten codes with a zero code among them", "abc", "abc\x1bOPwxyzq\r", false, 10},
      {"a lead of 224 does not end the text", "abc", "abc\x1b[A\r", false, 5},
  };
  for (const Typing& c : cases) {
    ScreenTest bench;
    ASSERT_TRUE(gemmora::testing::set_password(bench.dir.path(), c.password));
    bench.keys.type(c.keys).press(' ');
    EXPECT_EQ(bench.run(Password), c.matches ? Screen::main_menu : Screen::login) << c.what;
    EXPECT_EQ(bench.row(6), " Enter Password:" + std::string(c.stars, '*')) << c.what;
    // Eighteen cells are read either way, so the nine characters of "Warning!!" are padded with
    // nine blanks.
    EXPECT_EQ(bench.at(16, 9, 18), c.matches ? "Password matched!!" : "Warning!!         ")
        << c.what;
  }
}

// Sets no password, since mainmenu runs without one; the driver test, which starts at the login,
// sets its own.
class MainMenu : public ScreenTest, public ::testing::Test {};

TEST_F(MainMenu, TheMenuStandsAtItsPositions) {
  EXPECT_EQ(run(mainmenu), std::nullopt);
  EXPECT_EQ(at(32, 3, 10), "MAIN MENU ");
  EXPECT_EQ(at(16, 4, 44), std::string(44, '\xB2'));
  EXPECT_EQ(at(0, 4, 16), std::string(16, ' '));
  const std::pair<int, const char*> lines[] = {
      {5, "<1> Add Jewellery Items"}, {7, "<2> Remove Items"}, {9, "<3> Search Items"},
      {11, "<4> View Item's List'"},  {13, "<5> Edit Items"},  {15, "<6> Calculate Bill"},
      {17, "<7> Close Application"}};
  // Compares the whole row, so anything left to the right of an entry fails as well.
  for (const auto& [r, text] : lines) EXPECT_EQ(row(r), std::string(20, ' ') + text);
  // The expected time is a constant, so the test depends on the bench's clock standing still at
  // that moment.
  EXPECT_EQ(at(20, 2, 38), "Date and time:Tue Dec 22 09:30:00 2026");
  EXPECT_EQ(at(20, 20, 18), "Enter your choice:");
  EXPECT_EQ(con.screen().cursor(), (console::Position{38, 20}));
}

TEST_F(MainMenu, KeysOneToSixLeadToTheirScreens) {
  const std::pair<int, Screen> choices[] = {{'1', Screen::add},    {'2', Screen::remove},
                                            {'3', Screen::search}, {'4', Screen::list},
                                            {'5', Screen::edit},   {'6', Screen::bill}};
  for (const auto& [key, screen] : choices) {
    ScreenTest bench;
    bench.keys.press(key);
    // The cast makes a failure print the key as a character and not as its number.
    EXPECT_EQ(bench.run(mainmenu), screen) << static_cast<char>(key);
  }
}

TEST_F(MainMenu, AnyOtherKeyIsAWrongEntryWithTheBell) {
  const int wrong[] = {'0', '8', '9', 'a', 'Y', 13, 27, 8};
  for (int key : wrong) {
    ScreenTest bench;
    // The first key is the wrong choice and 'q' dismisses the message, which is why no key may be
    // left at the end.
    bench.keys.press(key).press('q');
    EXPECT_EQ(bench.run(mainmenu), Screen::main_menu) << key;
    EXPECT_EQ(bench.at(10, 25, 45), "Wrong Entry!!Please re-entered correct option") << key;
    EXPECT_EQ(bench.at(20, 20, 18), "Enter your choice:") << "written without a clear";
    EXPECT_EQ(bench.keys.bells(), 1) << key;
    EXPECT_EQ(bench.keys.keys_left(), 0u) << key;
  }
}

TEST_F(MainMenu, AnExtendedKeyIsAWrongEntryDismissedByItsOwnSecondCode) {
  // The down arrow arrives as two codes. The first is taken as a wrong choice and the second
  // dismisses the message, so the menu comes up a second time and waits there.
  keys.type("\x1b[B");
  EXPECT_EQ(navigate(Screen::main_menu),
            (std::vector<Screen>{Screen::main_menu, Screen::main_menu}));
  EXPECT_EQ(keys.bells(), 1);
  EXPECT_EQ(row(25), "") << "the menu was redrawn on a cleared window";
}

TEST_F(MainMenu, SevenLeavesGemmoraAloneOnTheClearedWindow) {
  keys.press('7');
  EXPECT_EQ(run(mainmenu), Screen::close);
  EXPECT_EQ(row(3), std::string(24, ' ') + "Gemmora");
  for (int r : {0, 1, 2, 4, 5, 20}) EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(con.screen().cursor(), (console::Position{16, 4}));
}

TEST_F(MainMenu, TheDriverRunsFromTheLoginToTheCloseWithStatusZero) {
  ASSERT_TRUE(gemmora::testing::set_password(dir.path(), "ab"));
  // In order: a wrong password and a key to dismiss the warning, the right one and a key to go on,
  // a wrong menu choice and its dismissal, then 7 to close.
  keys.type("xx\r").press(' ').type("ab\r").press(' ').press('x').press(' ').press('7');
  EXPECT_EQ(run_screens(program, Screen::login), 0);
  EXPECT_EQ(row(3), std::string(24, ' ') + "Gemmora");
}

TEST_F(MainMenu, TheReturnPromptWaitsForEnterAlone) {
  con.gotoxy(0, 20);
  // Fills 60 columns of the prompt's row first. The prompt covers 34 of them from column 15, so 15
  // marks must survive on its left and 60 - 49 = 11 on its right, which shows that the row is not
  // cleared.
  con.printf("%s", std::string(60, '#').c_str());
  keys.press('y').press(224, 72).press(0, 59).press(10).press(13);
  EXPECT_EQ(run(returnfunc), Screen::main_menu);
  // Enter was queued last, so an empty queue shows that the keys before it were read and passed
  // over.
  EXPECT_EQ(keys.keys_left(), 0u);
  EXPECT_EQ(row(20),
            std::string(15, '#') + "Press ENTER to return to main menu" + std::string(11, '#'));
  EXPECT_EQ(con.screen().cursor(), (console::Position{49, 20}));
}

}  // namespace
}  // namespace gemmora::testing
