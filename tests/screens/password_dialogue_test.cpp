// Setting the login password on the console: masked entries of at most nine keys, typed twice,
// into the login setting of either engine ("login.hash", or the database).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "screens/password_dialogue.h"
#include "stock/file/shop_names.h"
#include "stock/password_store.h"
#include "support/screen_test.h"

namespace gemmora::testing {
namespace {

constexpr int kNewPasswordColumn = 44;  // after "New password (1 to 9 characters): " at column 10
constexpr int kAgainColumn = 25;        // after "Type it again: "
constexpr int kCurrentColumn = 28;      // after "Current password: "

class PasswordDialogue : public ::testing::TestWithParam<Engine> {};

INSTANTIATE_TEST_SUITE_P(Engines, PasswordDialogue, ::testing::ValuesIn(kEngines), engine_name);

// Each entry takes nine keys at most: the tenth and every later one rings the bell and is not
// taken, so a long paste shows nine stars and the next prompt stands where it belongs.
struct LongEntryCase {
  const char* what;
  const char* keys;  // as the terminal sends them
  int bells;
};

TEST_P(PasswordDialogue, TheTenthKeyOfAnEntryRingsTheBellAndIsNotTaken) {
  const LongEntryCase cases[] = {
      {"ten keys", "abcdefghij\rabcdefghi\r", 1},
      {"a paste of thirty", "abcdefghi123456789012345678901\rabcdefghi\r", 21},
      {"in the second entry too", "abcdefghi\rabcdefghiXYZ\r", 3},
      {"Backspace after the ninth makes room again", "abcdefghX\x7fi\rabcdefghi\r", 0},
  };
  for (const LongEntryCase& c : cases) {
    ScreenTest screen(GetParam());
    screen.keys.type(c.keys);
    const SettingResult result = password_dialogue(screen.con, screen.login(), std::nullopt);
    EXPECT_EQ(result.outcome, SettingOutcome::written) << c.what << ": " << result.message;
    EXPECT_EQ(screen.keys.bells(), c.bells) << c.what;
    EXPECT_EQ(screen.at(kNewPasswordColumn, 7, 10), "********* ") << c.what << "\n"
                                                                  << screen.dump();
    EXPECT_EQ(screen.at(10, 8, 15), "Type it again: ") << c.what;
    EXPECT_EQ(screen.at(kAgainColumn, 8, 10), "********* ") << c.what;
    EXPECT_EQ(screen.row(9), "") << c.what << ": no refusal below the entries";
    const auto hash = screen.login().read().current_hash();
    ASSERT_TRUE(hash) << c.what;
    EXPECT_TRUE(password_matches("abcdefghi", *hash)) << c.what;
  }
}

// An entry the dialogue cannot take is answered below it and asked for again, four rows down;
// nothing is written until both entries agree.
struct RefusedEntryCase {
  const char* what;
  const char* keys;
  int refusal_row;
  const char* refusal;
};

TEST_P(PasswordDialogue, AnEntryItCannotTakeIsAskedForAgainAndNothingIsWritten) {
  const RefusedEntryCase cases[] = {
      {"a confirmation that differs", "abc\rabd\r", 9,
       "The two passwords differ. Please try again."},
      {"a confirmation that differs only in case", "abc\rABC\r", 9,
       "The two passwords differ. Please try again."},
      {"an empty confirmation", "abc\r\r", 9, "The two passwords differ. Please try again."},
      {"an empty entry", "\r", 8, "The password must not be empty. Please try again."},
  };
  for (const RefusedEntryCase& c : cases) {
    ScreenTest screen(GetParam());
    screen.keys.type(c.keys);
    EXPECT_THROW(password_dialogue(screen.con, screen.login(), std::nullopt),
                 console::ScriptExhausted)
        << c.what << ": the dialogue waits for a new entry";
    EXPECT_EQ(screen.row(c.refusal_row), std::string(10, ' ') + c.refusal) << c.what;
    EXPECT_EQ(screen.at(10, 11, 34), "New password (1 to 9 characters): ") << c.what;
    EXPECT_EQ(screen.con.screen().cursor(), (console::Position{kNewPasswordColumn, 11})) << c.what;
    EXPECT_EQ(screen.keys.bells(), 1) << c.what;
    EXPECT_EQ(screen.login().read().state, LoginSetting::State::missing) << c.what;
    EXPECT_FALSE(std::filesystem::exists(screen.dir / stock::kLoginHashFile)) << c.what;
  }
}

// The password is the stock's: the folder's on the file, the database's for every counter.
TEST_P(PasswordDialogue, TheHeadingNamesWhosePasswordItIs) {
  ScreenTest screen(GetParam());
  const std::string whose = screen.on_file() ? "this shop folder" : "the shop's database";
  screen.keys.type("abc\rabc\r");
  ASSERT_EQ(password_dialogue(screen.con, screen.login(), std::nullopt).outcome,
            SettingOutcome::written);
  const std::string first = "No login password is set for " + whose + " yet.";
  EXPECT_EQ(screen.at(10, 3, static_cast<int>(first.size())), first) << screen.dump();
  EXPECT_THROW(password_dialogue(screen.con, screen.login(), screen.login().read().current_hash()),
               console::ScriptExhausted);
  EXPECT_EQ(screen.row(3), std::string(10, ' ') + "Change the login password of " + whose);
}

TEST_P(PasswordDialogue, AfterARefusalTheNextAgreeingPairIsTheOneWritten) {
  ScreenTest screen(GetParam());
  screen.keys.type("abc\rabd\rfresh\rfresh\r");
  const SettingResult result = password_dialogue(screen.con, screen.login(), std::nullopt);
  EXPECT_EQ(result.outcome, SettingOutcome::written) << result.message;
  const auto hash = screen.login().read().current_hash();
  ASSERT_TRUE(hash);
  EXPECT_TRUE(password_matches("fresh", *hash));
  EXPECT_FALSE(password_matches("abc", *hash));
  EXPECT_FALSE(password_matches("abd", *hash));
}

TEST_P(PasswordDialogue, TheCurrentPasswordTakesNineKeysToo) {
  ScreenTest screen(GetParam());
  ASSERT_TRUE(store_login_password(screen.login(), "abcdefghi", std::nullopt).ok());
  const auto current = screen.login().read().current_hash();
  screen.keys.type("abcdefghiZZ\rnew\rnew\r");
  const SettingResult result = password_dialogue(screen.con, screen.login(), current);
  EXPECT_EQ(result.outcome, SettingOutcome::written) << result.message;
  EXPECT_EQ(screen.at(kCurrentColumn, 5, 10), "********* ") << screen.dump();
  EXPECT_EQ(screen.keys.bells(), 2);
  EXPECT_TRUE(password_matches("new", *screen.login().read().current_hash()));
}

// A password given on a pipe is taken as the login screen takes the same characters typed on the
// terminal: "\u00E9" as its byte 0x82, "\u2022" (whose byte is the bell) not at all.
TEST_P(PasswordDialogue, APipedPasswordIsTheOneTheSameCharactersTypedAtTheLoginMatch) {
  ScreenTest screen(GetParam());
  char line[] = "R\u2022ub\u00E9\n";
  std::FILE* piped = ::fmemopen(line, std::strlen(line), "r");
  ASSERT_NE(piped, nullptr);
  const SettingResult result = password_from_stream(piped, screen.login(), std::nullopt);
  std::fclose(piped);
  ASSERT_EQ(result.outcome, SettingOutcome::written) << result.message;
  const auto hash = screen.login().read().current_hash();
  ASSERT_TRUE(hash);
  EXPECT_TRUE(password_matches("Rub\x82", *hash));

  screen.keys.type("R\u2022ub\u00E9\r").press('x');
  EXPECT_EQ(screen.run(Password), Screen::main_menu) << screen.dump();
  EXPECT_EQ(screen.at(16, 6, 5), "**** ") << "no star for \u2022";
}

}  // namespace
}  // namespace gemmora::testing
