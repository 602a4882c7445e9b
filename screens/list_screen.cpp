// The item list screen: every record of the stock file, one row each, under a title bar and a
// column header; then the return prompt.
#include <array>
#include <string>
#include <utility>

#include "screens/item_fields.h"
#include "screens/layout.h"
#include "screens/program.h"

namespace gemmora {

namespace {

constexpr int kFirstRow = 4;
constexpr int kMessageColumn = 3;  // under the category column
constexpr std::size_t kBarWidth = 37;

constexpr int kTitleColumn = 1;
constexpr int kTitleRow = 1;
constexpr Label kColumnHeader{
    2, 2, " CATEGORY  ITEM CODE  ITEM NAME      MATERIAL    QUANTITY   WEIGHT RANGE  KARAT (K)"};

// Where each value of a record's row begins. No value is padded or cut: a long one runs on
// until the next value overwrites it.
constexpr std::array<std::pair<int, FieldText>, 7> kColumns{{
    {3, item_text::category},
    {16, item_text::item_code},
    {24, item_text::name},
    {39, item_text::material},
    {51, item_text::quantity},
    {62, item_text::weight},
    {76, item_text::karat},
}};
constexpr int kRowEnd = 81;
constexpr std::string_view kUnreadFailure = "The stock could not be read";

void draw_heading(console::Console& con) {
  con.cls();
  con.gotoxy(kTitleColumn, kTitleRow);
  con.print(titled_bar("Item's List", kBarWidth));
  draw_label(con, kColumnHeader);
}

// Below the records, on rows the return prompt leaves whole: a failure that would reach the
// prompt's row goes below it.
void report_unread(console::Console& con, const stock::IoStatus& why, int row) {
  const int needed =
      static_cast<int>(failure_rows(kUnreadFailure, why, kMessageColumn, kScreenRows).size());
  if (row <= kReturnPromptRow && row + needed > kReturnPromptRow) row = kReturnPromptRow + 1;
  con.gotoxy(kMessageColumn, row);
  show_failure(con, kUnreadFailure, why, needed);
}

void show_record(console::Console& con, const stock::staff& a, int row) {
  for (const auto& [column, text] : kColumns) {
    con.gotoxy(column, row);
    con.print(text(a));
  }
  con.gotoxy(kRowEnd, row);
  con.puts("\n");
}

}  // namespace

Screen viewitem(Program& p) {
  console::Console& con = p.con;
  draw_heading(con);
  {
    // A missing stock file lists as an empty one; one that cannot be read to its end says so
    // below the records it gave.
    const stock::OpenStock file(p.stock, stock::OpenMode::read);
    int row = kFirstRow;
    stock::scan_records(p.stock, file, [&](const stock::staff& a) { show_record(con, a, row++); });
    if (const stock::IoStatus scanned = file.scanned(); !scanned.ok()) {
      report_unread(con, scanned, row);
    }
  }
  return returnfunc(p);
}

}  // namespace gemmora
