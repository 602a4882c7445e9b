#include "screens/layout.h"

namespace gemmora {

namespace {

constexpr char kShade = '\xB2';  // code page 437's dark shade

}  // namespace

void draw_label(console::Console& con, const Label& label, int row_offset) {
  con.gotoxy(label.column, row_offset + label.row);
  con.print(label.text);
}

void draw_labels(console::Console& con, std::span<const Label> labels, int row_offset) {
  for (const Label& label : labels) draw_label(con, label, row_offset);
}

std::string shade_bar(std::size_t width) {
  return std::string(width, kShade);
}

std::string titled_bar(std::string_view title, std::size_t width) {
  return shade_bar(width) + std::string(title) + shade_bar(width);
}

int ask(console::Console& con, const Label& question) {
  draw_label(con, question);
  return con.getch();
}

void show_failure(console::Console& con, std::string_view what, const stock::IoStatus& why) {
  con.print("\a" + std::string(what) + ": " + why.describe());
}

}  // namespace gemmora
