// The add items screen: a category menu, then a form for one new item that is appended to the
// stock file.
#include <array>
#include <cstdint>
#include <string>

#include "screens/program.h"
#include "stock/categories.h"

namespace gemmora {

namespace {

constexpr int kBackChoice = 7;  // the category menu's "<7> Back to main menu"

struct MenuLine {
  int row;
  const char* text;
};

constexpr std::array<MenuLine, 9> kCategoryMenu{{
    {5, "SELECT CATEGOIES"},
    {7, "<1> Rings"},
    {9, "<2> Ear Rings"},
    {11, "<3> Bracelet"},
    {13, "<4> Pendant"},
    {15, "<5> Chain"},
    {17, "<6> Jewellery Set"},
    {19, "<7> Back to main menu"},
    {21, "Enter your choice:"},
}};
constexpr int kMenuColumn = 20;

// One field of the form, read into the current record after its label is written. A text field
// names its char array, a number field its integer; the other member is null.
struct FormField {
  int row;
  const char* label;
  int input_column;
  char (stock::staff::*text)[stock::kTextField];
  std::int32_t stock::staff::*number;
};

constexpr int kFormLabelColumn = 21;
constexpr std::array<FormField, 5> kItemFields{{
    {7, "Item's Name:", 33, &stock::staff::name, nullptr},
    {8, "Material:", 30, &stock::staff::Material, nullptr},
    {9, "Quantity:", 31, nullptr, &stock::staff::Quantity},
    {10, "Weight Range:", 34, nullptr, &stock::staff::weight},
    {11, "Karat:", 27, nullptr, &stock::staff::karat},
}};

constexpr int kMessageColumn = 21;
constexpr int kRefusedRow = 13;
constexpr int kSavedRow = 14;
constexpr int kQuestionRow = 15;

void draw_category_menu(console::Console& con) {
  con.cls();
  for (const MenuLine& line : kCategoryMenu) {
    con.gotoxy(kMenuColumn, line.row);
    con.printf("%s", line.text);
  }
}

void draw_form_head(Program& p, std::int32_t s) {
  console::Console& con = p.con;
  con.gotoxy(20, 3);
  con.printf("Enter the Information Below");
  con.gotoxy(20, 4);
  con.printf("Category:");
  con.gotoxy(31, 5);
  con.print(stock::category_name_of_number(s));
  con.gotoxy(kFormLabelColumn, 6);
  con.printf("Item Code:\t");
}

void read_field(Program& p, const FormField& field) {
  console::Console& con = p.con;
  con.gotoxy(kFormLabelColumn, field.row);
  con.printf("%s", field.label);
  con.gotoxy(field.input_column, field.row);
  if (field.text != nullptr) {
    stock::set_field_text(p.stock.a.*field.text, con.scan_word(stock::kMaxText));
  } else {
    p.stock.a.*field.number = con.scan_integer();
  }
}

// Draws the form and reads the item code. 1: the code is free and the item's fields are in `a`;
// 0: the code is in the stock file, and the user has seen so and pressed a key.
int getdata(Program& p, std::int32_t s) {
  console::Console& con = p.con;
  draw_form_head(p, s);
  con.gotoxy(31, 6);
  const std::int32_t code = con.scan_decimal();
  if (checkid(p.stock, code) == 0) {
    con.gotoxy(kMessageColumn, kRefusedRow);
    con.printf("\aThe Item Code already exists\a");
    con.getch();
    return 0;
  }
  p.stock.a.id = code;
  for (const FormField& field : kItemFields) read_field(p, field);
  return 1;
}

// The form cannot work without the stock file: the reason, a key, the main menu.
Screen report_failure(console::Console& con, int row, const stock::IoStatus& status) {
  con.gotoxy(kMessageColumn, row);
  con.print("\aThe record could not be saved: " + status.describe());
  con.getch();
  return Screen::main_menu;
}

Screen ask_for_more(console::Console& con) {
  con.gotoxy(kMessageColumn, kSavedRow);
  con.printf("The record is sucessfully saved");
  con.gotoxy(kMessageColumn, kQuestionRow);
  con.printf("Save any more?(Y / N):");
  return con.getch() == 'n' ? Screen::main_menu : Screen::add;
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
  if (!saved.ok()) return report_failure(con, kSavedRow, saved);
  return ask_for_more(con);
}

}  // namespace gemmora
