// The screen buffer's rules: where text lands and where the cursor ends.
#include <gtest/gtest.h>

#include "console/screen_buffer.h"

namespace gemmora::console {
namespace {

struct WriteCase {
  const char* what;
  Position start;
  const char* text;
  Position cursor_after;
};

TEST(ScreenBuffer, WritesLandAndMoveTheCursorByTheConsoleRules) {
  const WriteCase cases[] = {
      {"plain text moves right", {20, 5}, "Rings", {25, 5}},
      {"a line end goes to column 0 of the next row", {20, 5}, "ab\n", {0, 6}},
      {"a tab at a multiple of 8 moves a full 8", {16, 3}, "\t", {24, 3}},
      {"a tab moves to the next multiple of 8", {17, 3}, "\t", {24, 3}},
      {"two tabs from column 1", {1, 4}, "\t\t", {16, 4}},
      {"a tab from column 119 goes to the next row", {119, 2}, "\t", {0, 3}},
      {"a write past the last column goes on in the next row", {118, 0}, "abc", {1, 1}},
  };
  for (const WriteCase& c : cases) {
    ScreenBuffer buffer;
    ASSERT_TRUE(buffer.move_to(c.start.column, c.start.row)) << c.what;
    buffer.write(c.text);
    EXPECT_EQ(buffer.cursor(), c.cursor_after) << c.what;
  }
}

TEST(ScreenBuffer, TextLandsWhereTheCursorStoodAndWrapsIntoTheNextRow) {
  ScreenBuffer buffer;
  buffer.move_to(118, 0);
  buffer.write("abc");
  EXPECT_EQ(buffer.text(118, 0, 2), "ab");
  EXPECT_EQ(buffer.text(0, 1, 1), "c");
  buffer.move_to(16, 3);
  buffer.write("\tGemmora");
  EXPECT_EQ(buffer.text(24, 3, 7), "Gemmora");
  EXPECT_EQ(buffer.text(16, 3, 8), std::string(8, ' ')) << "a tab writes no visible character";
}

TEST(ScreenBuffer, MovesOutsideTheBufferFailAndTheTextFollowsAtTheOldCursor) {
  const Position outside[] = {{-1, 0}, {0, -1}, {kColumns, 0}, {0, kMaxRows}, {500, 500}};
  for (const Position where : outside) {
    ScreenBuffer buffer;
    buffer.move_to(5, 5);
    EXPECT_FALSE(buffer.move_to(where.column, where.row));
    buffer.write("x");
    EXPECT_EQ(buffer.text(5, 5, 1), "x");
  }
}

TEST(ScreenBuffer, RowsGrowOnDemandUpToTheLastRow) {
  ScreenBuffer buffer;
  EXPECT_TRUE(buffer.move_to(3, 1000));
  buffer.write("deep");
  EXPECT_EQ(buffer.text(3, 1000, 4), "deep");
  EXPECT_GE(buffer.rows_in_use(), 1001);
  EXPECT_TRUE(buffer.move_to(0, kMaxRows - 1));
  buffer.write("last\n");
  EXPECT_EQ(buffer.cursor(), (Position{0, kMaxRows - 1})) << "the last row stays the last";
  EXPECT_EQ(buffer.text(0, kMaxRows - 2, 4), "last") << "the content moved up one row";
}

TEST(ScreenBuffer, ClearBlanksEverythingAndPutsTheCursorAtTheOrigin) {
  ScreenBuffer buffer;
  buffer.move_to(40, 40);
  buffer.write("text");
  const auto clears = buffer.clear_count();
  buffer.clear();
  EXPECT_EQ(buffer.cursor(), (Position{0, 0}));
  EXPECT_EQ(buffer.row_text(40), "");
  EXPECT_EQ(buffer.clear_count(), clears + 1);
}

TEST(ScreenBuffer, EveryByteIsKeptAsItIs) {
  ScreenBuffer buffer;
  buffer.write("\xB2\x82\r\b\x1b");
  EXPECT_EQ(buffer.text(0, 0, 5), "\xB2\x82\r\b\x1b")
      << "only line ends and tabs act; a carriage return or Esc from a file is a glyph";
}

}  // namespace
}  // namespace gemmora::console
