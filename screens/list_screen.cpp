// The item list screen: every record of the stock file, one row each, under a title bar and a
// column header; then the return prompt.
#include <string>

#include "screens/program.h"
#include "stock/categories.h"

namespace gemmora {

namespace {

constexpr char kShade = '\xB2';
constexpr int kFirstRow = 4;

constexpr char kColumnHeader[] =
    " CATEGORY  ITEM CODE  ITEM NAME      MATERIAL    QUANTITY   WEIGHT RANGE  KARAT (K)";

// Where each value of a record's row begins. No value is padded or cut: a long one runs on
// until the next value overwrites it.
struct Columns {
  static constexpr int category = 3;
  static constexpr int code = 16;
  static constexpr int name = 24;
  static constexpr int material = 39;
  static constexpr int quantity = 51;
  static constexpr int weight = 62;
  static constexpr int karat = 76;
  static constexpr int row_end = 81;
};

void draw_heading(console::Console& con) {
  const std::string bar(37, kShade);
  con.cls();
  con.gotoxy(1, 1);
  con.print(bar + "Item's List" + bar);
  con.gotoxy(2, 2);
  con.printf("%s", kColumnHeader);
}

void show_record(console::Console& con, const stock::staff& a, int row) {
  con.gotoxy(Columns::category, row);
  con.print(stock::category_name(a.cat));
  con.gotoxy(Columns::code, row);
  con.printf("%d", a.id);
  con.gotoxy(Columns::name, row);
  con.print(stock::field_text(a.name));
  con.gotoxy(Columns::material, row);
  con.print(stock::field_text(a.Material));
  con.gotoxy(Columns::quantity, row);
  con.printf("%i", a.Quantity);
  con.gotoxy(Columns::weight, row);
  con.printf("%i", a.weight);
  con.gotoxy(Columns::karat, row);
  con.printf("%i", a.karat);
  con.gotoxy(Columns::row_end, row);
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
    for (; file.is_open() && nextitem(p.stock); ++row) show_record(con, p.stock.a, row);
    if (const stock::IoStatus scanned = file.scanned(); !scanned.ok()) {
      con.gotoxy(Columns::category, row);
      con.print("\aThe stock file could not be read: " + scanned.describe());
    }
  }
  return returnfunc(p);
}

}  // namespace gemmora
