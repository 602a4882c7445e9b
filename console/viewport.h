// A screen buffer's window: which of its rows a console window of a given height shows. It
// follows the cursor, goes back to the top after a clear, and the mouse wheel moves it over the
// buffer. The buffer moves it on every cursor move; the terminal draws it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace gemmora::console {

// The rows a buffer holds: from `first` up to, not including, `end`.
struct HeldRows {
  int first = 0;
  int end = 0;
};

class Viewport {
 public:
  // Brings the cursor's row into view, scrolling no further than needed; back to the top when
  // the buffer was cleared since the last call. A window taller than what lies below its top
  // moves up to show the held rows above; it never starts above the first row held.
  void follow(int cursor_row, int height, std::uint64_t clear_count, HeldRows held) {
    height = std::max(height, 1);
    if (clear_count != clears_seen_) {
      clears_seen_ = clear_count;
      top_ = 0;
    }
    // A window that grew shows the rows above it rather than rows that hold nothing.
    top_ = std::clamp(top_, held.first, last_top(height, held));
    if (cursor_row < top_) top_ = cursor_row;
    if (cursor_row >= top_ + height) top_ = cursor_row - height + 1;
  }
  // The mouse wheel: moves the window by `rows` (negative is up) within the held rows.
  void scroll_by(int rows, int height, HeldRows held);
  int top() const { return top_; }

 private:
  // The lowest top that still fills the window with held rows, or the first row held.
  static int last_top(int height, HeldRows held) { return std::max(held.first, held.end - height); }

  int top_ = 0;
  std::uint64_t clears_seen_ = 0;
};

}  // namespace gemmora::console
