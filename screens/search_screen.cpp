// The search screen: items found by code or by exact name, each shown as a block of labelled
// lines, then the offer of another search. It only reads the stock file.
#include <array>
#include <string>
#include <string_view>

#include "screens/program.h"
#include "stock/categories.h"

namespace gemmora {

namespace {

// A run of n dark-shade blocks.
std::string shade(std::size_t n) {
  return std::string(n, '\xB2');
}

// One labelled line of a display block: the label, the value as text, what follows it.
struct BlockLine {
  int row;
  std::string_view label;
  std::string (*value)(const stock::staff&);
  std::string_view tail;
};

std::string item_code(const stock::staff& r) {
  return std::to_string(r.id);
}
std::string category(const stock::staff& r) {
  return std::string(stock::category_name(r.cat));
}
std::string name(const stock::staff& r) {
  return std::string(stock::field_text(r.name));
}
std::string material(const stock::staff& r) {
  return std::string(stock::field_text(r.Material));
}
std::string quantity(const stock::staff& r) {
  return std::to_string(r.Quantity);
}
std::string weight(const stock::staff& r) {
  return std::to_string(r.weight);
}
std::string karat(const stock::staff& r) {
  return std::to_string(r.karat);
}

constexpr std::array<BlockLine, 7> kCodeBlock{{
    {8, "Item Code:", item_code, ""},
    {9, "Category:", category, ""},
    {10, "Name:", name, ""},
    {11, "Material:", material, " "},
    {12, "Quantity:", quantity, " "},
    {13, "Weight:", weight, ""},
    {14, "Karat:", karat, ""},
}};

// Rows relative to the row offset of the hit; nothing goes on row 9.
constexpr std::array<BlockLine, 6> kNameBlock{{
    {8, "Item Code:", item_code, ""},
    {10, "Name:", name, ""},
    {11, "Material:", material, ""},
    {12, "Quantity:", quantity, ""},
    {13, "Weight:", weight, ""},
    {14, "Karat:", karat, ""},
}};

constexpr int kBlockColumn = 20;
constexpr int kNameBlockStep = 6;  // one row less than a block spans: hits overlap by a row

template <std::size_t N>
void show_block(console::Console& con, const std::array<BlockLine, N>& block,
                const stock::staff& record, int row_offset) {
  for (const BlockLine& line : block) {
    con.gotoxy(kBlockColumn, row_offset + line.row);
    con.print(std::string(line.label) + line.value(record) + std::string(line.tail));
  }
}

void draw_choice_screen(console::Console& con) {
  con.cls();
  con.print(shade(24) + "Search Item" + shade(24));
  con.gotoxy(20, 10);
  con.printf("1. Search By Code");
  con.gotoxy(20, 14);
  con.printf("2. Search By Name");
  con.gotoxy(15, 20);
  con.printf("Enter Your Choice");
}

void draw_search_title(console::Console& con, std::string_view title) {
  con.cls();
  con.gotoxy(25, 4);
  con.print(shade(6) + std::string(title) + shade(6));
}

// A stock file that could not be read to its end is no proof that the item is not there.
void report_unread(console::Console& con, const stock::IoStatus& why) {
  con.print("\aThe stock file could not be read: " + why.describe());
}

// Every record of the code, written into the same rows. Returns the question's row.
int search_by_code(Program& p, const stock::OpenStock& file) {
  console::Console& con = p.con;
  stock::StockState& st = p.stock;
  draw_search_title(con, "Search Item By Code");
  con.gotoxy(20, 5);
  con.printf("Enter the Item Code:");
  const std::int32_t code = con.scan_decimal();
  con.gotoxy(20, 7);
  const bool findstaff = stock::scan_code(st, file, code, [&con](const stock::staff& a) {
    con.gotoxy(20, 6);
    con.puts("The Item is available");
    show_block(con, kCodeBlock, a, 0);
  });
  if (const stock::IoStatus scanned = file.scanned(); !scanned.ok()) {
    con.gotoxy(20, 7);
    report_unread(con, scanned);
  } else if (!findstaff) {
    con.print("\aNo Record Found");
  }
  return 17;
}

// Every record of exactly that name, one block per hit, each waiting for a key. Returns the
// question's row.
int search_by_name(Program& p, const stock::OpenStock& file) {
  console::Console& con = p.con;
  stock::StockState& st = p.stock;
  draw_search_title(con, "Search Item By Name");
  con.gotoxy(20, 5);
  con.printf("Enter Item's Name:");
  const std::string typed = con.scan_word(stock::kMaxText);
  int d = 0;
  while (file.is_open() && stock::nextitem(st)) {
    if (stock::field_text(st.a.name) != typed) continue;
    show_block(con, kNameBlock, st.a, d);
    con.gotoxy(20, d + 15);
    con.getch();
    d += kNameBlockStep;
  }
  // Where the typed line, or the last key wait, left the cursor.
  if (const stock::IoStatus scanned = file.scanned(); !scanned.ok()) {
    report_unread(con, scanned);
  } else if (d == 0) {
    con.print("\aNo Record Found");
  }
  return d + 11;
}

Screen ask_another_search(console::Console& con, int row) {
  con.gotoxy(20, row);
  con.printf("Try another search?(Y/N)");
  return con.getch() == 'y' ? Screen::search : Screen::main_menu;
}

}  // namespace

Screen searchitem(Program& p) {
  console::Console& con = p.con;
  draw_choice_screen(con);
  const stock::OpenStock file(p.stock, stock::OpenMode::update);
  switch (con.getch()) {
    case '1':
      return ask_another_search(con, search_by_code(p, file));
    case '2':
      return ask_another_search(con, search_by_name(p, file));
    default:
      con.getch();  // read and ignored
      return Screen::search;
  }
}

}  // namespace gemmora
