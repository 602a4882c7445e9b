// The key table: turns the bytes a terminal sends into the program's key codes. Fed one byte at
// a time with the time passed in, so that a lone Esc (no sequence follows within the delay) is
// decided by the clock and can be tested without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/device.h"

namespace gemmora::console {

// Key codes that the program tests by name.
namespace key {
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kEnter = 13;
inline constexpr int kEsc = 27;
inline constexpr int kExtended = 224;  // first code of cursor-block keys
inline constexpr int kFunction = 0;    // first code of F1 to F10
}  // namespace key

struct InputEvent {
  enum class Kind { key, wheel_up, wheel_down };
  Kind kind = Kind::key;
  KeyPress key{};
  bool operator==(const InputEvent&) const = default;
};

class KeyParser {
 public:
  // How long a lone Esc waits for the rest of a sequence.
  static constexpr int kEscDelayMs = 15;

  // Takes one byte that arrived at `now_ms`; returns the events it completes.
  std::vector<InputEvent> feed(std::uint8_t byte, std::int64_t now_ms);
  // Called when no byte arrived: completes a lone Esc once its delay is over.
  std::vector<InputEvent> poll(std::int64_t now_ms);
  // Milliseconds until poll() can decide something, or nothing when no byte is held.
  std::optional<int> wait_hint(std::int64_t now_ms) const;

 private:
  std::vector<InputEvent> flush_pending();
  std::string pending_;  // an escape sequence or a UTF-8 character not yet complete
  std::int64_t pending_since_ms_ = 0;
};

}  // namespace gemmora::console
