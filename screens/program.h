// The program's one context and the screens' names. Every screen is a function of the context
// that returns the screen to show next; the navigation driver loops over that value.
#pragma once

#include <functional>
#include <string>

#include "console/console.h"
#include "stock/stock_state.h"

namespace gemmora {

enum class Screen {
  login,
  main_menu,
  add,     // additem
  remove,  // deleteitem
  search,  // searchitem
  list,    // viewitem
  edit,    // edititem
  bill,    // calculatebill
  close,   // the main menu's close option: the driver ends with exit status 0
};

// The login password is the stock's (StockEngine::login()), read again at each login.
struct Program {
  console::Console& con;
  stock::StockState stock;
};

using ScreenFunction = Screen (*)(Program&);

// The function that shows a screen (nullptr for Screen::close).
ScreenFunction screen_function(Screen screen);

// Called with each screen before it is shown (not with Screen::close); false ends the run
// before that screen. The tests and fuzzers watch and bound a run with it.
using ScreenHook = std::function<bool(Screen next)>;

// Runs screens from `first` until one names Screen::close (or the hook says stop); returns the
// exit status.
int run_screens(Program& program, Screen first, const ScreenHook& before_each = nullptr);

// The return prompt: "Press ENTER to return to main menu" at (15, 20), then Enter alone leads on.
Screen returnfunc(Program& program);
// Where returnfunc writes its prompt (screens/navigation.cpp).
inline constexpr int kReturnPromptColumn = 15, kReturnPromptRow = 20;

// The screens.
Screen Password(Program& program);
Screen mainmenu(Program& program);
Screen additem(Program& program);
Screen deleteitem(Program& program);
Screen searchitem(Program& program);
Screen viewitem(Program& program);
Screen edititem(Program& program);
Screen calculatebill(Program& program);

}  // namespace gemmora
