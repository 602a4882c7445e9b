// The console's output calls: gotoxy and coord, the bell, the date-and-time line, a move and a
// print in one call, and a table's row of them in one call.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "support/fixed_clock.h"
#include "support/scripted_device.h"

namespace gemmora::console {
namespace {

// coord() gives back the last position asked for, and screen().cursor() the place where output
// goes on. The move to column 200 changes the first and leaves the second at (20, 3), so code that
// needs the real position has to read the cursor.
TEST(ConsoleOutput, GotoxyKeepsCoordEvenWhenTheMoveFails) {
  ScriptedDevice keys;
  Console con(keys);
  con.gotoxy(20, 3);
  EXPECT_EQ(con.coord().X, 20);
  EXPECT_EQ(con.coord().Y, 3);
  con.gotoxy(200, 4);
  EXPECT_EQ(con.coord().X, 200);
  EXPECT_EQ(con.screen().cursor(), (Position{20, 3}));
}

// The first text is read back only after the next move, so output held back until then must still
// land at (10, 10) and not at (50, 12). No gotoxy stands between cls and "top", which shows that
// cls itself takes the cursor to (0, 0).
TEST(ConsoleOutput, TextBeforeAMoveLandsAtTheOldPositionAndAClearGoesToTheOrigin) {
  ScriptedDevice keys;
  Console con(keys);
  con.gotoxy(10, 10);
  con.printf("old%d", 1);
  con.gotoxy(50, 12);
  EXPECT_EQ(con.screen().text(10, 10, 4), "old1");
  con.cls();
  con.printf("top");
  EXPECT_EQ(con.screen().text(0, 0, 3), "top");
}

// The text is 28 characters long, so from column 21 the cursor ends at 21 + 28 = 49. The two \a
// bytes go to the device as bells and take up no column, neither before the text nor after it.
TEST(ConsoleOutput, TheBellRingsAndLeavesTheCursor) {
  ScriptedDevice keys;
  Console con(keys);
  con.gotoxy(21, 13);
  con.printf("\aThe Item Code already exists\a");
  EXPECT_EQ(keys.bells(), 2);
  EXPECT_EQ(con.screen().text(21, 13, 28), "The Item Code already exists");
  EXPECT_EQ(con.screen().cursor(), (Position{49, 13}));
}

// The fixed clock keeps the text the same on every run. The label has 14 characters and the date
// 24, which makes the 38 read back from row 2; two rows further down is row 4.
TEST(ConsoleOutput, TheDateLineEndsTwoRowsBelowAtColumnZero) {
  ScriptedDevice keys;
  Console con(keys, testing::fixed_clock);
  con.gotoxy(20, 2);
  EXPECT_EQ(print_date_and_time(con), 0);
  EXPECT_EQ(con.screen().text(20, 2, 38), "Date and time:Tue Dec 22 09:30:00 2026");
  EXPECT_EQ(con.screen().cursor(), (Position{0, 4}));
}

// Two consoles, one told each move and print apart, the other in one call: their coords,
// cursors, screens and bells agree.
class TwinConsoles {
 public:
  ::testing::AssertionResult agree(int row) const {
    // The first difference found ends the comparison, so a failure names one cause: the coord,
    // then the cursor, the rows and the bells.
    if (apart_.coord().X != together_.coord().X || apart_.coord().Y != together_.coord().Y) {
      return ::testing::AssertionFailure()
             << "coord (" << together_.coord().X << ", " << together_.coord().Y << ") against ("
             << apart_.coord().X << ", " << apart_.coord().Y << ")";
    }
    if (apart_.screen().cursor() != together_.screen().cursor()) {
      return ::testing::AssertionFailure() << "the cursor";
    }
    // Besides the row asked for, the row below it is compared for text that passes the row's end,
    // and the cursor's row for text whose move failed. The cursors are known to be equal here, so
    // one console's row serves for both. A case with y at -1 asks row_text for row -1 too.
    for (const int r : {row, row + 1, apart_.screen().cursor().row}) {
      if (apart_.screen().row_text(r) != together_.screen().row_text(r)) {
        return ::testing::AssertionFailure()
               << "row " << r << ": \"" << together_.screen().row_text(r) << "\" against \""
               << apart_.screen().row_text(r) << "\"";
      }
    }
    // The bells are totals since the twins were built, so one bell too many in an early case also
    // fails the cases after it.
    if (apart_keys_.bells() != together_keys_.bells()) {
      return ::testing::AssertionFailure()
             << together_keys_.bells() << " bells against " << apart_keys_.bells();
    }
    return ::testing::AssertionSuccess();
  }
  Console& apart() { return apart_; }
  Console& together() { return together_; }

 private:
  // Members are built in the order they are declared, so the devices must stay above the consoles
  // that are given them. Each console has a device of its own, or the bells of the two could not
  // be told apart.
  ScriptedDevice apart_keys_;
  ScriptedDevice together_keys_;
  Console apart_{apart_keys_};
  Console together_{together_keys_};
};

// The cases run in order on one pair of consoles, so each starts from the cursor the one before it
// left. That matters where the move fails: the "x" for column 200 goes to row 7, where the two
// line ends printed from row 5 left the cursor.
TEST(ConsoleOutput, PrintAtIsGotoxyThenPrint) {
  struct Case {
    const char* what;
    int x;
    int y;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a word", 20, 3, "Gold"},
      {"a word on the cursor's row", 30, 3, "Silver"},
      {"bells", 5, 5, "\aThe Item Code already exists\a"},
      {"line ends", 81, 5, "\n\n"},
      {"a column past the row: the text lands where the cursor stood", 200, 4, "x"},
      {"a row above the buffer", 0, -1, "above"},
      {"past the last column", 115, 9, "abcdefghij"},
  };
  TwinConsoles twins;
  for (const Case& c : cases) {
    twins.apart().gotoxy(c.x, c.y);
    twins.apart().print(c.text);
    twins.together().print_at(c.x, c.y, c.text);
    EXPECT_TRUE(twins.agree(c.y)) << c.what;
  }
}

TEST(ConsoleOutput, PrintDecimalAtIsGotoxyThenPrintfOfTheNumber) {
  std::vector<std::int32_t> values = {0, -1, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  // The values around each power of ten are where the number of digits changes, such as 9, 10 and
  // 11 with their negatives. The counter has 64 bits because the loop ends only when it reaches
  // 10000000000, which 32 bits can't hold; the largest value stored is 1000000001.
  for (std::int64_t power = 1; power <= INT32_MAX; power *= 10) {
    for (const std::int64_t near : {power - 1, power, power + 1}) {
      values.push_back(static_cast<std::int32_t>(near));
      values.push_back(static_cast<std::int32_t>(-near));
    }
  }
  TwinConsoles twins;
  int row = 0;
  for (const std::int32_t value : values) {
    for (const int x : {16, 108, 113}) {  // the last two pass the row's end with longer numbers
      twins.apart().gotoxy(x, row);
      twins.apart().printf("%d", value);
      twins.together().print_decimal_at(x, row, value);
      EXPECT_TRUE(twins.agree(row)) << value << " at column " << x;
      // Steps of two leave the row below free for the digits of a number that passes the row's
      // end.
      row += 2;
    }
  }
}

// A row's values in one call: the coord of the last move, and the bells of every value rung.
TEST(ConsoleOutput, PrintAlongRowIsGotoxyThenPrintOfEachValue) {
  struct Case {
    const char* what;
    int y;
    TextAt first;
    DecimalAt number;
    TextAt second;
    LineEndsAt line_ends;
  };
  // A count of 0 line ends still makes the last move, so the coord must end at column 81 there.
  // The bells add up over the texts: one in "\aRings" and two in "Gold\a\a" make three.
  const std::vector<Case> cases = {
      {"a list's row", 4, {3, "Rings"}, {16, 1042}, {24, "Item1042"}, {81, 2}},
      {"the next row, the cursor two rows below", 5, {3, "Necklace"}, {16, -7}, {24, ""}, {81, 2}},
      {"bells in the texts", 6, {3, "\aRings"}, {16, 5}, {24, "Gold\a\a"}, {81, 1}},
      {"a tab and a line end amid the values", 9, {3, "a\tb"}, {16, 12}, {24, "x\ny"}, {81, 0}},
      {"columns past the row: the values land where the cursor stood",
       12,
       {200, "x"},
       {-1, INT32_MIN},
       {115, "abcdefghij"},
       {kColumns, 1}},
      {"a row above the buffer", -1, {0, "above"}, {5, 3}, {10, "\a"}, {20, 2}},
  };
  TwinConsoles twins;
  for (const Case& c : cases) {
    // These four pairs spell out the order print_along_row has to keep. When a move fails, its
    // value goes on from where the one before it ended, so another order would put the texts
    // elsewhere.
    twins.apart().gotoxy(c.first.column, c.y);
    twins.apart().print(c.first.text);
    twins.apart().gotoxy(c.number.column, c.y);
    twins.apart().printf("%d", c.number.value);
    twins.apart().gotoxy(c.second.column, c.y);
    twins.apart().print(c.second.text);
    twins.apart().gotoxy(c.line_ends.column, c.y);
    // The count must not be negative, as the cast would turn it into a huge length.
    twins.apart().print(std::string(static_cast<std::size_t>(c.line_ends.count), '\n'));
    twins.together().print_along_row(c.y, c.first, c.number, c.second, c.line_ends);
    EXPECT_TRUE(twins.agree(c.y)) << c.what;
  }
}

}  // namespace
}  // namespace gemmora::console
