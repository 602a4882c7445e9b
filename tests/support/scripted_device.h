// A Device driven by a script, for tests and fuzzing: keys go in as a terminal would send them
// (through the same key table) or as plain codes; the buffer is read back from the console.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <variant>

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
  // Something that happens at this point of the script: `action` runs when the screen asks for
  // the key that follows it (or would, were there one), while the screen waits for it. A test
  // puts another counter's work between two of a screen's reads so.
  ScriptedDevice& then(std::function<void()> action);

  void show(const ScreenBuffer& buffer) override;
  KeyPress next_key() override;
  void bell() override { ++bells_; }

  int bells() const { return bells_; }
  int shows() const { return shows_; }
  std::size_t keys_left() const;

 private:
  using Step = std::variant<KeyPress, std::function<void()>>;
  std::deque<Step> keys_;
  int bells_ = 0;
  int shows_ = 0;
};

}  // namespace gemmora::console
