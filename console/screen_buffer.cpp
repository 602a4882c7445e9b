#include "console/screen_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace gemmora::console {

namespace {

// A fresh buffer holds as many rows as a console window shows; it grows as the cursor needs.
constexpr int kInitialRows = 30;
// Slots of the ring, powers of two so that a row's slot wraps round with a mask: it doubles up to
// kDoublingSlots (30 KB), then takes all it will ever need at once, so that a long list copies its
// rows only while they are few and never holds two large rings at a time. The slots' memory is
// touched only by the rows put in them.
constexpr std::size_t kInitialSlots = 32;
constexpr std::size_t kDoublingSlots = 256;
constexpr std::size_t kMostSlots = kMaxRows + 1;
constexpr bool power_of_two(std::size_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}
static_assert(power_of_two(kInitialSlots) && power_of_two(kDoublingSlots) &&
              power_of_two(kMostSlots));
static_assert(kInitialSlots >= kInitialRows && kInitialSlots <= kDoublingSlots &&
              kDoublingSlots < kMostSlots);
// The pages the largest ring asks for: the kernel's huge ones, where it makes them on request.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

namespace detail {

// Looked at eight bytes at a time, the last eight overlapping those before them, then copied.
bool copy_long_shown(std::uint8_t* cells, std::string_view text) {
  std::uint64_t found = low_bytes(load<std::uint64_t>(text.data() + text.size() - 8));
  for (std::size_t at = 0; at + 8 < text.size(); at += 8) {
    found |= low_bytes(load<std::uint64_t>(text.data() + at));
  }
  if (found != 0) return false;
  std::memcpy(cells, text.data(), text.size());
  return true;
}

}  // namespace detail

ScreenBuffer::ScreenBuffer() {
  start_blank();
}

void ScreenBuffer::clear() {
  start_blank();
  ++clears_;
  window_settled_ = false;
  keep_cursor_in_window();
}

bool ScreenBuffer::move_to(int column, int row) {
  if (column < 0 || column >= kColumns || row < first_ || row > kLastRow) return false;
  if (row != cursor_.row) enter_row(row);
  cursor_.column = column;
  keep_cursor_in_window();
  return true;
}

// The window follows the cursor after every byte but a bell, each follow putting its top between
// bounds that the cursor's row and the rows held give. Within one write the row only goes down and
// the buffer only grows or drops its oldest rows, so those bounds never move up: following after
// the first byte and again after the last leaves the window exactly where following after each
// byte would. The first byte's follow counts where the wheel had moved the window off the cursor;
// a bell before it moves nothing, so it is not that byte. A settled window is already where a
// follow at the cursor's row leaves it, so then the last follow is all.
int ScreenBuffer::write(std::string_view bytes) {
  if (put_within_row(bytes)) {
    keep_cursor_in_window();  // the cursor's row the same after every byte: one follow for all
    return 0;
  }
  int bells = 0;
  for (; !bytes.empty() && bytes.front() == '\a'; bytes.remove_prefix(1)) ++bells;
  if (bytes.empty()) return bells;
  if (!window_settled_) {
    put_byte(static_cast<std::uint8_t>(bytes.front()));
    keep_cursor_in_window();
    bytes.remove_prefix(1);
    if (bytes.empty()) return bells;
  }
  bells += put_bytes(bytes);
  keep_cursor_in_window();
  return bells;
}

// Most texts: shown bytes that end before the row's last column is passed, looked at, then copied.
// Anything else (a byte that acts, or any other below a line end: the look is quick) leaves the
// cursor and the cells as they were, and the text to put_bytes.
bool ScreenBuffer::put_within_row(std::string_view bytes) {
  if (bytes.empty() || bytes.size() >= static_cast<std::size_t>(kColumns - cursor_.column)) {
    return false;
  }
  if (!detail::copy_shown(cursor_cells_->data() + cursor_.column, bytes)) return false;
  cursor_.column += static_cast<int>(bytes.size());
  return true;
}

void ScreenBuffer::write_byte(std::uint8_t byte) {
  const auto c = static_cast<char>(byte);
  write(std::string_view(&c, 1));
}

void ScreenBuffer::put_byte(std::uint8_t byte) {
  switch (byte) {
    case '\a':
      break;
    case '\n':
      next_line();
      break;
    case '\t':
      tab();
      break;
    default:
      (*cursor_cells_)[static_cast<std::size_t>(cursor_.column)] = byte;
      if (++cursor_.column == kColumns) next_line();
  }
}

// Shown bytes go in as runs, each up to the next byte that acts or the end of the row.
int ScreenBuffer::put_bytes(std::string_view bytes) {
  const auto acts = [](char c) { return c == '\n' || c == '\t' || c == '\a'; };
  int bells = 0;
  while (!bytes.empty()) {
    if (bytes.front() == '\n') {
      next_line();
      bytes.remove_prefix(1);
      continue;
    }
    const auto room = static_cast<std::size_t>(kColumns - cursor_.column);
    const std::string_view row_part = bytes.substr(0, room);
    const auto run = static_cast<std::size_t>(std::find_if(row_part.begin(), row_part.end(), acts) -
                                              row_part.begin());
    if (run == 0) {
      if (bytes.front() == '\a') ++bells;
      put_byte(static_cast<std::uint8_t>(bytes.front()));
      bytes.remove_prefix(1);
      continue;
    }
    std::memcpy(cursor_cells_->data() + cursor_.column, bytes.data(), run);
    cursor_.column += static_cast<int>(run);
    if (cursor_.column == kColumns) next_line();
    bytes.remove_prefix(run);
  }
  return bells;
}

void ScreenBuffer::tab() {
  const int stop = (cursor_.column / kTabWidth + 1) * kTabWidth;
  if (stop >= kColumns) {
    next_line();
  } else {
    cursor_.column = stop;
  }
}

void ScreenBuffer::set_cell(Position where, std::uint8_t byte) {
  if (where.column < 0 || where.column >= kColumns || !holds(where.row)) return;
  row_cells(where.row)[static_cast<std::size_t>(where.column)] = byte;
}

void ScreenBuffer::fit_window(int rows) {
  window_height_ = std::max(rows, 1);
  window_settled_ = false;
  keep_cursor_in_window();
}

void ScreenBuffer::scroll_window(int rows) {
  window_.scroll_by(rows, window_height_, held());
  window_settled_ = false;
}

std::uint8_t ScreenBuffer::at(int column, int row) const {
  if (column < 0 || column >= kColumns || !holds(row)) return kBlank;
  return row_cells(row)[static_cast<std::size_t>(column)];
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

// The rows up to `row`, past the last held, are made, and the oldest rows are dropped to hold at
// most kMaxRows.
void ScreenBuffer::add_rows_through(int row) {
  if (row - first_ >= kMaxRows) drop_rows_before(row - (kMaxRows - 1));
  while (end_row() <= row) add_row();
}

// Room for `slots` rows, their cells unset. The largest ring (3.9 MB), which a long list fills
// row by row, is asked for in huge pages: two page faults then, instead of almost a thousand. A
// kernel that refuses gives small pages, as before.
ScreenBuffer::Rows ScreenBuffer::unset_rows(std::size_t slots) {
  const std::size_t bytes = slots * sizeof(Row);
  if (slots < kMostSlots) {
    Rows rows(static_cast<Row*>(std::malloc(bytes)));
    if (rows == nullptr) throw std::bad_alloc();
    return rows;
  }
  const std::size_t whole_pages = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  Rows rows(static_cast<Row*>(std::aligned_alloc(kHugePage, whole_pages)));
  if (rows == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(rows.get(), whole_pages, MADV_HUGEPAGE);
#endif
  return rows;
}

// A fresh buffer's blank rows from row 0, the cursor at (0, 0).
void ScreenBuffer::start_blank() {
  if (ring_ == nullptr || slot_mask_ + 1 != kInitialSlots) {
    ring_ = unset_rows(kInitialSlots);
    slot_mask_ = kInitialSlots - 1;
  }
  oldest_ = 0;
  held_ = kInitialRows;
  first_ = 0;
  for (int row = 0; row < held_; ++row) blank(row_cells(row));
  cursor_ = {};
  cursor_cells_ = &row_cells(0);
}

// A blank row after the last one held. A full ring grows first, its rows in order from the first
// slot.
void ScreenBuffer::add_row() {
  const std::size_t slots = slot_mask_ + 1;
  if (static_cast<std::size_t>(held_) == slots) {
    const std::size_t grown_slots = slots < kDoublingSlots ? slots * 2 : kMostSlots;
    Rows grown = unset_rows(grown_slots);
    for (int i = 0; i < held_; ++i) grown[static_cast<std::size_t>(i)] = row_cells(first_ + i);
    ring_ = std::move(grown);
    slot_mask_ = grown_slots - 1;
    oldest_ = 0;
  }
  ++held_;
  blank(row_cells(end_row() - 1));
}

// Forgets the rows before `row`; a jump far past the end forgets them all.
void ScreenBuffer::drop_rows_before(int row) {
  const int dropped = std::min(row, end_row()) - first_;
  oldest_ = (oldest_ + static_cast<std::size_t>(dropped)) & slot_mask_;
  held_ -= dropped;
  first_ = row;
}

}  // namespace gemmora::console
