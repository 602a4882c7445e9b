#include "console/screen_buffer.h"

#include <algorithm>

namespace gemmora::console {

namespace {

// A fresh buffer holds as many rows as a console window shows; it grows as the cursor needs.
constexpr int kInitialRows = 30;

constexpr std::array<std::uint8_t, kColumns> blank_row() {
  std::array<std::uint8_t, kColumns> row{};
  row.fill(kBlank);
  return row;
}
}  // namespace

ScreenBuffer::ScreenBuffer() : rows_(kInitialRows, blank_row()) {}

void ScreenBuffer::clear() {
  rows_.assign(kInitialRows, blank_row());
  rows_.shrink_to_fit();
  first_ = 0;
  cursor_ = {};
  ++clears_;
  keep_cursor_in_window();
}

bool ScreenBuffer::move_to(int column, int row) {
  if (column < 0 || column >= kColumns || row < first_ || row > kLastRow) return false;
  ensure_row(row);
  cursor_ = {column, row};
  keep_cursor_in_window();
  return true;
}

void ScreenBuffer::write(std::string_view bytes) {
  for (char c : bytes) write_byte(static_cast<std::uint8_t>(c));
}

void ScreenBuffer::write_byte(std::uint8_t byte) {
  switch (byte) {
    case '\n':
      next_line();
      break;
    case '\t': {
      const int stop = (cursor_.column / kTabWidth + 1) * kTabWidth;
      if (stop >= kColumns) {
        next_line();
      } else {
        cursor_.column = stop;
      }
      break;
    }
    default:
      cell(cursor_.column, cursor_.row) = byte;
      if (++cursor_.column == kColumns) next_line();
  }
  keep_cursor_in_window();
}

void ScreenBuffer::set_cell(Position where, std::uint8_t byte) {
  if (where.column < 0 || where.column >= kColumns || !holds(where.row)) return;
  cell(where.column, where.row) = byte;
}

void ScreenBuffer::fit_window(int rows) {
  window_height_ = std::max(rows, 1);
  keep_cursor_in_window();
}

void ScreenBuffer::scroll_window(int rows) {
  window_.scroll_by(rows, window_height_, held());
}

void ScreenBuffer::keep_cursor_in_window() {
  window_.follow(cursor_.row, window_height_, clears_, held());
}

std::uint8_t ScreenBuffer::at(int column, int row) const {
  if (column < 0 || column >= kColumns || !holds(row)) return kBlank;
  return rows_[static_cast<std::size_t>(row - first_)][static_cast<std::size_t>(column)];
}

std::string ScreenBuffer::text(int column, int row, int length) const {
  std::string out;
  for (int i = 0; i < length; ++i) out += static_cast<char>(at(column + i, row));
  return out;
}

std::string ScreenBuffer::row_text(int row) const {
  std::string out = text(0, row, kColumns);
  out.erase(out.find_last_not_of(static_cast<char>(kBlank)) + 1);
  return out;
}

std::uint8_t& ScreenBuffer::cell(int column, int row) {
  return rows_[static_cast<std::size_t>(row - first_)][static_cast<std::size_t>(column)];
}

void ScreenBuffer::ensure_row(int row) {
  if (row - first_ >= kMaxRows) drop_rows_before(row - (kMaxRows - 1));
  while (end_row() <= row) rows_.push_back(blank_row());
}

// Forgets the rows before `row`, oldest first; a jump far past the end forgets them all.
void ScreenBuffer::drop_rows_before(int row) {
  const auto dropped = static_cast<std::size_t>(std::min(row, end_row()) - first_);
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(dropped));
  first_ = row;
}

// A line end at the last row there is stays on it, at column 0.
void ScreenBuffer::next_line() {
  cursor_.column = 0;
  if (cursor_.row >= kLastRow) return;
  ensure_row(++cursor_.row);
}

}  // namespace gemmora::console
