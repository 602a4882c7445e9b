#include <array>
#include <utility>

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

int run_screens(Program& program, Screen first) {
  Screen next = first;
  while (next != Screen::close) next = screen_function(next)(program);
  return 0;
}

Screen returnfunc(Program& program) {
  console::Console& con = program.con;
  con.gotoxy(15, 20);
  con.printf("Press ENTER to return to main menu");
  while (con.getch() != 13) {
  }
  return Screen::main_menu;
}

}  // namespace gemmora
