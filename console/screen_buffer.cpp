#include "console/screen_buffer.h"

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
  cursor_ = {};
  ++clears_;
}

bool ScreenBuffer::move_to(int column, int row) {
  if (column < 0 || column >= kColumns || row < 0 || row >= kMaxRows) return false;
  ensure_row(row);
  cursor_ = {column, row};
  return true;
}

void ScreenBuffer::write(std::string_view bytes) {
  for (char c : bytes) write_byte(static_cast<std::uint8_t>(c));
}

void ScreenBuffer::write_byte(std::uint8_t byte) {
  switch (byte) {
    case '\n':
      next_line();
      return;
    case '\t': {
      const int stop = (cursor_.column / kTabWidth + 1) * kTabWidth;
      if (stop >= kColumns) {
        next_line();
      } else {
        cursor_.column = stop;
      }
      return;
    }
    default:
      rows_[static_cast<std::size_t>(cursor_.row)][static_cast<std::size_t>(cursor_.column)] = byte;
      if (++cursor_.column == kColumns) next_line();
  }
}

void ScreenBuffer::set_cell(Position where, std::uint8_t byte) {
  if (where.column < 0 || where.column >= kColumns || where.row < 0 || where.row >= kMaxRows) {
    return;
  }
  ensure_row(where.row);
  rows_[static_cast<std::size_t>(where.row)][static_cast<std::size_t>(where.column)] = byte;
}

std::uint8_t ScreenBuffer::at(int column, int row) const {
  if (column < 0 || column >= kColumns || row < 0 || row >= rows_in_use()) return kBlank;
  return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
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

void ScreenBuffer::ensure_row(int row) {
  while (static_cast<int>(rows_.size()) <= row) rows_.push_back(blank_row());
}

// At the buffer's last row the content moves up one row, as a console buffer does when it is
// full, so that the cursor always has a row to stand on.
void ScreenBuffer::next_line() {
  cursor_.column = 0;
  if (cursor_.row + 1 < kMaxRows) {
    ensure_row(++cursor_.row);
    return;
  }
  rows_.pop_front();
  rows_.push_back(blank_row());
}

}  // namespace gemmora::console
