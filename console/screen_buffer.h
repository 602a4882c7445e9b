// The console's screen buffer: a grid of code page 437 bytes and a cursor, independent of any
// terminal. The tests read it; the terminal shows a window of it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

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

// The values of a table's row, each written after a move to its column
// (ScreenBuffer::write_along_row): a text, a number as "%d" writes it, or line ends.
struct TextAt {
  int column;
  std::string_view text;
};
struct DecimalAt {
  int column;
  std::int32_t value;
};
struct LineEndsAt {
  int column;
  int count;  // that many '\n', as one text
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
  // The values in order, each after a move to its column of `row`: exactly what move_to(column,
  // row) and write() of each value do, to the cells, the cursor and the window; returns the
  // bells. A table's rows, millions of values, are written so: once the first move has brought
  // the cursor and the window to the row, each value of shown bytes that stays within the row
  // goes straight into its cells, and the cursor is set after the last; line ends make the rows
  // they reach at once and the window follows once. Any other value, and every one after it,
  // takes the move and the write.
  template <typename... Values>
  [[gnu::always_inline]] int write_along_row(int row, const Values&... values) {
    AlongRow along(*this, row);
    (along.put(values), ...);
    return along.finish();
  }
  // move_to(column, row), then write(text): the bells.
  int write_at(int column, int row, std::string_view text) {
    return write_along_row(row, TextAt{column, text});
  }
  // move_to(column, row), then write() of the number as "%d" writes it.
  void write_decimal_at(int column, int row, std::int32_t value) {
    write_along_row(row, DecimalAt{column, value});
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
  // A row's values on their way in. Once the first move has brought the cursor and the window to
  // the row, `cells_` is the row's cells and `column_` the cursor's column, which the buffer is
  // told only before a value that takes the move and the write, and at the end.
  class AlongRow {
   public:
    AlongRow(ScreenBuffer& buffer, int row) : buffer_(buffer), row_(row) {}

    [[gnu::always_inline]] void put(const TextAt& value) {
      const std::size_t size = value.text.size();
      if (straight_in(value.column, size) &&
          (size == 0 || detail::copy_shown(cells_ + value.column, value.text))) {
        column_ = value.column + static_cast<int>(size);
        return;
      }
      moved_and_written(value.column, [&] { return buffer_.write(value.text); });
    }
    [[gnu::always_inline]] void put(const DecimalAt& value) {
      if (straight_in(value.column, kMaxDecimal)) {
        char* const bytes = reinterpret_cast<char*>(cells_);
        column_ = static_cast<int>(write_decimal(bytes + value.column, value.value) - bytes);
        return;
      }
      char digits[kMaxDecimal];
      const std::string_view text(digits, write_decimal(digits, value.value));
      moved_and_written(value.column, [&] { return buffer_.write(text); });
    }
    [[gnu::always_inline]] void put(const LineEndsAt& value) {
      if (value.count > 0 && straight_in(value.column, 0)) {
        cells_ = nullptr;  // the cursor leaves the row, its column with it
        buffer_.go_down(value.count);
        return;
      }
      moved_and_written(value.column, [&] {
        return buffer_.write(std::string(static_cast<std::size_t>(std::max(value.count, 0)), '\n'));
      });
    }
    int finish() {
      leave();
      return bells_;
    }

   private:
    // Whether `size` shown bytes from `column` go straight into the row's cells; the first
    // value's move is made here.
    [[gnu::always_inline]] bool straight_in(int column, std::size_t size) {
      if (!moved_) arrive(column);
      return cells_ != nullptr && column >= 0 && column < kColumns &&
             size < static_cast<std::size_t>(kColumns - column);
    }
    // move_to(column, row_), a row held taken here.
    [[gnu::always_inline]] void arrive(int column) {
      moved_ = true;
      if (column >= 0 && column < kColumns && buffer_.holds(row_)) {
        buffer_.enter_row(row_);
        buffer_.cursor_.column = column;
        buffer_.keep_cursor_in_window();
      } else if (!buffer_.move_to(column, row_)) {
        return;
      }
      cells_ = buffer_.cursor_cells_->data();
      column_ = column;
    }
    // The value as a move and a write do it; a move made already is made again, which changes
    // nothing.
    template <typename Write>
    void moved_and_written(int column, Write write) {
      leave();
      buffer_.move_to(column, row_);
      bells_ += write();
    }
    void leave() {
      if (cells_ != nullptr) buffer_.cursor_.column = column_;
      cells_ = nullptr;
    }

    ScreenBuffer& buffer_;
    const int row_;
    std::uint8_t* cells_ = nullptr;
    int column_ = 0;
    int bells_ = 0;
    bool moved_ = false;
  };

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
  // The cursor goes to another row: one past the last held is made first. A settled window stays
  // so on a row held that it shows: a follow there would leave it where it is.
  void enter_row(int row) {
    if (row >= end_row()) {
      hold_rows_through(row);
      window_settled_ = false;
    } else if (row < window_.top() || row - window_.top() >= window_height_) {
      window_settled_ = false;
    }
    cursor_.row = row;
    cursor_cells_ = &row_cells(row);
  }
  // `count` line ends from where the window has followed the cursor, as write() of them does
  // there: the row they reach at once, then the one follow.
  [[gnu::always_inline]] void go_down(int count) {
    cursor_.column = 0;
    enter_row(cursor_.row + std::min(count, kLastRow - cursor_.row));
    keep_cursor_in_window();
  }
  // The commonest, a long list's next row once the ring is full, takes the oldest one's place
  // here; every other case is add_rows_through's.
  void hold_rows_through(int row) {
    if (row != end_row() || held_ != kMaxRows) return add_rows_through(row);
    ++first_;
    oldest_ = (oldest_ + 1) & slot_mask_;
    blank(row_cells(row));
  }
  void add_rows_through(int row);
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
    return (oldest_ + static_cast<std::size_t>(row - first_)) & slot_mask_;
  }
  // A row of blanks: a memset of a known size, which the compiler makes a few stores.
  static void blank(Row& row) { std::memset(row.data(), kBlank, row.size()); }

  // The rows held, in a ring: first_row()'s in the slot oldest_, each next one in the slot after,
  // round past the last slot. The ring grows as it fills, up to kMaxRows + 1 slots; from then on
  // a new row takes the place of the oldest, which is dropped, and nothing is made or freed: a
  // long list costs its last kMaxRows rows and no more. A slot's cells are set only when its row
  // is taken (blanked) or copied in, never before: a large ring's memory is then touched once, by
  // its rows as they come.
  struct FreeRows {
    void operator()(Row* rows) const { std::free(rows); }
  };
  using Rows = std::unique_ptr<Row[], FreeRows>;
  static Rows unset_rows(std::size_t slots);
  Rows ring_;
  std::size_t slot_mask_ = 0;  // the ring's size less one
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
