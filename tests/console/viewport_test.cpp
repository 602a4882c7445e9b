// The window over the screen buffer: it follows the cursor, goes back to the top after a clear,
// and the mouse wheel moves it within the rows the buffer holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/viewport.h"

namespace gemmora::console {
namespace {

// One call on a Viewport and the top expected once it returns. The steps of a case share one
// viewport, so top_after depends on the steps before it as well as on this one.
struct Step {
  enum class Kind { follow, wheel } kind;
  int row_or_rows;  // follow: the cursor's row; wheel: rows to move
  int height;
  int clears;  // follow only
  // The first row held and the row after the last: {0, 100} holds rows 0 to 99, so a window 24
  // high goes down to top 76 at most.
  HeldRows held;
  int top_after;
};

// The default's 1000 rows reach well past row 70, the furthest row followed without a held of its
// own, so the buffer's end does not limit those steps.
constexpr Step follow(int cursor_row, int height, int clears, int top_after,
                      HeldRows held = {0, 1000}) {
  return {Step::Kind::follow, cursor_row, height, clears, held, top_after};
}
// The clear count is filled with 0 and not read, as scroll_by takes none. The order differs from
// follow: here held comes before top_after.
constexpr Step wheel(int rows, int height, HeldRows held, int top_after) {
  return {Step::Kind::wheel, rows, height, 0, held, top_after};
}
// A buffer that dropped its oldest rows: it holds the last 32,767 of 40,005.
constexpr HeldRows kScrolledBack{7238, 40005};

struct ViewportCase {
  const char* what;
  std::vector<Step> steps;
};

TEST(Viewport, FollowsTheCursorGoesBackToTheTopAfterAClearAndScrollsByTheWheel) {
  constexpr int kHeight = 24;
  // A followed row below the window lands on its bottom line, so top is row - height + 1: row 30
  // at height 24 gives 7. A row above becomes the top itself. The wheel adds its rows and is then
  // kept between the oldest row held and end - height: 60 + 60 stops at 100 - 24 = 76, and 7281 -
  // 100 stops at 7238.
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
       {wheel(3, kHeight, {0, 100}, 3), wheel(3, kHeight, {0, 100}, 6),
        wheel(-3, kHeight, {0, 100}, 3)}},
      {"the wheel stops at the top", {wheel(-3, kHeight, {0, 100}, 0)}},
      {"the wheel stops where the last used row is at the bottom",
       {wheel(60, kHeight, {0, 100}, 60), wheel(60, kHeight, {0, 100}, 76)}},
      {"a buffer shorter than the window does not scroll", {wheel(3, kHeight, {0, 10}, 0)}},
      {"the wheel with a height below 1", {wheel(50, 0, {0, 10}, 9)}},
      {"a window that grows shows the used rows above it",
       {follow(20, 12, 0, 9, {0, 30}), follow(20, 40, 0, 0, {0, 30}),
        follow(20, 16, 0, 5, {0, 30})}},
      {"a window that grows over a long buffer keeps its top",
       {follow(90, kHeight, 0, 67, {0, 100}), follow(90, 30, 0, 67, {0, 100})}},
      {"after the wheel, the next show brings the cursor back",
       {follow(30, kHeight, 0, 7), wheel(50, kHeight, {0, 100}, 57), follow(30, kHeight, 0, 30)}},
      {"past the rows dropped, the window follows the cursor down to the last row",
       {follow(40004, kHeight, 0, 39981, kScrolledBack)}},
      {"the wheel goes up to the oldest row still held and no further",
       {follow(40004, kHeight, 0, 39981, kScrolledBack),
        wheel(-32700, kHeight, kScrolledBack, 7281), wheel(-100, kHeight, kScrolledBack, 7238),
        wheel(3, kHeight, kScrolledBack, 7241)}},
      {"the wheel goes down to the last row held",
       {follow(7300, kHeight, 0, 7277, kScrolledBack),
        wheel(40000, kHeight, kScrolledBack, 39981)}},
      {"a window that stood on rows since dropped moves to the oldest row held",
       {follow(10, kHeight, 0, 0), follow(7240, kHeight, 0, 7238, kScrolledBack)}},
  };
  for (const ViewportCase& c : cases) {
    // Each case needs its own viewport, with its top still at 0, or the top left by the case
    // before would shift its first steps.
    Viewport viewport;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.kind == Step::Kind::follow) {
        // The clears value is a running count, not a flag. With 1 given three times in a row, row
        // 60 leaves the top at 47; a new clear there would give 60 - 23 = 37.
        viewport.follow(s.row_or_rows, s.height, static_cast<std::uint64_t>(s.clears), s.held);
      } else {
        viewport.scroll_by(s.row_or_rows, s.height, s.held);
      }
      // EXPECT lets the later steps run on, so failures after the first wrong top may only be its
      // consequence.
      EXPECT_EQ(viewport.top(), s.top_after) << c.what << ", step " << i + 1;
    }
  }
}

}  // namespace
}  // namespace gemmora::console
