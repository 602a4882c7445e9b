#include <array>
#include <string>

#include "screens/program.h"

namespace gemmora {

namespace {

constexpr char kShade = '\xB2';

struct MenuLine {
  int row;
  const char* text;
};

constexpr std::array<MenuLine, 7> kMenuLines{{
    {5, "<1> Add Jewellery Items   "},
    {7, "<2> Remove Items"},
    {9, "<3> Search Items"},
    {11, "<4> View Item's List'"},
    {13, "<5> Edit Items"},
    {15, "<6> Calculate Bill"},
    {17, "<7> Close Application"},
}};

// What each key of the menu leads to; any other key is a wrong entry.
struct MenuChoice {
  int key;
  Screen next;
};

constexpr std::array<MenuChoice, 7> kChoices{{
    {'1', Screen::add},
    {'2', Screen::remove},
    {'3', Screen::search},
    {'4', Screen::list},
    {'5', Screen::edit},
    {'6', Screen::bill},
    {'7', Screen::close},
}};

void draw_menu(console::Console& con) {
  con.cls();
  con.gotoxy(20, 3);
  con.printf(" \t\tMAIN MENU \n ");
  con.puts("\t\t" + std::string(44, kShade));
  for (const MenuLine& line : kMenuLines) {
    con.gotoxy(20, line.row);
    con.printf("%s", line.text);
  }
  con.gotoxy(20, 2);
  console::t(con);
  con.gotoxy(20, 20);
  con.printf("Enter your choice:");
}

Screen close_application(console::Console& con) {
  con.cls();
  con.gotoxy(16, 3);
  con.printf("\tGemmora");
  con.gotoxy(16, 4);
  return Screen::close;
}

}  // namespace

Screen mainmenu(Program& program) {
  console::Console& con = program.con;
  draw_menu(con);
  const int key = con.getch();
  for (const MenuChoice& choice : kChoices) {
    if (choice.key != key) continue;
    return choice.next == Screen::close ? close_application(con) : choice.next;
  }
  con.gotoxy(10, 25);
  con.printf("\aWrong Entry!!Please re-entered correct option");
  con.getch();
  return Screen::main_menu;
}

}  // namespace gemmora
