// The terminal the program runs on: shows the window of the screen buffer that holds the cursor
// and delivers keys through the key table. Opening it takes the terminal over; destroying it, a
// signal, or a crash gives the terminal back with its modes as they were.
#pragma once

#include <memory>

#include "console/device.h"

namespace gemmora::console {

class Terminal : public Device {
 public:
  // Takes over the terminal on standard input and output; nullptr when they are not one.
  static std::unique_ptr<Terminal> open();
  ~Terminal() override;

  void show(const ScreenBuffer& buffer) override;
  KeyPress next_key() override;
  void bell() override;

  struct State;
  // Only open() makes a terminal.
  struct Token {
    explicit Token() = default;
  };
  explicit Terminal(Token);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace gemmora::console
