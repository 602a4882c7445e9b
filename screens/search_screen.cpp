// The search screen: items found by code or by exact name, each shown as a block of labelled
// lines, then the offer of another search. It only reads the stock file.
#include <array>
#include <string>
#include <string_view>

#include "screens/item_fields.h"
#include "screens/layout.h"
#include "screens/program.h"

namespace gemmora {

namespace {

constexpr int kBlockColumn = 20;
constexpr int kNameBlockStep = 6;  // one row less than a block spans: hits overlap by a row

// One labelled line of a display block: the label, then the field's text, then the tail.
struct BlockLine {
  Label label;
  FieldText value;
  std::string_view tail;
};

constexpr std::array<BlockLine, 7> kCodeBlock{{
    {{kBlockColumn, 8, "Item Code:"}, item_text::item_code, ""},
    {{kBlockColumn, 9, "Category:"}, item_text::category, ""},
    {{kBlockColumn, 10, "Name:"}, item_text::name, ""},
    {{kBlockColumn, 11, "Material:"}, item_text::material, " "},
    {{kBlockColumn, 12, "Quantity:"}, item_text::quantity, " "},
    {{kBlockColumn, 13, "Weight:"}, item_text::weight, ""},
    {{kBlockColumn, 14, "Karat:"}, item_text::karat, ""},
}};

// Rows relative to the row offset of the hit; nothing goes on row 9.
constexpr std::array<BlockLine, 6> kNameBlock{{
    {{kBlockColumn, 8, "Item Code:"}, item_text::item_code, ""},
    {{kBlockColumn, 10, "Name:"}, item_text::name, ""},
    {{kBlockColumn, 11, "Material:"}, item_text::material, ""},
    {{kBlockColumn, 12, "Quantity:"}, item_text::quantity, ""},
    {{kBlockColumn, 13, "Weight:"}, item_text::weight, ""},
    {{kBlockColumn, 14, "Karat:"}, item_text::karat, ""},
}};

constexpr std::array<Label, 3> kChoiceScreen{{
    {20, 10, "1. Search By Code"},
    {20, 14, "2. Search By Name"},
    {15, 20, "Enter Your Choice"},
}};
constexpr int kTitleColumn = 25, kTitleRow = 4;
constexpr int kPromptRow = 5, kFoundRow = 6, kOutcomeRow = 7, kCodeQuestionRow = 17;
constexpr int kCodeBlockEndRow = kCodeBlock.back().label.row;
// Below each block of a name search, relative like the block's rows; then below the last block,
// `kNameBlockStep` rows further for each hit.
constexpr int kKeyWaitRow = 15, kNameQuestionRow = 11;

template <std::size_t N>
void show_block(console::Console& con, const std::array<BlockLine, N>& block,
                const stock::staff& record, int row_offset) {
  for (const BlockLine& line : block) {
    draw_label(con, line.label, row_offset);
    con.print(line.value(record) + std::string(line.tail));
  }
}

void draw_choice_screen(console::Console& con) {
  con.cls();
  con.print(titled_bar("Search Item", 24));
  draw_labels(con, kChoiceScreen);
}

void draw_search_title(console::Console& con, std::string_view title) {
  con.cls();
  con.gotoxy(kTitleColumn, kTitleRow);
  con.print(titled_bar(title, 6));
}

// A stock file that could not be read to its end is no proof that the item is not there. The
// failure takes the rows from the cursor's down to `question_row`, which stay free for it.
void report_unread(console::Console& con, const stock::IoStatus& why, int question_row) {
  const int rows = question_row - con.screen().cursor().row;
  show_failure(con, "The stock could not be read", why, rows);
}

// Every record of the code, written into the same rows. Returns the question's row.
int search_by_code(Program& p, const stock::OpenStock& file) {
  console::Console& con = p.con;
  stock::StockState& st = p.stock;
  draw_search_title(con, "Search Item By Code");
  con.gotoxy(kBlockColumn, kPromptRow);
  con.printf("Enter the Item Code:");
  const std::int32_t code = scan_number(con, stock::kItemCodeConversion);
  con.gotoxy(kBlockColumn, kOutcomeRow);
  const bool findstaff = stock::scan_code(st, file, code, [&con](const stock::staff& a) {
    con.gotoxy(kBlockColumn, kFoundRow);
    con.puts("The Item is available");
    show_block(con, kCodeBlock, a, 0);
  });
  if (const stock::IoStatus scanned = file.scanned(); !scanned.ok()) {
    // In the outcome's place; below the block when one was shown, where the rows are free.
    con.gotoxy(kBlockColumn, findstaff ? kCodeBlockEndRow + 1 : kOutcomeRow);
    report_unread(con, scanned, kCodeQuestionRow);
  } else if (!findstaff) {
    con.print("\aNo Record Found");
  }
  return kCodeQuestionRow;
}

// Every record of exactly that name, one block per hit, each waiting for a key. Returns the
// question's row.
int search_by_name(Program& p, const stock::OpenStock& file) {
  console::Console& con = p.con;
  stock::StockState& st = p.stock;
  draw_search_title(con, "Search Item By Name");
  con.gotoxy(kBlockColumn, kPromptRow);
  con.printf("Enter Item's Name:");
  const std::string typed = con.scan_word(stock::kMaxText);
  int d = 0;
  stock::scan_name(st, file, typed, [&](const stock::staff& a) {
    show_block(con, kNameBlock, a, d);
    con.gotoxy(kBlockColumn, d + kKeyWaitRow);
    con.getch();
    d += kNameBlockStep;
  });
  // Where the typed line, or the last key wait, left the cursor.
  if (const stock::IoStatus scanned = file.scanned(); !scanned.ok()) {
    report_unread(con, scanned, d + kNameQuestionRow);
  } else if (d == 0) {
    con.print("\aNo Record Found");
  }
  return d + kNameQuestionRow;
}

Screen ask_another_search(console::Console& con, int row) {
  const bool again = ask(con, {kBlockColumn, row, "Try another search?(Y/N)"}) == 'y';
  return again ? Screen::search : Screen::main_menu;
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
