// The console's screen buffer: a grid of code page 437 bytes and a cursor, independent of any
// terminal. The tests read it; the terminal shows a window of it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "console/conversions.h"
#include "console/shown_bytes.h"
#include "console/viewport.h"

namespace gemmora::console {

inline constexpr int kColumns = 120;
inline constexpr int kMaxRows = 32767;  // rows held at once: the 16-bit row coordinate
inline constexpr int kLastRow = std::numeric_limits<int>::max() - 1;  // the last row there is
inline constexpr int kTabWidth = 8;
inline constexpr std::uint8_t kBlank = ' ';
// The smallest window that shows a whole screen: the layouts reach column 85 and row 25.
inline constexpr int kWindowColumns = 86;
inline constexpr int kWindowRows = 26;

struct Position {
  int column = 0;
  int row = 0;
  bool operator==(const Position&) const = default;
};

class ScreenBuffer {
 public:
  ScreenBuffer();

  // Blanks every cell and puts the cursor at (0, 0).
  void clear();
  // Moves the cursor; a position outside the buffer fails and leaves the cursor where it was.
  // A row past the last one held is made, and the buffer drops its oldest rows to hold at most
  // kMaxRows, as a terminal's scrollback does; a row it dropped is outside it.
  bool move_to(int column, int row);
  // Writes bytes at the cursor: '\n' goes to column 0 of the next row, '\t' to the next multiple
  // of 8 (at least one column), '\a' leaves the cursor and every cell as they were, any other
  // byte lands at the cursor and moves it right. Returns the number of bells, which are not the
  // buffer's to ring: the console rings them.
  int write(std::string_view bytes);
  // The same for one byte.
  void write_byte(std::uint8_t byte);
  // move_to(column, row), then write(text): the bells. A table's rows, millions of values, are
  // written so: a text of shown bytes that stays within the cursor's row, once the window has
  // followed the cursor there, goes straight into the cells.
  int write_at(int column, int row, std::string_view text) {
    if (along_cursor_row(column, row, text.size()) && !text.empty() &&
        detail::copy_shown(cursor_cells_->data() + column, text)) {
      cursor_.column = column + static_cast<int>(text.size());
      return 0;
    }
    return move_and_write(column, row, text);
  }
  // move_to(column, row), then write() of the number as "%d" writes it.
  void write_decimal_at(int column, int row, std::int32_t value) {
    if (along_cursor_row(column, row, kMaxDecimal)) {
      char* const cells = reinterpret_cast<char*>(cursor_cells_->data());
      cursor_.column = static_cast<int>(write_decimal(cells + column, value) - cells);
      return;
    }
    move_and_write_decimal(column, row, value);
  }
  // Puts a byte into one cell of a row held, without moving the cursor (the line editor's erase
  // uses it).
  void set_cell(Position where, std::uint8_t byte);

  std::uint8_t at(int column, int row) const;
  // `length` bytes from (column, row); cells never written read as blanks.
  std::string text(int column, int row, int length) const;
  // A whole row without its trailing blanks.
  std::string row_text(int row) const;

  Position cursor() const { return cursor_; }
  // The rows held: from first_row() up to, not including, end_row(). Rows are numbered as they
  // were written; those before first_row() have been dropped.
  int first_row() const { return first_; }
  int end_row() const { return first_ + held_; }
  // Counts clears.
  std::uint64_t clear_count() const { return clears_; }

  // The window: the rows that a console window of window_height() rows shows, from window_top().
  // It follows the cursor on every move, scrolling just far enough to hold the cursor's row, and
  // goes back to the top on a clear: as a console window scrolls while output moves its cursor,
  // and stays when the cursor moves back up within it. The terminal draws it at each wait.
  int window_top() const { return window_.top(); }
  int window_height() const { return window_height_; }
  // The window is `rows` high (the terminal's height); it moves no further than it must to hold
  // the cursor's row, and shows held rows above rather than rows below the last one.
  void fit_window(int rows);
  // The mouse wheel: the window moves by `rows` (negative is up) over the rows held.
  void scroll_window(int rows);

 private:
  bool holds(int row) const { return row >= first_ && row < end_row(); }
  HeldRows held() const { return {first_, end_row()}; }
  // Whether `size` bytes from (column, row) stay within the cursor's row, where the window has
  // followed it: move_to would only set the column, and a write of that many shown bytes only
  // fill the cells.
  bool along_cursor_row(int column, int row, std::size_t size) const {
    return row == cursor_.row && window_settled_ && column >= 0 && column < kColumns &&
           size < static_cast<std::size_t>(kColumns - column);
  }
  int move_and_write(int column, int row, std::string_view text);
  void move_and_write_decimal(int column, int row, std::int32_t value);
  void keep_cursor_in_window() {
    if (window_settled_) return;
    window_.follow(cursor_.row, window_height_, clears_, held());
    window_settled_ = true;
  }
  // Write without moving the window.
  bool put_within_row(std::string_view bytes);
  void put_byte(std::uint8_t byte);
  int put_bytes(std::string_view bytes);
  void tab();
  void start_blank();
  // The cursor goes to another row: one past the last held is made first.
  void enter_row(int row) {
    if (row >= end_row()) hold_rows_through(row);
    cursor_.row = row;
    cursor_cells_ = &row_cells(row);
    window_settled_ = false;
  }
  void hold_rows_through(int row);
  void add_row();
  void drop_rows_before(int row);
  // A line end at the last row there is stays on it, at column 0.
  void next_line() {
    cursor_.column = 0;
    if (cursor_.row < kLastRow) enter_row(cursor_.row + 1);
  }

  using Row = std::array<std::uint8_t, kColumns>;
  Row& row_cells(int row) { return ring_[slot(row)]; }
  const Row& row_cells(int row) const { return ring_[slot(row)]; }
  std::size_t slot(int row) const {
    return (oldest_ + static_cast<std::size_t>(row - first_)) & (ring_.size() - 1);
  }

  // The rows held, in a ring: first_row()'s in the slot oldest_, each next one in the slot after,
  // round past the last slot. The ring grows as it fills, up to kMaxRows + 1 slots; from then on
  // a new row takes the place of the oldest, which is dropped, and nothing is made or freed: a
  // long list costs its last kMaxRows rows and no more.
  std::vector<Row> ring_;
  std::size_t oldest_ = 0;
  int held_ = 0;
  int first_ = 0;  // the number of the oldest row held; the cursor's row is always held
  Position cursor_{};
  // The cursor's row in the ring, where bytes land; set again whenever the ring changes.
  Row* cursor_cells_ = nullptr;
  std::uint64_t clears_ = 0;
  Viewport window_;
  int window_height_ = kWindowRows;  // until a terminal tells its own
  // Following the cursor again would leave the window where it is: neither the cursor's row, the
  // rows held, the height, a clear nor the wheel has changed anything since the last follow.
  // Moves and writes along one row then cost the window nothing.
  bool window_settled_ = false;
};

}  // namespace gemmora::console
