// A text written in one call leaves the buffer and its window exactly as writing it a byte at a
// time does, when the window follows the cursor after every byte and every move: the same cells,
// cursor, rows held and window top, and the same bells. So does a move and a write in one call
// (write_at, write_decimal_at, a number as std::to_chars writes it), and a table's row of them in
// one call (write_along_row). The byte-at-a-time side keeps
// a window of the test's own, a Viewport that follows the cursor after each byte but a bell, after
// each move that succeeds, each clear and each fit, and that the wheel moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen_buffer.h"
#include "console/viewport.h"

namespace gemmora::console {
namespace {

// Drives two screen buffers through the same steps and compares them. One takes a text or a whole
// row in a single call, while the other takes a move and then one byte after another. A separate
// window follows the second buffer and is the reference for both window tops. Fixed cases and
// random steps go through this class, which checks the results of moves and bells at once. The
// caller then asks agree() about the cursor, the rows and the window, passing the cursor's row
// from before the step.
class Twins {
 public:
  void move(int column, int row) {
    const bool fast_moved = whole_.move_to(column, row);
    const bool moved = bytewise_.move_to(column, row);
    EXPECT_EQ(fast_moved, moved) << "the move to (" << column << ", " << row << ")";
    // A move that fails must not bring a wheel-moved window back to the cursor, so the reference
    // window follows only after a success.
    if (moved) follow();
  }
  void write(std::string_view text) {
    // The single write runs first, but the two buffers share nothing, so the order of the two
    // sides does not matter.
    const int bells = whole_.write(text);
    EXPECT_EQ(bells, write_bytewise(text)) << "the bells of a text of " << text.size() << " bytes";
  }
  void write_at(int column, int row, std::string_view text) {
    const int bells = whole_.write_at(column, row, text);
    // The result of this move is not used: when it fails, the text is still written, at the
    // cursor's old place, and the single call has to do the same.
    move_bytewise(column, row);
    EXPECT_EQ(bells, write_bytewise(text)) << "the bells of a text of " << text.size()
                                           << " bytes at (" << column << ", " << row << ")";
  }
  void write_decimal_at(int column, int row, std::int32_t value) {
    whole_.write_decimal_at(column, row, value);
    move_bytewise(column, row);
    // Eleven characters hold the longest value, "-2147483648". std::to_chars writes no closing
    // zero, so the pointer it returns marks the end of the text.
    char digits[11];
    write_bytewise(std::string_view(digits, std::to_chars(digits, digits + 11, value).ptr));
  }
  // Takes the values in any number and order. The fold runs from left to right, so the second
  // buffer gets them in the order of the arguments, each with its own move to the same row.
  template <typename... Values>
  void write_along_row(int row, const Values&... values) {
    const int bells = whole_.write_along_row(row, values...);
    int rung = 0;
    ((rung += write_value_bytewise(row, values)), ...);
    EXPECT_EQ(bells, rung) << "the bells of a row's values at row " << row;
  }
  void clear() {
    whole_.clear();
    bytewise_.clear();
    // The clear puts the cursor back on row 0, and the reference window must follow it there
    // before the next comparison.
    follow();
  }
  void fit(int rows) {
    whole_.fit_window(rows);
    // The buffer is fitted before follow() runs, because follow() takes the window's height from
    // it.
    bytewise_.fit_window(rows);
    follow();
  }
  void wheel(int rows) {
    whole_.scroll_window(rows);
    bytewise_.scroll_window(rows);
    // The wheel moves the window without regard to the cursor. There is no follow() here, since it
    // would undo the scroll at once.
    window_.scroll_by(rows, bytewise_.window_height(), held());
  }

  // Lets the tests read the cursor and the rows held, to note where a step began and to choose the
  // next random one.
  const ScreenBuffer& whole() const { return whole_; }

  // The cursor, the rows held, the windows, and the rows from `from` up to the cursor's and those
  // in the window are the same on both sides.
  ::testing::AssertionResult agree(int from) const {
    if (whole_.cursor() != bytewise_.cursor()) {
      return ::testing::AssertionFailure()
             << "cursor (" << whole_.cursor().column << ", " << whole_.cursor().row << ") against ("
             << bytewise_.cursor().column << ", " << bytewise_.cursor().row << ")";
    }
    if (whole_.first_row() != bytewise_.first_row() || whole_.end_row() != bytewise_.end_row()) {
      return ::testing::AssertionFailure()
             << "rows held " << whole_.first_row() << ".." << whole_.end_row() << " against "
             << bytewise_.first_row() << ".." << bytewise_.end_row();
    }
    // Both tops are compared with the separate window, so a mistake the two buffers share still
    // shows.
    if (whole_.window_top() != window_.top() || bytewise_.window_top() != window_.top()) {
      return ::testing::AssertionFailure()
             << "window top " << whole_.window_top()
             << " (byte at a time: " << bytewise_.window_top() << ") against " << window_.top();
    }
    const int top = whole_.window_top();
    const auto rows_agree = [this](int first, int end) -> ::testing::AssertionResult {
      // The range is cut to the rows held, so a start row that was dropped during the step does no
      // harm. The end row is not included.
      for (int row = std::max(first, whole_.first_row()); row < std::min(end, whole_.end_row());
           ++row) {
        // Compares the full width of the row, including blanks after its last character; the
        // shorter row text is only for the message.
        if (whole_.text(0, row, kColumns) != bytewise_.text(0, row, kColumns)) {
          return ::testing::AssertionFailure()
                 << "row " << row << ": \"" << whole_.row_text(row) << "\" against \""
                 << bytewise_.row_text(row) << "\"";
        }
      }
      return ::testing::AssertionSuccess();
    };
    // A step can end above the row it began on, so the lower of the two row numbers is the start.
    // From row 60 to a cursor on row 20, only row 20 is compared here.
    if (auto near = rows_agree(std::min(from, whole_.cursor().row), whole_.cursor().row + 1);
        !near) {
      return near;
    }
    // The window can be far from the cursor after the wheel, so the rows it shows are compared as
    // well.
    return rows_agree(top, top + whole_.window_height());
  }
  ::testing::AssertionResult agree_everywhere() const { return agree(whole_.first_row()); }

 private:
  // The end is one past the last row held, as in the buffer itself.
  HeldRows held() const { return {bytewise_.first_row(), bytewise_.end_row()}; }
  void move_bytewise(int column, int row) {
    if (bytewise_.move_to(column, row)) follow();
  }
  // One overload for each kind of value a row can hold; the type of the argument chooses it in the
  // fold above. Each returns the bells it rang.
  int write_value_bytewise(int row, const TextAt& value) {
    move_bytewise(value.column, row);
    return write_bytewise(value.text);
  }
  int write_value_bytewise(int row, const DecimalAt& value) {
    move_bytewise(value.column, row);
    char digits[11];
    return write_bytewise(
        std::string_view(digits, std::to_chars(digits, digits + 11, value.value).ptr));
  }
  int write_value_bytewise(int row, const LineEndsAt& value) {
    move_bytewise(value.column, row);
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge
    // length. The move above is made even when no line end follows.
    return write_bytewise(std::string(static_cast<std::size_t>(std::max(value.count, 0)), '\n'));
  }
  // The bells rung.
  int write_bytewise(std::string_view text) {
    int rung = 0;
    for (const char c : text) {
      // A bell takes no cell and moves nothing, so it skips follow() too. A text of bells alone
      // therefore leaves a window moved by the wheel where it is.
      if (c == '\a') {
        ++rung;
        continue;
      }
      bytewise_.write_byte(static_cast<std::uint8_t>(c));
      // Following after each byte is the rule the single write is held to: "\n\n" from the bottom
      // row scrolls one row twice, and a single write must end at the same top.
      follow();
    }
    return rung;
  }
  void follow() {
    window_.follow(bytewise_.cursor().row, bytewise_.window_height(), bytewise_.clear_count(),
                   held());
  }

  ScreenBuffer whole_;     // every text in one write
  ScreenBuffer bytewise_;  // every text a byte at a time
  Viewport window_;        // bytewise_'s window, as the console window moves
};

// One action on both sides, with words for the failure message. The functions below build steps
// without running them, so each keeps its own copy of its numbers and texts.
struct Step {
  std::string what;
  std::function<void(Twins&)> act;
};

Step move(int column, int row) {
  return {"move to (" + std::to_string(column) + ", " + std::to_string(row) + ")",
          [=](Twins& t) { t.move(column, row); }};
}
Step write(std::string what, std::string text) {
  // The step owns the text, so a string built in place in the table is still there when the step
  // runs. The description is separate because the text may be long or hold control bytes.
  return {"write " + what, [text = std::move(text)](Twins& t) { t.write(text); }};
}
Step write_at(int column, int row, std::string what, std::string text) {
  return {"write " + what + " at (" + std::to_string(column) + ", " + std::to_string(row) + ")",
          [=, text = std::move(text)](Twins& t) { t.write_at(column, row, text); }};
}
// The cases place numbers around the end of the row: INT32_MIN is 11 characters, so at column 109
// it fills columns 109 to 119 exactly, while 12345 at column 119 leaves "2345" for the next row.
Step decimal_at(int column, int row, std::int32_t value) {
  return {"write " + std::to_string(value) + " at (" + std::to_string(column) + ", " +
              std::to_string(row) + ")",
          [=](Twins& t) { t.write_decimal_at(column, row, value); }};
}
Step clear() {
  return {"clear", [](Twins& t) { t.clear(); }};
}
Step fit(int rows) {
  return {"fit " + std::to_string(rows) + " rows", [=](Twins& t) { t.fit(rows); }};
}
Step wheel(int rows) {
  return {"wheel " + std::to_string(rows), [=](Twins& t) { t.wheel(rows); }};
}

// The item list's rows as the screen writes them, each value after a move, from `first` on.
Step list_rows(int first, int count) {
  return {"the list's rows", [=](Twins& t) {
            const int columns[] = {3, 16, 24, 39, 51, 62, 76};
            for (int row = first; row < first + count; ++row) {
              for (const int column : columns) {
                t.move(column, row);
                // The product changes with row and column, so a value that lands in the wrong
                // place differs from the one expected there.
                t.write("Item" + std::to_string(row * column));
              }
              t.move(81, row);
              // The two line ends leave the cursor two rows down, and the next row's first move
              // goes back up one. The window has followed to the lower row by then and stays
              // there.
              t.write("\n");
              t.write("\n");
            }
          }};
}

// The same rows as the screen writes them now: each value and its move in one call, the figures
// as numbers, the line ends at column 81 in one text.
Step list_rows_at(int first, int count) {
  return {"the list's rows, a value a call", [=](Twins& t) {
            for (int row = first; row < first + count; ++row) {
              t.write_at(3, row, "Rings");
              t.write_decimal_at(16, row, row);
              t.write_at(24, row, "Item" + std::to_string(row));
              t.write_at(39, row, "Gold");
              t.write_decimal_at(51, row, -row);
              t.write_decimal_at(62, row, row % 200);
              // This number is 11 characters long and covers columns 76 to 86, so the move to
              // column 81 for the line ends goes back into the middle of it.
              t.write_decimal_at(76, row, INT32_MIN + row);
              t.write_at(81, row, "\n\n");
            }
          }};
}

// The same rows as the screen writes them now: a row's values and their moves in one call.
Step list_rows_along(int first, int count) {
  return {"the list's rows, a row a call", [=](Twins& t) {
            for (int row = first; row < first + count; ++row) {
              const std::string name = "Item" + std::to_string(row);
              // The same values in the same columns as list_rows_at, but the two line ends are
              // given as a count instead of a text.
              t.write_along_row(row, TextAt{3, "Rings"}, DecimalAt{16, row}, TextAt{24, name},
                                TextAt{39, "Gold"}, DecimalAt{51, -row}, DecimalAt{62, row % 200},
                                DecimalAt{76, INT32_MIN + row}, LineEndsAt{81, 2});
            }
          }};
}

// A row of the list's shape, its columns, texts, numbers and line ends given.
struct ListShapedRow {
  // Columns 0, 2 and 3 belong to the three texts, 1, 4, 5 and 6 to the four numbers, and 7 to the
  // line ends.
  std::array<int, 8> columns{3, 16, 24, 39, 51, 62, 76, 81};
  std::array<std::string, 3> texts{"Rings", "Item7", "Gold"};
  std::array<std::int32_t, 4> numbers{7, 1, 2, 3};
  // May be zero or negative; a count of -3 writes no line end, just as 0 does.
  int line_ends = 2;
};
Step along(int row, std::string what, ListShapedRow values) {
  return {"write " + what + " along row " + std::to_string(row), [=](Twins& t) {
            // These names refer to the copy held by the step, so the texts stay alive while the
            // row is written.
            const auto& [c, texts, n, line_ends] = values;
            t.write_along_row(row, TextAt{c[0], texts[0]}, DecimalAt{c[1], n[0]},
                              TextAt{c[2], texts[1]}, TextAt{c[3], texts[2]}, DecimalAt{c[4], n[1]},
                              DecimalAt{c[5], n[2]}, DecimalAt{c[6], n[3]},
                              LineEndsAt{c[7], line_ends});
          }};
}
// Line ends first, then values on the row they reach.
Step line_ends_then_values(int row, int line_ends) {
  return {"line ends, then values, along row " + std::to_string(row), [=](Twins& t) {
            // Each value moves to the given row first, whatever the line ends did. With row 30 and
            // one line end, the cursor goes to row 31, and then "after" is written at column 5 of
            // row 30. The second line end goes down again, and "below" comes back to column 40 of
            // row 30.
            t.write_along_row(row, LineEndsAt{10, line_ends}, TextAt{5, "after"}, DecimalAt{20, 42},
                              LineEndsAt{30, 1}, TextAt{40, "below"});
          }};
}

// The wheel moved the window off the cursor: rows 150 to 175 shown, the cursor on row 100.
std::vector<Step> wheel_below_the_cursor(std::vector<Step> then) {
  // The move to row 200 puts the top at 175, the move up to row 100 brings it to 100, and the
  // wheel adds 50.
  std::vector<Step> steps{move(0, 200), move(5, 100), wheel(50)};
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

struct Case {
  const char* what;
  std::vector<Step> steps;
};

// A failed ASSERT leaves this function but not the test that called it, so the cases after a
// failing one still run.
void run(const Case& c, Twins& twins) {
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    // Taken before the step, since the step may move the cursor away from the rows it writes.
    const int from = twins.whole().cursor().row;
    c.steps[i].act(twins);
    ASSERT_TRUE(twins.agree(from)) << c.what << ", step " << i + 1 << ": " << c.steps[i].what;
  }
  // Finds a change to a row that was neither near the cursor nor in the window when the steps were
  // compared.
  EXPECT_TRUE(twins.agree_everywhere()) << c.what << ", at the end";
}

TEST(ScreenBufferWrites, ATextInOneWriteLandsAndMovesTheWindowAsOneByteAtATime) {
  const std::string row_long(kColumns, 'r');
  // In the wrapping case, 250 bytes from column 100 of row 24 fill 20 cells there, 120 on row 25
  // and 110 on row 26, so the window's top must be 1. In the case of rows dropped within one
  // write, ten line ends from row kMaxRows - 3 reach kMaxRows + 7; the 301 bytes after them end at
  // column 61 of row kMaxRows + 9, and the first row held is 10.
  const Case cases[] = {
      {"plain text within a row", {move(10, 5), write("a word", "Gold")}},
      {"tabs and line ends in one text",
       {move(0, 20), write("tabs and line ends", "a\tb\n\tc\n\n\td")}},
      {"tabs at the row's end go on to the next row",
       {move(110, 25), write("three tabs", "x\t\t\t"), move(119, 27), write("a tab", "\t")}},
      {"a text that wraps past the last column, twice",
       {move(100, 24), write("250 bytes", std::string(250, 'w'))}},
      {"a text that ends at the last column",
       {move(115, 25), write("five bytes", "abcde"), write("more", "f")}},
      {"a text of a whole row from column 0", {move(0, 30), write("120 bytes", row_long)}},
      {"line ends past the window's bottom in one text",
       {move(0, 20), write("40 line ends", std::string(40, '\n') + "end")}},
      {"after the wheel moved the window below the cursor",
       wheel_below_the_cursor({write("line ends", "\nab\n")})},
      {"after the wheel moved the window above the cursor",
       {move(0, 200), wheel(-100), write("text and line ends", "abc\n\n")}},
      {"bells before the first byte after the wheel",
       wheel_below_the_cursor({write("bells, then line ends", "\a\a\nab\n")})},
      {"bells alone after the wheel leave the window",
       wheel_below_the_cursor({write("bells", "\a\a")})},
      {"nothing written after the wheel leaves the window",
       wheel_below_the_cursor({write("nothing", "")})},
      {"a move along the cursor's row after the wheel brings the window back",
       wheel_below_the_cursor({move(20, 100), write("a word", "x")})},
      {"a failed move after the wheel leaves the window",
       wheel_below_the_cursor({move(-1, 0), move(kColumns, 100), write("a line end", "\n")})},
      {"bells amid the text", {move(3, 40), write("bells and text", "ab\acd\a\n\aef\a")}},
      {"control bytes other than tab and line end are glyphs",
       {move(0, 3), write("a carriage return, NUL and Esc", std::string("a\rb\0c\x1b\x7f", 7))}},
      {"a window taller than the rows held",
       {fit(40), move(0, 0), write("60 line ends", std::string(60, '\n')), fit(100),
        write("text", "x\ny")}},
      {"a clear between writes",
       {move(0, 100), write("a line end", "x\n"), clear(), write("rows", "top\n\n\tnext")}},
      {"fits between writes",
       {move(0, 50), write("a line end", "a\n"), fit(10), write("two line ends", "b\n\n"), fit(40),
        write("a word", "c"), fit(1), write("line ends", "\n\nd")}},
      {"rows dropped within one write",
       {move(0, kMaxRows - 3), write("line ends and two rows' text",
                                     std::string(10, '\n') + "x" + std::string(300, 'y'))}},
      {"a long text past the rows held",
       {move(0, kMaxRows + 100), write("three rows and more", std::string(kColumns * 3 + 7, 'z'))}},
      {"a jump far past the end, then a write",
       {move(7, 5000000), write("text, a line end, tabs", "far\n\tnext\t\t")}},
      {"the last row there is: a wrap and a line end stay on it",
       {move(110, kLastRow), write("past the last column", "abcdefghijklmn\nrest\t\tx"),
        write("a row's width", row_long + "tail")}},
      {"the list's rows in a window of 26, then the return prompt",
       {fit(26), list_rows(4, 60), move(15, 20), write("the prompt", "Press ENTER to return")}},
      {"the list's rows past the rows held",
       {move(0, kMaxRows - 40), list_rows(kMaxRows - 40, 80), wheel(-30),
        list_rows(kMaxRows + 40, 3)}},
      {"the list's rows a value a call, in a window of 26, then the prompt",
       {fit(26), list_rows_at(4, 60), write_at(15, 20, "the prompt", "Press ENTER to return")}},
      {"the list's rows a value a call past the rows held, the wheel between",
       {move(0, kMaxRows - 40), list_rows_at(kMaxRows - 40, 80), wheel(-30),
        list_rows_at(kMaxRows + 40, 3), fit(3), list_rows_at(kMaxRows + 43, 3)}},
      {"a value a call on the cursor's row after the wheel moved the window off it",
       wheel_below_the_cursor({write_at(30, 100, "a word", "Gold"), decimal_at(40, 100, 7),
                               write_at(50, 100, "a line end", "\n")})},
      {"a value a call on another row, above and below",
       {move(0, 60), write_at(10, 20, "a word", "up"), decimal_at(5, 90, -12),
        write_at(0, 91, "text", "down")}},
      {"a value a call that acts, or reaches the row's end",
       {move(0, 10), write_at(3, 10, "a tab", "a\tb"), write_at(20, 10, "a bell", "x\ay"),
        write_at(30, 10, "a line end", "ab\ncd"),
        write_at(100, 11, "20 bytes", std::string(20, 'e')),
        write_at(110, 11, "past the row's end", "0123456789abc"),
        write_at(5, 12, "control bytes", std::string("\x01\x0b\r\x1b", 4)),
        write_at(50, 12, "nothing", ""), write_at(0, 12, "a row's width", row_long)}},
      {"a value a call longer than a short text, and of every short length",
       {move(0, 30), write_at(2, 30, "33 bytes", std::string(33, 'L')),
        write_at(0, 31, "70 bytes", std::string(70, 'M')), write_at(0, 32, "9 bytes", "123456789"),
        write_at(20, 32, "3 bytes", "abc"), write_at(30, 32, "a byte", "z"),
        write_at(40, 32, "5 bytes", "vwxyz"), write_at(50, 32, "17 bytes", std::string(17, 'q')),
        write_at(0, 33, "40 bytes, a tab last", std::string(39, 'N') + "\t"),
        write_at(0, 34, "30 bytes, a tab in the 19th",
                 std::string(18, 'P') + "\t" + std::string(11, 'p'))}},
      {"the list's rows a row a call, in a window of 26, then the prompt",
       {fit(26), list_rows_along(4, 60), write_at(15, 20, "the prompt", "Press ENTER to return")}},
      {"the list's rows a row a call past the rows held, the wheel and fits between",
       {move(0, kMaxRows - 40), list_rows_along(kMaxRows - 40, 80), wheel(-30),
        list_rows_along(kMaxRows + 40, 3), fit(3), list_rows_along(kMaxRows + 43, 3), fit(1),
        list_rows_along(kMaxRows + 46, 3)}},
      {"a row a call on the cursor's row after the wheel moved the window off it",
       wheel_below_the_cursor({along(100, "a list's row", {})})},
      {"a row a call above the window, and below it",
       {fit(26), move(0, 200), along(150, "a list's row", {}), along(260, "a list's row", {})}},
      {"a row a call whose values act, in every place",
       {move(0, 10), along(10, "a tab first", {.texts = {"a\tb", "Item", "Gold"}}),
        along(11, "a bell amid", {.texts = {"Rings", "It\aem", "Gold"}}),
        along(12, "a line end last", {.texts = {"Rings", "Item", "Go\nld"}}),
        along(13, "control bytes", {.texts = {"\x01", "\x0b\r", "\x1b"}}),
        along(14, "texts of nothing", {.texts = {"", "", ""}}),
        along(15, "no line ends", {.line_ends = 0}),
        along(16, "a negative count of line ends", {.line_ends = -3}),
        along(17, "many line ends", {.line_ends = 40})}},
      {"a row a call whose values reach the row's end or lie outside it",
       {move(0, 20),
        along(20, "values at the row's end",
              {.columns = {100, 108, 109, 110, 112, 115, 119, 119},
               .texts = {std::string(20, 'e'), "0123456789abc", "z"},
               .numbers = {INT32_MIN, INT32_MIN, -1234567, 12345}}),
        along(21, "columns outside the row",
              {.columns = {-1, kColumns, 5, -7, kColumns + 3, 10, 200, -1}}),
        along(22, "a first column outside the row", {.columns = {-1, 16, 24, 39, 51, 62, 76, 81}}),
        along(23, "texts longer than a short one",
              {.texts = {std::string(33, 'L'), std::string(70, 'M'), std::string(17, 'q')}})}},
      {"a row a call where no move can go, and at rows dropped and far past the end",
       {move(0, kMaxRows + 10), along(-1, "a row above the buffer", {}),
        along(5, "a row dropped", {}), along(4000000, "a row far past the end", {}),
        along(kLastRow, "the last row", {}), along(kLastRow - 1, "the row before it", {})}},
      {"line ends first, then values",
       {move(0, 30), line_ends_then_values(30, 1), line_ends_then_values(30, 0),
        line_ends_then_values(kMaxRows + 5, 3), move(0, kLastRow - 1),
        line_ends_then_values(kLastRow - 1, 5)}},
      {"numbers at the row's end and of every length",
       {move(0, 40), decimal_at(108, 40, INT32_MIN), decimal_at(109, 41, INT32_MIN),
        decimal_at(119, 42, 12345), decimal_at(112, 43, -1234567), decimal_at(110, 44, 5),
        decimal_at(0, 45, 0), decimal_at(10, 45, INT32_MAX), decimal_at(30, 45, -1),
        decimal_at(40, 45, 1000000000), decimal_at(60, 45, 99999999)}},
      {"a value a call where no move can go",
       {move(5, 50), write_at(-1, 50, "a word", "left"), decimal_at(kColumns, 50, 3),
        write_at(0, -1, "a word", "above"), decimal_at(0, kLastRow + 1, 9)}},
      {"a value a call at rows dropped and far past the end",
       {move(0, kMaxRows + 10), write_at(0, 5, "a word", "gone"), decimal_at(3, 4000000, 42),
        write_at(0, kLastRow, "the last row", std::string(130, 'w'))}},
  };
  for (const Case& c : cases) {
    // A new pair for each case, so rows dropped or a window fitted in one case do not carry over.
    Twins twins;
    run(c, twins);
  }
}

// Random steps of every kind, near the cursor, near the last rows held and far away.
class RandomSteps {
 public:
  // The seed repeats a run only within one build: the order in which arguments call pick() and the
  // numbers a standard distribution gives may differ between compilers and libraries.
  explicit RandomSteps(unsigned seed) : random_(seed) {}
  friend class RandomRows;  // its texts

  // Chooses one of 24 equally likely numbers. Fourteen of them, 7 to 19 and 23, reach the default
  // and write a text, so most moves, fits and scrolls are soon followed by output. The buffer is
  // used only to aim the step.
  Step next(const ScreenBuffer& b) {
    switch (pick(0, 23)) {
      case 20:
      case 21:
        // Columns go one past each end of the row, and rows near the top can be negative, so some
        // of these moves fail and the text goes to the old cursor.
        return write_at(pick(-1, kColumns), b.cursor().row + pick(-2, 1), "a random text", text());
      case 22:
        return decimal_at(pick(-1, kColumns), b.cursor().row + pick(-2, 1), number());
      case 0:
        return wheel(pick(-60, 60));
      case 1:
        return fit(pick(1, 60));
      case 2:
        // One time in ten this clears the buffer; otherwise it moves to the top row shown, which
        // may be far from the cursor after the wheel.
        return pick(0, 9) == 0 ? clear() : move(pick(0, kColumns - 1), b.window_top());
      case 3:
        // Reaches two rows before the first one held, where the move must fail, and a little past
        // the end, where new rows are needed.
        return move(pick(-2, kColumns + 1), pick(b.first_row() - 2, b.end_row() + 2));
      case 4:
      case 5:
      case 6:
        // Up to 40 rows back but only 3 forward, so the cursor often goes above a window of 26
        // rows.
        return move(pick(0, kColumns - 1), b.cursor().row + pick(-40, 3));
      default:
        return write("a random text", text());
    }
  }

 private:
  int pick(int lowest, int highest) {
    // Both ends are included, and the lowest must not be above the highest.
    return std::uniform_int_distribution<int>(lowest, highest)(random_);
  }
  std::int32_t number() {
    // Without the shift nearly all numbers would have nine or ten digits. Shifting right by 0 to
    // 31 bits gives every length; a shift of 31 leaves 0 or -1.
    return std::uniform_int_distribution<std::int32_t>(INT32_MIN, INT32_MAX)(random_) >>
           pick(0, 31);
  }
  std::string text() {
    std::string out;
    // Joins up to six pieces, and none at all gives an empty text. Half of the pieces are runs of
    // bytes; the rest are a line end, a tab or a bell.
    for (int piece = pick(0, 6); piece > 0; --piece) {
      switch (pick(0, 5)) {
        case 0:
          out += '\n';
          break;
        case 1:
          out += '\t';
          break;
        case 2:
          out += '\a';
          break;
        default:
          // One run in four may have up to 130 bytes, more than the 120 of a row, so some texts
          // wrap. The bytes take any value, so a run can hold line ends, tabs and bells of its
          // own.
          for (int n = pick(0, 3) == 0 ? pick(0, 130) : pick(0, 12); n > 0; --n) {
            out += static_cast<char>(pick(0, 255));
          }
      }
    }
    return out;
  }

  std::mt19937 random_;
};

// Random rows of the list's shape: columns mostly in order, now and then outside the row, texts
// of every kind, any numbers, and a few line ends or none.
class RandomRows {
 public:
  // Both generators start from the same seed but advance separately, so drawing a text does not
  // change the columns and numbers that follow.
  explicit RandomRows(unsigned seed) : random_(seed), texts_(seed) {}

  Step next(const ScreenBuffer& b) {
    ListShapedRow values;
    for (int& column : values.columns) {
      // One column in eight is drawn anew, from two before the row to one past its last column
      // plus one. The others move by at most 3, which can still swap neighbours: 76 may become 79
      // while 81 becomes 78.
      column = pick(0, 7) == 0 ? pick(-2, kColumns + 1) : column + pick(-3, 3);
    }
    for (std::string& text : values.texts) {
      // Two texts in three keep their default, so ordinary rows stay common among the odd ones.
      if (pick(0, 2) == 0) text = texts_.text();
    }
    for (std::int32_t& number : values.numbers) {
      number =
          std::uniform_int_distribution<std::int32_t>(INT32_MIN, INT32_MAX)(random_) >> pick(0, 31);
    }
    // -1 and 0 both mean no line end.
    values.line_ends = pick(-1, 4);
    // Up to three rows above the cursor or one below it. With the cursor on row 0 the row may be
    // negative, and then no move of that row can succeed.
    return along(b.cursor().row + pick(-3, 1), "a random row", values);
  }

 private:
  int pick(int lowest, int highest) {
    return std::uniform_int_distribution<int>(lowest, highest)(random_);
  }

  std::mt19937 random_;
  RandomSteps texts_;
};

// Where the random runs begin: at the top, and where the rows held run out on the way.
struct Start {
  const char* what;
  int row;
};
// Starting 60 rows before the buffer is full lets a run go on past that point, so that rows are
// dropped while steps of other kinds continue.
constexpr Start kStarts[] = {{"the top", 0}, {"the rows held running out", kMaxRows - 60}};

TEST(ScreenBufferWrites, RandomTextsAndMovesLeaveBothSidesAlike) {
  for (const Start& start : kStarts) {
    // Twelve seeds of 400 steps from each start, each seed with a fresh pair.
    for (unsigned seed = 1; seed <= 12; ++seed) {
      Twins twins;
      twins.move(0, start.row);
      RandomSteps steps(seed);
      for (int i = 0; i < 400; ++i) {
        const int from = twins.whole().cursor().row;
        // The step is chosen from the buffer's state at that moment, so it must be built after the
        // step before it has run.
        const Step step = steps.next(twins.whole());
        step.act(twins);
        // Ends the test at the first difference, since later steps would only repeat it. The
        // message gives the start, seed and step number.
        ASSERT_TRUE(twins.agree(from)) << "from " << start.what << ", seed " << seed << ", step "
                                       << i + 1 << ": " << step.what;
      }
      // The steps were compared only near the cursor and in the window; this covers the remaining
      // rows held.
      EXPECT_TRUE(twins.agree_everywhere()) << "from " << start.what << ", seed " << seed;
    }
  }
}

TEST(ScreenBufferWrites, RandomRowsAmidRandomStepsLeaveBothSidesAlike) {
  for (const Start& start : kStarts) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
      Twins twins;
      twins.move(0, start.row);
      RandomSteps steps(seed);
      // Seeds 101 to 112 keep the rows from drawing on the same random sequence as the steps,
      // which use 1 to 12.
      RandomRows rows(seed + 100);
      for (int i = 0; i < 400; ++i) {
        const int from = twins.whole().cursor().row;
        // Even turns write a row and odd turns take any other step, 200 of each. Only the
        // generator whose turn it is advances.
        const Step step = i % 2 == 0 ? rows.next(twins.whole()) : steps.next(twins.whole());
        step.act(twins);
        ASSERT_TRUE(twins.agree(from)) << "from " << start.what << ", seed " << seed << ", step "
                                       << i + 1 << ": " << step.what;
      }
      EXPECT_TRUE(twins.agree_everywhere()) << "from " << start.what << ", seed " << seed;
    }
  }
}

}  // namespace
}  // namespace gemmora::console
