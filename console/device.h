// What the console needs from whatever shows its buffer and delivers keys: the terminal in the
// program, a script in the tests.
#pragma once

#include <array>
#include <cstdint>

#include "console/screen_buffer.h"

namespace gemmora::console {

// One key press as the program's key reads see it: one code, or two for an extended key
// (first 0 or 224, then the code that names the key).
struct KeyPress {
  std::array<std::uint8_t, 2> codes{};
  int count = 0;

  static constexpr KeyPress plain(std::uint8_t code) { return {{code, 0}, 1}; }
  static constexpr KeyPress extended(std::uint8_t lead, std::uint8_t code) {
    return {{lead, code}, 2};
  }
  bool operator==(const KeyPress&) const = default;
};

class Device {
 public:
  virtual ~Device() = default;
  // The console's own buffer, handed over when the console is made (nullptr when it goes): a
  // device with a window fits the buffer's window to its height and scrolls it with the wheel.
  virtual void attach(ScreenBuffer* /*buffer*/) {}
  // Makes the buffer as it stands visible. Called before every key read and line read.
  virtual void show(const ScreenBuffer& buffer) = 0;
  // Waits for the next key press.
  virtual KeyPress next_key() = 0;
  virtual void bell() = 0;
  // While `on`, Ctrl-C ends a wait instead of the program: the descriptor returned becomes
  // readable at a Ctrl-C (-1: this device has no Ctrl-C). Turned off, a Ctrl-C pressed is
  // forgotten and Ctrl-C ends the program again.
  virtual int take_interrupts(bool /*on*/) { return -1; }
};

}  // namespace gemmora::console
