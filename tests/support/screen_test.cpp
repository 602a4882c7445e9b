#include "support/screen_test.h"

namespace gemmora::testing {

ScreenTest::ScreenTest() : con(keys, fixed_clock), program{con, {}, {}} {
  program.stock.folder = dir.path();
}

std::optional<Screen> ScreenTest::run(ScreenFunction screen) {
  try {
    return screen(program);
  } catch (const console::ScriptExhausted&) {
    return std::nullopt;
  }
}

std::vector<Screen> ScreenTest::navigate(Screen first) {
  std::vector<Screen> shown;
  try {
    run_screens(program, first, [&shown](Screen next) {
      shown.push_back(next);
      return true;
    });
    shown.push_back(Screen::close);
  } catch (const console::ScriptExhausted&) {
  }
  return shown;
}

std::string ScreenTest::at(int column, int row, int length) const {
  return con.screen().text(column, row, length);
}

std::string ScreenTest::row(int row) const {
  return con.screen().row_text(row);
}

std::string ScreenTest::dump() const {
  std::string out;
  const auto& screen = con.screen();
  for (int r = screen.first_row(); r < screen.end_row(); ++r) {
    out += std::to_string(r) + "|" + screen.row_text(r) + "\n";
  }
  out += "cursor (" + std::to_string(screen.cursor().column) + "," +
         std::to_string(screen.cursor().row) + ")\n";
  return out;
}

}  // namespace gemmora::testing
