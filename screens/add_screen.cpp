// The add items screen: a category menu, then a form for one new item that is appended to the
// stock file.
#include <array>
#include <cstdint>
#include <string>

#include "screens/item_fields.h"
#include "screens/layout.h"
#include "screens/program.h"
#include "stock/categories.h"

namespace gemmora {

namespace {

constexpr int kBackChoice = 7;  // the category menu's "<7> Back to main menu"
static_assert(stock::kCategoryNumberConversion == stock::Conversion::decimal,
              "the menu reads its choice with scan_decimal");

constexpr int kMenuColumn = 20;
constexpr Label kMenuTitle{kMenuColumn, 5, "SELECT CATEGOIES"};
constexpr int kFirstChoiceRow = 7, kChoiceRowStep = 2;  // "<n> name" on row 7 + 2 (n - 1)
constexpr std::array<Label, 2> kMenuEnd{{
    {kMenuColumn, 19, "<7> Back to main menu"},
    {kMenuColumn, 21, "Enter your choice:"},
}};

constexpr int kHeadColumn = 20;
constexpr int kFormLabelColumn = 21;
constexpr int kValueColumn = 31;  // the category's name and the typed item code
constexpr int kCodeRow = 6;
constexpr std::array<Label, 3> kFormHead{{
    {kHeadColumn, 3, "Enter the Information Below"},
    {kHeadColumn, 4, "Category:"},
    {kFormLabelColumn, kCodeRow, "Item Code:\t"},
}};

// The labels of the item's five fields, in their order, and where each one is typed.
constexpr std::array<Label, kItemFields.size()> kFieldLabels{{
    {kFormLabelColumn, 7, "Item's Name:"},
    {kFormLabelColumn, 8, "Material:"},
    {kFormLabelColumn, 9, "Quantity:"},
    {kFormLabelColumn, 10, "Weight Range:"},
    {kFormLabelColumn, 11, "Karat:"},
}};
constexpr std::array<int, kItemFields.size()> kInputColumns{33, 30, 31, 34, 27};

constexpr int kMessageColumn = 21;
constexpr int kRefusedRow = 13, kSavedRow = 14, kQuestionRow = 15;

// The six categories under the names the menu gives them (stock/categories.h).
void draw_category_menu(console::Console& con) {
  con.cls();
  draw_label(con, kMenuTitle);
  for (int n = 1; n <= stock::kCategoryCount; ++n) {
    const std::string choice =
        "<" + std::to_string(n) + "> " + std::string(stock::category_menu_name(n));
    draw_label(con, {kMenuColumn, kFirstChoiceRow + kChoiceRowStep * (n - 1), choice});
  }
  draw_labels(con, kMenuEnd);
}

// The head of the form, with the name of the category chosen below its label.
void draw_form_head(console::Console& con, std::int32_t s) {
  draw_labels(con, kFormHead);
  con.gotoxy(kValueColumn, 5);
  con.print(stock::category_name_of_number(s));
}

void read_fields(Program& p) {
  for (std::size_t i = 0; i < kItemFields.size(); ++i) {
    draw_label(p.con, kFieldLabels[i]);
    p.con.gotoxy(kInputColumns[i], kFieldLabels[i].row);
    kItemFields[i](p.con, p.stock.a);
  }
}

// The refusal of a code the stock holds, and the key that leads on.
void refuse_held_code(console::Console& con) {
  con.gotoxy(kMessageColumn, kRefusedRow);
  con.printf("\aThe Item Code already exists\a");
  con.getch();
}

// Draws the form and reads the item code. 1: the code is free and the item's fields are in `a`;
// 0: the code is in the stock file, and the user has seen so and pressed a key.
int getdata(Program& p, std::int32_t s) {
  console::Console& con = p.con;
  draw_form_head(con, s);
  con.gotoxy(kValueColumn, kCodeRow);
  const std::int32_t code = scan_number(con, stock::kItemCodeConversion);
  if (checkid(p.stock, code) == 0) {
    refuse_held_code(con);
    return 0;
  }
  p.stock.a.id = code;
  read_fields(p);
  return 1;
}

// The form cannot work without the stock file: the reason, a key, the main menu. Nothing stands
// below the failure's row.
Screen report_failure(console::Console& con, int row, const stock::IoStatus& status) {
  con.gotoxy(kMessageColumn, row);
  show_failure(con, "The record could not be saved", status, kScreenRows - row);
  con.getch();
  return Screen::main_menu;
}

}  // namespace

Screen additem(Program& p) {
  console::Console& con = p.con;
  draw_category_menu(con);
  const std::int32_t s = con.scan_decimal(1, kBackChoice);  // the category's number
  if (s == kBackChoice) return Screen::main_menu;

  con.cls();
  const stock::OpenStock file(p.stock, stock::OpenMode::append);
  if (!file.is_open()) return report_failure(con, kRefusedRow, file.opened());
  if (getdata(p, s) == 0) return Screen::main_menu;

  p.stock.a.cat = stock::category_reference(s);
  const stock::IoStatus saved = appenditem(p.stock);
  close_stock(p.stock);
  // Another counter saved the code since it was looked up: told as a code the stock holds.
  if (saved.reason() == stock::Reason::code_held) {
    refuse_held_code(con);
    return Screen::main_menu;
  }
  if (!saved.ok()) return report_failure(con, kSavedRow, saved);
  con.gotoxy(kMessageColumn, kSavedRow);
  con.printf("The record is sucessfully saved");
  const bool done = ask(con, {kMessageColumn, kQuestionRow, "Save any more?(Y / N):"}) == 'n';
  return done ? Screen::main_menu : Screen::add;
}

}  // namespace gemmora
