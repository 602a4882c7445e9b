/*
 * Keeps key presses and actions in one queue, so that an action runs exactly between the keys it
 * was scripted between. Scripting calls append at the back, and next_key() takes from the front.
 */
#include "support/scripted_device.h"

#include <algorithm>

#include "console/keys.h"

namespace gemmora::console {

ScriptedDevice& ScriptedDevice::type(std::string_view bytes) {
  KeyParser parser;
  // A made-up clock, one tick per byte: "\x1b[A" is fed at 0, 1 and 2, then polled at 1003.
  std::int64_t now = 0;
  const auto take = [this](const std::vector<InputEvent>& events) {
    for (const InputEvent& event : events) {
      if (event.kind == InputEvent::Kind::key) keys_.push_back(event.key);
    }
  };
  for (char byte : bytes) take(parser.feed(static_cast<std::uint8_t>(byte), now++));
  take(parser.poll(now + 1000));  // the typist pauses: a lone Esc is an Esc
  return *this;
}

ScriptedDevice& ScriptedDevice::line(std::string_view text) {
  for (char c : text) keys_.push_back(KeyPress::plain(static_cast<std::uint8_t>(c)));
  keys_.push_back(KeyPress::plain(13));
  return *this;
}

ScriptedDevice& ScriptedDevice::press(int code) {
  keys_.push_back(KeyPress::plain(static_cast<std::uint8_t>(code)));
  return *this;
}

ScriptedDevice& ScriptedDevice::press(int lead, int code) {
  keys_.push_back(
      KeyPress::extended(static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(code)));
  return *this;
}

void ScriptedDevice::show(const ScreenBuffer&) {
  ++shows_;
}

ScriptedDevice& ScriptedDevice::then(std::function<void()> action) {
  keys_.push_back(std::move(action));
  return *this;
}

KeyPress ScriptedDevice::next_key() {
  // Each step leaves the queue before it runs, so an action may itself script further keys; they
  // go behind what is still queued. Trailing actions run before the exception is thrown.
  while (!keys_.empty()) {
    Step step = std::move(keys_.front());
    keys_.pop_front();
    if (const auto* press = std::get_if<KeyPress>(&step)) return *press;
    std::get<std::function<void()>>(step)();
  }
  throw ScriptExhausted();
}

std::size_t ScriptedDevice::keys_left() const {
  // Actions still queued are not counted.
  return static_cast<std::size_t>(std::count_if(keys_.begin(), keys_.end(), [](const Step& step) {
    return std::holds_alternative<KeyPress>(step);
  }));
}

}  // namespace gemmora::console
