// The console's output calls: gotoxy and coord, the bell, the date-and-time line.
#include <gtest/gtest.h>

#include "console/console.h"
#include "support/fixed_clock.h"
#include "support/scripted_device.h"

namespace gemmora::console {
namespace {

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

TEST(ConsoleOutput, TheBellRingsAndLeavesTheCursor) {
  ScriptedDevice keys;
  Console con(keys);
  con.gotoxy(21, 13);
  con.printf("\aThe Item Code already exists\a");
  EXPECT_EQ(keys.bells(), 2);
  EXPECT_EQ(con.screen().text(21, 13, 28), "The Item Code already exists");
  EXPECT_EQ(con.screen().cursor(), (Position{49, 13}));
}

TEST(ConsoleOutput, TheDateLineEndsTwoRowsBelowAtColumnZero) {
  ScriptedDevice keys;
  Console con(keys, testing::fixed_clock);
  con.gotoxy(20, 2);
  EXPECT_EQ(print_date_and_time(con), 0);
  EXPECT_EQ(con.screen().text(20, 2, 38), "Date and time:Tue Dec 22 09:30:00 2026");
  EXPECT_EQ(con.screen().cursor(), (Position{0, 4}));
}

}  // namespace
}  // namespace gemmora::console
