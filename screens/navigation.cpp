// The navigation driver: the table from screen names to their functions, the loop that shows
// one screen after another, and the return prompt that several screens end on.
#include <array>
#include <utility>

#include "console/keys.h"
#include "screens/program.h"

namespace gemmora {

namespace {

constexpr std::array<std::pair<Screen, ScreenFunction>, 8> kScreens{{
    {Screen::login, Password},
    {Screen::main_menu, mainmenu},
    {Screen::add, additem},
    {Screen::remove, deleteitem},
    {Screen::search, searchitem},
    {Screen::list, viewitem},
    {Screen::edit, edititem},
    {Screen::bill, calculatebill},
}};

}  // namespace

ScreenFunction screen_function(Screen screen) {
  for (const auto& [name, function] : kScreens) {
    if (name == screen) return function;
  }
  return nullptr;
}

int run_screens(Program& program, Screen first, const ScreenHook& before_each) {
  for (Screen next = first; next != Screen::close; next = screen_function(next)(program)) {
    if (before_each && !before_each(next)) break;
  }
  return 0;
}

Screen returnfunc(Program& program) {
  console::Console& con = program.con;
  con.gotoxy(kReturnPromptColumn, kReturnPromptRow);
  con.printf("Press ENTER to return to main menu");
  while (con.getch() != console::key::kEnter) {
  }
  return Screen::main_menu;
}

}  // namespace gemmora
