// The login screen: the password typed as stars, checked against the folder's hash; a match
// leads to the main menu, a wrong one shows a warning and the login again.
#include <string>

#include "screens/layout.h"
#include "screens/program.h"
#include "stock/password_store.h"

namespace gemmora {

namespace {

constexpr int kEnter = 13;
constexpr int kBackspace = 8;

void draw_login(console::Console& con) {
  con.cls();
  con.puts("\t\t\t\t\tWELCOME\n\t\t\t\t\t  To \n\t\t   " + titled_bar(" Gemmora ", 6));
  con.printf("\t \n\n\n Enter Password:");
}

// Keys up to Enter, each answered by a star; Backspace is ignored. Only the first kMaxPassword
// codes are kept, and an attempt with more keys than that never matches.
struct TypedPassword {
  std::string text;
  bool too_long = false;
};

TypedPassword read_password(console::Console& con) {
  TypedPassword typed;
  for (;;) {
    const int code = con.getch();
    if (code == kEnter) return typed;
    if (code == kBackspace) continue;
    con.putch('*');
    if (typed.text.size() < kMaxPassword) {
      typed.text += static_cast<char>(code);
    } else {
      typed.too_long = true;
    }
  }
}

}  // namespace

Screen Password(Program& program) {
  console::Console& con = program.con;
  draw_login(con);
  const TypedPassword typed = read_password(con);
  if (!typed.too_long && password_matches(typed.text, program.login_hash)) {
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
