/*
 * Scrolls regardless of the cursor, until follow() brings its row back.
 */
#include "console/viewport.h"

namespace gemmora::console {

// With first 0, end 100 and height 25, top stops at 75.
void Viewport::scroll_by(int rows, int height, HeldRows held) {
  height = std::max(height, 1);
  top_ = std::clamp(top_ + rows, held.first, last_top(height, held));
}

}  // namespace gemmora::console
