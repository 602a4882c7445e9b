// A program on a scripted console in a fresh folder: the screens' test bench. Script the keys,
// run a screen (or the navigation from a screen) until the script runs out, then read the screen
// buffer and the files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "screens/program.h"
#include "support/fixed_clock.h"
#include "support/scripted_device.h"
#include "support/temp_dir.h"

namespace gemmora::testing {

class ScreenTest {
 public:
  ScreenTest();

  console::ScriptedDevice keys;
  TempDir dir;
  console::Console con;
  Program program;

  // Runs one screen's function; returns the screen it named, or nothing when it was still
  // waiting for a key when the script ran out.
  std::optional<Screen> run(ScreenFunction screen);
  // Runs the navigation from `first` until the script runs out; returns the screens shown, in
  // order (the first one included). Screen::close ends it too.
  std::vector<Screen> navigate(Screen first);

  // "text X at (column, row)": the bytes the buffer holds there.
  std::string at(int column, int row, int length) const;
  std::string row(int row) const;
  // The whole buffer as text rows, for a failure message.
  std::string dump() const;

  std::filesystem::path stock_path() const { return dir / "stf.dat"; }
  std::string stock_bytes() const { return read_file(stock_path()); }
};

}  // namespace gemmora::testing
