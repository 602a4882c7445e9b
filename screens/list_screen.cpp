// The item list screen: every record of the stock file, one row each, under a title bar and a
// column header; then the return prompt.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "screens/layout.h"
#include "screens/program.h"
#include "stock/categories.h"
#include "stock/staff.h"

namespace gemmora {

namespace {

constexpr int kFirstRow = 4;
constexpr int kMessageColumn = 3;  // under the category column
constexpr std::size_t kBarWidth = 37;

constexpr int kTitleColumn = 1;
constexpr int kTitleRow = 1;
constexpr Label kColumnHeader{
    2, 2, " CATEGORY  ITEM CODE  ITEM NAME      MATERIAL    QUANTITY   WEIGHT RANGE  KARAT (K)"};

// Where each value of a record's row begins. No value is padded or cut: a long one runs on until
// the next value overwrites it.
constexpr int kCategoryColumn = 3;
constexpr int kCodeColumn = 16;
constexpr int kNameColumn = 24;
constexpr int kMaterialColumn = 39;
constexpr int kQuantityColumn = 51;
constexpr int kWeightColumn = 62;
constexpr int kKaratColumn = 76;
// Then "\n" is written at column 81 as a line: with the line end that puts adds.
constexpr int kRowEnd = 81;
constexpr int kRowLineEnds = 2;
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

// The name each category number shows, 0 the empty one of a reference that names none, looked up
// once for the whole list.
class CategoryNames {
 public:
  CategoryNames() {
    for (int n = 0; n <= stock::kCategoryCount; ++n) {
      names_[static_cast<std::size_t>(n)] = stock::category_name_of_number(n);
    }
  }
  std::string_view of(std::uint32_t reference) const {
    return names_[static_cast<std::size_t>(stock::category_number(reference))];
  }

 private:
  std::array<std::string_view, stock::kCategoryCount + 1> names_;
};

// The texts the item texts (screens/item_fields.h) give, made without a string each: a list of a
// million rows would spend more on its strings than on its rows.
void show_record(console::Console& con, const CategoryNames& categories, const stock::staff& a,
                 int row) {
  con.print_along_row(
      row, console::TextAt{kCategoryColumn, categories.of(a.cat)},
      console::DecimalAt{kCodeColumn, a.id},
      console::TextAt{kNameColumn, stock::field_text(a.name)},
      console::TextAt{kMaterialColumn, stock::field_text(a.Material)},
      console::DecimalAt{kQuantityColumn, a.Quantity}, console::DecimalAt{kWeightColumn, a.weight},
      console::DecimalAt{kKaratColumn, a.karat}, console::LineEndsAt{kRowEnd, kRowLineEnds});
}

}  // namespace

Screen viewitem(Program& p) {
  console::Console& con = p.con;
  draw_heading(con);
  {
    // A missing stock file lists as an empty one; one that cannot be read to its end says so
    // below the records it gave.
    const stock::OpenStock file(p.stock, stock::OpenMode::read);
    const CategoryNames categories;
    int row = kFirstRow;
    stock::scan_records(p.stock, file,
                        [&](const stock::staff& a) { show_record(con, categories, a, row++); });
    if (const stock::IoStatus scanned = file.scanned(); !scanned.ok()) {
      report_unread(con, scanned, row);
    }
  }
  return returnfunc(p);
}

}  // namespace gemmora
