#include "console/viewport.h"

#include <algorithm>

namespace gemmora::console {

void Viewport::follow(int cursor_row, int height, std::uint64_t clear_count, int rows_in_use) {
  height = std::max(height, 1);
  if (clear_count != clears_seen_) {
    clears_seen_ = clear_count;
    top_ = 0;
  }
  // A window that grew shows the rows above it rather than rows that hold nothing.
  top_ = std::min(top_, std::max(0, rows_in_use - height));
  if (cursor_row < top_) top_ = cursor_row;
  if (cursor_row >= top_ + height) top_ = cursor_row - height + 1;
}

void Viewport::scroll_by(int rows, int height, int rows_in_use) {
  height = std::max(height, 1);
  const int last_top = std::max(0, rows_in_use - height);
  top_ = std::clamp(top_ + rows, 0, last_top);
}

}  // namespace gemmora::console
