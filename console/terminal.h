// The terminal the program runs on: shows the console buffer's window (and, while the terminal is
// smaller than a whole screen, one line that says so instead, taking no keys) and delivers keys
// through the key table. Opening it takes the terminal over; destroying it, a
// signal, or a crash gives the terminal back with its modes as they were. Ctrl-Z gives it back
// the same way until the shell continues the program, which then takes it again and redraws.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/device.h"

namespace gemmora::console {

class Terminal : public Device {
 public:
  // Why the terminal that TERM names cannot show the screens ("cannot use this terminal
  // (TERM=...): <reason>"), or nothing when it can. Touches nothing but the terminal database.
  static std::optional<std::string> refusal();
  // Takes over the terminal on standard input and output; nullptr when they are not one, or
  // when its description cannot show the screens. Ask refusal() first to know why: the
  // description is not looked at twice.
  static std::unique_ptr<Terminal> open();
  ~Terminal() override;

  // The console's buffer: its window is fitted to this terminal's height and scrolled by the
  // wheel, and drawn at each show.
  void attach(ScreenBuffer* buffer) override;
  void show(const ScreenBuffer& buffer) override;
  // Waits for a key. A terminal that has gone away (end of input, a read error) ends the
  // program as a hang-up does.
  KeyPress next_key() override;
  void bell() override;
  int take_interrupts(bool on) override;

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
