// The login screen: the password typed as stars, checked against the folder's hash; a match
// leads to the main menu, a wrong one shows a warning and the login again.
#include <cstddef>
#include <string>

#include "console/keys.h"
#include "screens/layout.h"
#include "screens/program.h"
#include "stock/password_store.h"
#include "stock/stock_engine.h"

namespace gemmora {

namespace {

void draw_login(console::Console& con) {
  con.cls();
  con.puts("\t\t\t\t\tWELCOME\n\t\t\t\t\t  To \n\t\t   " + titled_bar(" Gemmora ", 6));
  con.printf("\t \n\n\n Enter Password:");
}

// Keys up to Enter, each answered by a star; Backspace is ignored. The text compared ends at the
// first zero code (F1 to F10 lead with one), as a C string does: no later key counts. An attempt
// of more than kMaxPassword codes never matches, whatever they hold.
struct TypedPassword {
  std::string text;
  bool too_long = false;
};

TypedPassword read_password(console::Console& con) {
  TypedPassword typed;
  std::size_t codes = 0;
  bool text_ended = false;
  for (;;) {
    const int code = con.getch();
    if (code == console::key::kEnter) return typed;
    if (code == console::key::kBackspace) continue;
    con.putch('*');
    typed.too_long = ++codes > kMaxPassword;
    text_ended = text_ended || code == console::key::kFunction;
    if (!text_ended && !typed.too_long) typed.text += static_cast<char>(code);
  }
}

// The password as it is set at this login, another counter's change included: a setting that
// cannot be read matches nothing.
std::string hash_now(Program& program) {
  return program.stock.engine->login().read().current_hash().value_or("");
}

}  // namespace

Screen Password(Program& program) {
  console::Console& con = program.con;
  draw_login(con);
  const TypedPassword typed = read_password(con);
  if (!typed.too_long && password_matches(typed.text, hash_now(program))) {
    con.printf("\n\n\n\t\tPassword matched!!");
    con.printf("\n\n\tPress any key to countinue.....");
    con.getch();
    return Screen::main_menu;
  }
  con.printf("\n\n\n\t\t\aWarning!! \n\t   Incorrect Password");
  con.getch();
  return Screen::login;
}

}  // namespace gemmora
