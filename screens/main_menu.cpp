// The main menu: seven options under a title and the date-and-time line; a key picks the next
// screen, the seventh closes the program, any other key is a wrong entry.
#include <array>
#include <string>
#include <utility>

#include "screens/layout.h"
#include "screens/program.h"

namespace gemmora {

namespace {

constexpr int kMenuColumn = 20;
constexpr int kDateRow = 2, kTitleRow = 3, kChoiceRow = 20;
constexpr int kWrongEntryColumn = 10, kWrongEntryRow = 25;
constexpr std::size_t kRuleWidth = 44;

constexpr std::array<Label, 7> kMenuLines{{
    {kMenuColumn, 5, "<1> Add Jewellery Items   "},
    {kMenuColumn, 7, "<2> Remove Items"},
    {kMenuColumn, 9, "<3> Search Items"},
    {kMenuColumn, 11, "<4> View Item's List'"},
    {kMenuColumn, 13, "<5> Edit Items"},
    {kMenuColumn, 15, "<6> Calculate Bill"},
    {kMenuColumn, 17, "<7> Close Application"},
}};

// What each key of the menu leads to; any other key is a wrong entry.
constexpr std::array<std::pair<int, Screen>, 7> kChoices{{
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
  con.gotoxy(kMenuColumn, kTitleRow);
  con.printf(" \t\tMAIN MENU \n ");
  con.puts("\t\t" + shade_bar(kRuleWidth));
  draw_labels(con, kMenuLines);
  con.gotoxy(kMenuColumn, kDateRow);
  t(con);
  con.gotoxy(kMenuColumn, kChoiceRow);
  con.printf("Enter your choice:");
}

// The closing screen stays on the terminal after the program ends.
Screen close_application(console::Console& con) {
  constexpr int kColumn = 16;
  con.cls();
  con.gotoxy(kColumn, 3);
  con.printf("\tGemmora");
  con.gotoxy(kColumn, 4);
  return Screen::close;
}

}  // namespace

Screen mainmenu(Program& program) {
  console::Console& con = program.con;
  draw_menu(con);
  const int key = con.getch();
  for (const auto& [choice, next] : kChoices) {
    if (choice != key) continue;
    return next == Screen::close ? close_application(con) : next;
  }
  con.gotoxy(kWrongEntryColumn, kWrongEntryRow);
  con.printf("\aWrong Entry!!Please re-entered correct option");
  con.getch();
  return Screen::main_menu;
}

}  // namespace gemmora
