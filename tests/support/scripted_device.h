// A Device driven by a script, for tests and fuzzing: keys go in as a terminal would send them
// (through the same key table) or as plain codes; the buffer is read back from the console.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string_view>

#include "console/device.h"

namespace gemmora::console {

// Thrown by a key read when the script has nothing left: the screen under test waits for a key
// that no one will press.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("the script has no more keys") {}
};

class ScriptedDevice : public Device {
 public:
  // Bytes as a terminal sends them: "\r" is Enter, "\x7f" Backspace, "\x1b[A" the Up arrow.
  ScriptedDevice& type(std::string_view bytes);
  // A typed line: the text, then Enter.
  ScriptedDevice& line(std::string_view text);
  // One key code (or two, for an extended key), bypassing the key table.
  ScriptedDevice& press(int code);
  ScriptedDevice& press(int lead, int code);

  void show(const ScreenBuffer& buffer) override;
  KeyPress next_key() override;
  void bell() override { ++bells_; }

  int bells() const { return bells_; }
  int shows() const { return shows_; }
  std::size_t keys_left() const { return keys_.size(); }

 private:
  std::deque<KeyPress> keys_;
  int bells_ = 0;
  int shows_ = 0;
};

}  // namespace gemmora::console
