#include "support/scripted_device.h"

#include "console/keys.h"

namespace gemmora::console {

ScriptedDevice& ScriptedDevice::type(std::string_view bytes) {
  KeyParser parser;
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

KeyPress ScriptedDevice::next_key() {
  if (keys_.empty()) throw ScriptExhausted();
  const KeyPress press = keys_.front();
  keys_.pop_front();
  return press;
}

}  // namespace gemmora::console
