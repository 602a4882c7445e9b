// The screen buffer's rules: where text lands and where the cursor ends.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "console/screen_buffer.h"

namespace gemmora::console {
namespace {

// Checks where text lands, where the cursor ends, which rows are held and which of them the window
// shows. The tests move, write and clear a buffer of their own and then compare it with positions
// worked out by hand, mostly from tables of cases. Rows keep their numbers when older ones are
// dropped, so the tables name a row by the same number throughout. The window's top is checked
// after each step of a case, because it depends on the moves that came before.
struct WriteCase {
  const char* what;
  Position start;
  const char* text;
  Position cursor_after;
};

TEST(ScreenBuffer, WritesLandAndMoveTheCursorByTheConsoleRules) {
  // Tab stops are the multiples of 8. From column 17 the next is 24, and two tabs from column 1 go
  // to 8 and then 16. From column 119 the next would be 120, past the last column, so the cursor
  // goes to column 0 of the next row. In the last case "a" and "b" fill columns 118 and 119 of row
  // 0, "c" lands at column 0 of row 1, and the cursor ends at column 1.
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
  // The tab goes from column 16 to 24, so the name starts there and the eight cells passed over
  // stay blank.
  buffer.write("\tGemmora");
  EXPECT_EQ(buffer.text(24, 3, 7), "Gemmora");
  EXPECT_EQ(buffer.text(16, 3, 8), std::string(8, ' ')) << "a tab writes no visible character";
}

TEST(ScreenBuffer, MovesOutsideTheBufferFailAndTheTextFollowsAtTheOldCursor) {
  // One position past each edge, and one far past the last column. Row 500 would be a good row by
  // itself, so that position fails for its column.
  const Position outside[] = {{-1, 0}, {0, -1}, {kColumns, 0}, {500, 500}, {0, kLastRow + 1}};
  for (const Position where : outside) {
    ScreenBuffer buffer;
    // A cursor away from the origin tells a move that failed and left it alone from one that reset
    // it to (0, 0).
    buffer.move_to(5, 5);
    EXPECT_FALSE(buffer.move_to(where.column, where.row));
    buffer.write("x");
    EXPECT_EQ(buffer.text(5, 5, 1), "x");
  }
}

TEST(ScreenBuffer, RowsGrowOnDemand) {
  ScreenBuffer buffer;
  EXPECT_TRUE(buffer.move_to(3, 1000));
  buffer.write("deep");
  EXPECT_EQ(buffer.text(3, 1000, 4), "deep");
  EXPECT_EQ(buffer.first_row(), 0);
  // The end row is one past the last row held, so writing on row 1000 gives 1001.
  EXPECT_EQ(buffer.end_row(), 1001);
}

// Past its last row the buffer drops its oldest rows, as a terminal's scrollback does: every
// row keeps its number and its layout, and it never holds more than kMaxRows.
struct ScrollbackCase {
  const char* what;
  int rows_written;  // rows 0 .. rows_written - 1 written with their own number at column 16
  int first_held;
};

TEST(ScreenBuffer, PastItsLastRowTheOldestRowsAreDroppedAndEveryRowKeepsItsPlace) {
  const ScrollbackCase cases[] = {
      {"the last row it can hold drops nothing", kMaxRows, 0},
      {"one row more drops the first", kMaxRows + 1, 1},
      {"a long list keeps its last rows", 100000, 100000 - kMaxRows},
  };
  for (const ScrollbackCase& c : cases) {
    ScreenBuffer buffer;
    for (int row = 0; row < c.rows_written; ++row) {
      ASSERT_TRUE(buffer.move_to(3, row)) << c.what << ", row " << row;
      buffer.write("Rings");
      // "Rings" at column 3 ends before column 8, and the number starts at column 16. That leaves
      // the eight blanks the expected text has between them.
      buffer.move_to(16, row);
      buffer.write(std::to_string(row));
    }
    EXPECT_EQ(buffer.first_row(), c.first_held) << c.what;
    EXPECT_EQ(buffer.end_row(), c.rows_written) << c.what;
    // The oldest row held, one in the middle and the newest are enough here. A row that kept its
    // text but lost its number would show the wrong figure.
    for (int row : {c.first_held, (c.first_held + c.rows_written) / 2, c.rows_written - 1}) {
      EXPECT_EQ(buffer.row_text(row), "   Rings" + std::string(8, ' ') + std::to_string(row))
          << c.what << ", row " << row;
    }
    // With nothing dropped there is no row before the first one held, so the first case skips
    // these checks.
    if (c.first_held > 0) {
      EXPECT_EQ(buffer.row_text(c.first_held - 1), "") << c.what << ": a dropped row is gone";
      EXPECT_FALSE(buffer.move_to(0, c.first_held - 1)) << c.what << ": and outside the buffer";
    }
  }
}

// Every row held keeps what was written on it while the buffer grows, once it holds kMaxRows and
// drops a row for each new one, and after a jump that drops only some of its rows.
struct KeptRowsCase {
  const char* what;
  int rows_written;  // rows 0 .. rows_written - 1, each with its own text
  int jump_to;       // then a move there and a text, when not 0
  int first_held;
};

TEST(ScreenBuffer, EveryRowHeldKeepsItsTextAsRowsComeAndGo) {
  const auto label = [](int row) { return "r" + std::to_string(row); };
  // The column changes from row to row, so a row that took over another's place without being
  // blanked would show old text beside its own. Columns stop at 99, which leaves room for the
  // label before the row's end.
  const auto column_of = [](int row) { return row % 100; };
  // A jump to row J makes J the newest row, so the oldest one held is J - kMaxRows + 1. The two
  // jumps keep some of the rows written before them, which must come through unchanged.
  const KeptRowsCase cases[] = {
      {"a few rows more than a fresh buffer's", 33, 0, 0},
      {"some thousands of rows", 5000, 0, 0},
      {"rows dropped twice round", 2 * kMaxRows + 5, 0, kMaxRows + 5},
      {"a jump that drops the oldest rows of a buffer not yet full", 1000, 33000,
       33000 - kMaxRows + 1},
      {"a jump that drops some rows of a full buffer", 40000, 40100, 40100 - kMaxRows + 1},
  };
  for (const KeptRowsCase& c : cases) {
    ScreenBuffer buffer;
    for (int row = 0; row < c.rows_written; ++row) {
      ASSERT_TRUE(buffer.move_to(column_of(row), row)) << c.what << ", row " << row;
      buffer.write(label(row));
    }
    if (c.jump_to != 0) {
      ASSERT_TRUE(buffer.move_to(column_of(c.jump_to), c.jump_to)) << c.what;
      buffer.write(label(c.jump_to));
    }
    // The newest row is the jump's when there is one, otherwise the last one of the loop: 33 rows
    // written end at row 32.
    const int last = c.jump_to != 0 ? c.jump_to : c.rows_written - 1;
    EXPECT_EQ(buffer.first_row(), c.first_held) << c.what;
    EXPECT_EQ(buffer.end_row(), last + 1) << c.what;
    for (int row = buffer.first_row(); row < buffer.end_row(); ++row) {
      // A jump leaves a gap of rows never written, and these must read as empty. After 1000 rows
      // and a jump to 33000, rows 1000 to 32999 are blank and row 33000 holds "r33000" at column
      // 0.
      const bool written = row < c.rows_written || row == c.jump_to;
      const std::string expected =
          written ? std::string(static_cast<std::size_t>(column_of(row)), ' ') + label(row) : "";
      ASSERT_EQ(buffer.row_text(row), expected) << c.what << ", row " << row;
    }
  }
}

TEST(ScreenBuffer, LineEndsPastTheLastRowScrollTheBufferOnAndAJumpForgetsEverything) {
  ScreenBuffer buffer;
  buffer.write("top");
  buffer.move_to(0, kMaxRows - 1);
  // The line end needs row kMaxRows, one more than fits beside row 0. Row 0 is dropped, and the
  // row just written keeps its number.
  buffer.write("last\n");
  EXPECT_EQ(buffer.cursor(), (Position{0, kMaxRows})) << "the cursor goes on to a new row";
  EXPECT_EQ(buffer.text(0, kMaxRows - 1, 4), "last") << "the row keeps its place";
  EXPECT_EQ(buffer.row_text(0), "") << "the oldest row went";
  EXPECT_EQ(buffer.first_row(), 1);

  // This jump is longer than the whole buffer, so no row written before it can still be held, not
  // even row kMaxRows - 1.
  ASSERT_TRUE(buffer.move_to(7, 5000000));
  buffer.write("far");
  EXPECT_EQ(buffer.text(7, 5000000, 3), "far");
  EXPECT_EQ(buffer.first_row(), 5000000 - kMaxRows + 1);
  EXPECT_EQ(buffer.row_text(kMaxRows - 1), "");

  buffer.clear();
  EXPECT_EQ(buffer.first_row(), 0) << "a clear starts from row 0 again";
  // Row 0 had been dropped and was outside the buffer; after the clear a move there succeeds
  // again.
  EXPECT_TRUE(buffer.move_to(0, 0));
}

TEST(ScreenBuffer, TheLastRowThereIsStaysTheLast) {
  ScreenBuffer buffer;
  ASSERT_TRUE(buffer.move_to(0, kLastRow));
  // The line end cannot go below the last row, so it only returns to column 0. "next" is then
  // written over "end", and the cursor stops at column 4.
  buffer.write("end\nnext");
  EXPECT_EQ(buffer.cursor(), (Position{4, kLastRow}));
  EXPECT_EQ(buffer.text(0, kLastRow, 4), "next");
}

TEST(ScreenBuffer, ClearBlanksEverythingAndPutsTheCursorAtTheOrigin) {
  ScreenBuffer buffer;
  buffer.move_to(40, 40);
  buffer.write("text");
  // The count is compared with its value before the clear, so the test does not rely on where
  // counting starts.
  const auto clears = buffer.clear_count();
  buffer.clear();
  EXPECT_EQ(buffer.cursor(), (Position{0, 0}));
  EXPECT_EQ(buffer.row_text(40), "");
  EXPECT_EQ(buffer.clear_count(), clears + 1);
}

// The window follows the cursor through the output, as a console window scrolls: each time the
// cursor leaves it, just far enough to hold the cursor's row again; a move back up within it
// leaves it where it is; a clear puts it back at the top. A fresh buffer's window has the rows of
// a whole screen until the terminal fits it to its own height.
struct WindowStep {
  const char* what;
  std::function<void(ScreenBuffer&)> act;
  // The top expected right after this step. Steps share one buffer, so each value depends on the
  // steps above it.
  int top_after;
};

// The numbers are copied into the step because it runs later. The result of move_to is not looked
// at, so a move meant to fail can be a step too.
std::function<void(ScreenBuffer&)> move(int column, int row) {
  return [column, row](ScreenBuffer& b) { b.move_to(column, row); };
}
// Keeps only the pointer, so the text must outlive the step, as a string literal does.
std::function<void(ScreenBuffer&)> write(const char* text) {
  return [text](ScreenBuffer& b) { b.write(text); };
}

struct WindowCase {
  const char* what;
  std::vector<WindowStep> steps;
};

TEST(ScreenBuffer, TheWindowFollowsTheCursorThroughTheOutput) {
  const auto fit = [](int rows) { return [rows](ScreenBuffer& b) { b.fit_window(rows); }; };
  const auto wheel = [](int rows) { return [rows](ScreenBuffer& b) { b.scroll_window(rows); }; };
  // A fresh window has 26 rows, so a move down to row 35 puts its top at 35 - 25 = 10, and one to
  // row 60 at 35. A move back to row 30 is above that, so the top becomes 30. With 40 rows, row 45
  // gives 45 - 39 = 6; fitting to 26 gives 20, and to 40 gives 6 again. The wheel takes the top
  // from 10 to 4, where row 35 is out of sight, and the next fit returns it to 10.
  const WindowCase cases[] = {
      {"rows 0 to 25 fit a fresh window",
       {{"a move to the last row", move(0, 25), 0}, {"text on it", write("text"), 0}}},
      {"line ends past the bottom",
       {{"to the last row", move(81, 25), 0},
        {"one line end", write("\n"), 1},
        {"two more", write("\n\n"), 3}}},
      {"a move back up within the window leaves it",
       {{"far down", move(0, 35), 10},
        {"up to the prompt's row", move(15, 20), 10},
        {"text there", write("Press ENTER"), 10}}},
      {"a move above the window scrolls up just far enough",
       {{"far down", move(0, 60), 35}, {"above", move(3, 30), 30}}},
      {"text wrapped past the last column onto a new row",
       {{"near the end of the last row", move(118, 25), 0}, {"three bytes", write("abc"), 1}}},
      {"a tab from the last stop goes to the next row",
       {{"past the last stop", move(117, 25), 0}, {"a tab", write("\t"), 1}}},
      {"a move that fails leaves the window",
       {{"far down", move(0, 40), 15}, {"outside the buffer", move(-1, 0), 15}}},
      {"a clear puts the window back at the top",
       {{"far down", move(0, 100), 75},
        {"the clear", [](ScreenBuffer& b) { b.clear(); }, 0},
        {"the next screen's first rows", move(20, 20), 0}}},
      {"the terminal's height is the window's",
       {{"a taller terminal", fit(40), 0},
        {"a move past row 39", move(0, 45), 6},
        {"a shorter one holds the cursor's row", fit(26), 20},
        {"one that grows shows the rows above", fit(40), 6}}},
      {"the wheel moves the window; the next fit brings the cursor back",
       {{"the list's end", move(0, 35), 10},
        {"the wheel up", wheel(-6), 4},
        {"a fit, as the next wait makes", fit(26), 10},
        {"the wheel never goes above row 0", wheel(-30), 0}}},
  };
  for (const WindowCase& c : cases) {
    ScreenBuffer buffer;
    EXPECT_EQ(buffer.window_height(), kWindowRows) << c.what;
    // The steps of a case run on the same buffer; a new case starts from a fresh one.
    for (const WindowStep& step : c.steps) {
      step.act(buffer);
      EXPECT_EQ(buffer.window_top(), step.top_after) << c.what << ": " << step.what;
    }
  }
}

TEST(ScreenBuffer, EveryByteIsKeptAsItIs) {
  ScreenBuffer buffer;
  buffer.write("\xB2\x82\r\b\x1b");
  // Five bytes take five cells. A carriage return or Backspace that acted would move the cursor,
  // and later bytes would cover earlier ones.
  EXPECT_EQ(buffer.text(0, 0, 5), "\xB2\x82\r\b\x1b")
      << "only line ends and tabs act; a carriage return or Esc from a file is a glyph";
}

}  // namespace
}  // namespace gemmora::console
