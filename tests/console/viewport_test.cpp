// The window over the screen buffer: it follows the cursor, goes back to the top after a clear,
// and the mouse wheel moves it within the rows in use.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/viewport.h"

namespace gemmora::console {
namespace {

struct Step {
  enum class Kind { follow, wheel } kind;
  int row_or_rows;       // follow: the cursor's row; wheel: rows to move
  int height;            //
  int clears_or_in_use;  // follow: the clear count; wheel: rows in use
  int top_after;
  int follow_rows_in_use = 1000;  // follow: the buffer's used rows
};

constexpr Step follow(int cursor_row, int height, int clears, int top_after,
                      int rows_in_use = 1000) {
  return {Step::Kind::follow, cursor_row, height, clears, top_after, rows_in_use};
}
constexpr Step wheel(int rows, int height, int rows_in_use, int top_after) {
  return {Step::Kind::wheel, rows, height, rows_in_use, top_after};
}

struct ViewportCase {
  const char* what;
  std::vector<Step> steps;
};

TEST(Viewport, FollowsTheCursorGoesBackToTheTopAfterAClearAndScrollsByTheWheel) {
  constexpr int kHeight = 24;
  const ViewportCase cases[] = {
      {"a row in view moves nothing", {follow(23, kHeight, 0, 0)}},
      {"a row below scrolls just far enough",
       {follow(24, kHeight, 0, 1), follow(30, kHeight, 0, 7)}},
      {"a row above scrolls up just far enough",
       {follow(40, kHeight, 0, 17), follow(10, kHeight, 0, 10), follow(33, kHeight, 0, 10)}},
      {"after a clear the window is back at the top",
       {follow(70, kHeight, 0, 47), follow(3, kHeight, 1, 0)}},
      {"after a clear it starts from the top, not from where it stood",
       {follow(70, kHeight, 0, 47), follow(50, kHeight, 1, 27)}},
      {"the same clear count is no new clear",
       {follow(3, kHeight, 1, 0), follow(70, kHeight, 1, 47), follow(60, kHeight, 1, 47)}},
      {"a height below 1 counts as 1",
       {follow(5, 0, 0, 5), follow(9, -3, 0, 9), follow(4, 0, 0, 4)}},
      {"the wheel moves the window down and up",
       {wheel(3, kHeight, 100, 3), wheel(3, kHeight, 100, 6), wheel(-3, kHeight, 100, 3)}},
      {"the wheel stops at the top", {wheel(-3, kHeight, 100, 0)}},
      {"the wheel stops where the last used row is at the bottom",
       {wheel(60, kHeight, 100, 60), wheel(60, kHeight, 100, 76)}},
      {"a buffer shorter than the window does not scroll", {wheel(3, kHeight, 10, 0)}},
      {"the wheel with a height below 1", {wheel(50, 0, 10, 9)}},
      {"a window that grows shows the used rows above it",
       {follow(20, 12, 0, 9, 30), follow(20, 40, 0, 0, 30), follow(20, 16, 0, 5, 30)}},
      {"a window that grows over a long buffer keeps its top",
       {follow(90, kHeight, 0, 67, 100), follow(90, 30, 0, 67, 100)}},
      {"after the wheel, the next show brings the cursor back",
       {follow(30, kHeight, 0, 7), wheel(50, kHeight, 100, 57), follow(30, kHeight, 0, 30)}},
  };
  for (const ViewportCase& c : cases) {
    Viewport viewport;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.kind == Step::Kind::follow) {
        viewport.follow(s.row_or_rows, s.height, static_cast<std::uint64_t>(s.clears_or_in_use),
                        s.follow_rows_in_use);
      } else {
        viewport.scroll_by(s.row_or_rows, s.height, s.clears_or_in_use);
      }
      EXPECT_EQ(viewport.top(), s.top_after) << c.what << ", step " << i + 1;
    }
  }
}

}  // namespace
}  // namespace gemmora::console
