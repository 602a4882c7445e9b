#include "console/viewport.h"

#include <algorithm>

namespace gemmora::console {

namespace {

// The lowest top that still fills the window with held rows, or the first row held.
int last_top(int height, HeldRows held) {
  return std::max(held.first, held.end - height);
}

}  // namespace

void Viewport::follow(int cursor_row, int height, std::uint64_t clear_count, HeldRows held) {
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

void Viewport::scroll_by(int rows, int height, HeldRows held) {
  height = std::max(height, 1);
  top_ = std::clamp(top_ + rows, held.first, last_top(height, held));
}

}  // namespace gemmora::console
