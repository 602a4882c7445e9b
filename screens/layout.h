// The screens' layout vocabulary: labels placed at (column, row) and drawn as a table, the shade
// bar of the titles, the text that tells why a file operation failed, and the date-and-time
// line under the name the screens know it by.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/screen_buffer.h"
#include "stock/io_status.h"

namespace gemmora {

// A text placed at (column, row) of the screen.
struct Label {
  int column;
  int row;
  std::string_view text;
};

// Writes the label at its place, `row_offset` rows further down.
void draw_label(console::Console& con, const Label& label, int row_offset = 0);
// Writes every label of the table as draw_label does, in table order.
void draw_labels(console::Console& con, std::span<const Label> labels, int row_offset = 0);

// A run of `width` dark-shade blocks.
std::string shade_bar(std::size_t width);
// The title between two shade bars of `width` blocks each.
std::string titled_bar(std::string_view title, std::size_t width);

// Shows the question and returns the key that answers it.
int ask(console::Console& con, const Label& question);

// The screen's columns: every text the program adds to a screen's own (a failure's reason and
// the like) fits them from the column it starts in. Fixed places lie within the rows 0 to
// kScreenRows - 1.
inline constexpr int kScreenColumns = console::kWindowColumns;
inline constexpr int kScreenRows = console::kWindowRows;

// "<what>: <the reason in words>" as the rows it takes from `column`: broken at blanks (a word
// longer than a row where the row ends), at most `rows` of them; when that is too few, the last
// one ends in "...". The reason's control bytes are shown escaped (console::printable).
std::vector<std::string> failure_rows(std::string_view what, const stock::IoStatus& why, int column,
                                      int rows);
// Writes, with the bell, the rows failure_rows gives from the cursor: each in the cursor's
// column, on the cursor's row and the `rows` - 1 below it, which the screen keeps free for it.
void show_failure(console::Console& con, std::string_view what, const stock::IoStatus& why,
                  int rows);

// The date-and-time line at the cursor.
inline int t(console::Console& con) {
  return console::print_date_and_time(con);
}

}  // namespace gemmora
