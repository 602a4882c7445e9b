#include "screens/layout.h"

#include <algorithm>

#include "console/cp437.h"

namespace gemmora {

namespace {

constexpr char kShade = '\xB2';           // code page 437's dark shade
constexpr std::string_view kCut = "...";  // ends a text that did not fit its rows

// The text's first `width` bytes, its end replaced by kCut; a word cut in the middle is dropped
// back to the blank before it when there is one.
std::string cut_to(std::string_view text, std::size_t width) {
  std::string_view kept = text.substr(0, width - kCut.size());
  if (text[kept.size()] != ' ') {
    if (const std::size_t blank = kept.rfind(' '); blank != std::string_view::npos && blank > 0) {
      kept = kept.substr(0, blank);
    }
  }
  while (kept.ends_with(' ')) kept.remove_suffix(1);
  return std::string(kept) + std::string(kCut);
}

// Where a row of `width` ends in `text`: at the last blank that fits, unless the word after it is
// longer than a row (a long file name), which is then broken where the row ends.
std::size_t break_at(std::string_view text, std::size_t width) {
  const std::size_t blank = text.rfind(' ', width);
  if (blank == std::string_view::npos || blank == 0) return width;
  const std::size_t next = text.find(' ', blank + 1);
  const std::size_t word = (next == std::string_view::npos ? text.size() : next) - blank - 1;
  return word > width ? width : blank;
}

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

std::vector<std::string> failure_rows(std::string_view what, const stock::IoStatus& why, int column,
                                      int rows) {
  const std::string text = std::string(what) + ": " + console::printable(why.describe());
  const int room = std::max(kScreenColumns - column, static_cast<int>(kCut.size()) + 1);
  const auto width = static_cast<std::size_t>(room);
  rows = std::max(rows, 1);
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty() && static_cast<int>(lines.size()) < rows) {
    if (rest.size() <= width) {
      lines.emplace_back(rest);
      break;
    }
    if (static_cast<int>(lines.size()) == rows - 1) {
      lines.push_back(cut_to(rest, width));
      break;
    }
    lines.emplace_back(rest.substr(0, break_at(rest, width)));
    rest.remove_prefix(lines.back().size());
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  }
  return lines;
}

void show_failure(console::Console& con, std::string_view what, const stock::IoStatus& why,
                  int rows) {
  const console::Position at = con.screen().cursor();
  con.print("\a");
  const std::vector<std::string> lines = failure_rows(what, why, at.column, rows);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    con.gotoxy(at.column, at.row + static_cast<int>(i));
    con.print(lines[i]);
  }
}

}  // namespace gemmora
