// The screens' layout vocabulary: labels placed at (column, row) and drawn as a table, the shade
// bar of the titles, the text that tells why a file operation failed, and the date-and-time
// line under the name the screens know it by.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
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

// Writes, with the bell, "<what>: <the reason in words>" at the cursor.
void show_failure(console::Console& con, std::string_view what, const stock::IoStatus& why);

// The date-and-time line at the cursor.
inline int t(console::Console& con) {
  return console::print_date_and_time(con);
}

}  // namespace gemmora
