#include "console/keys.h"

#include <array>
#include <string_view>

#include "console/cp437.h"

namespace gemmora::console {

namespace {

constexpr std::uint8_t kEscByte = 0x1B;
constexpr std::size_t kLongestSequence = 32;  // anything longer is no key of ours

constexpr KeyPress cursor_key(std::uint8_t code) {
  return KeyPress::extended(key::kExtended, code);
}
constexpr KeyPress function_key(std::uint8_t code) {
  return KeyPress::extended(key::kFunction, code);
}

struct Sequence {
  std::string_view bytes;
  KeyPress key;
};

// The key table. Sequences stand in their plain form: modifier parameters ("\x1b[1;5A",
// "\x1b[3;2~") are taken off before the look-up.
constexpr std::array<Sequence, 49> kSequences{{
    {"\x1b[A", cursor_key(72)},
    {"\x1bOA", cursor_key(72)},  // Up
    {"\x1b[B", cursor_key(80)},
    {"\x1bOB", cursor_key(80)},  // Down
    {"\x1b[D", cursor_key(75)},
    {"\x1bOD", cursor_key(75)},  // Left
    {"\x1b[C", cursor_key(77)},
    {"\x1bOC", cursor_key(77)},  // Right
    {"\x1b[H", cursor_key(71)},
    {"\x1bOH", cursor_key(71)},  // Home
    {"\x1b[1~", cursor_key(71)},
    {"\x1b[7~", cursor_key(71)},  //
    {"\x1b[F", cursor_key(79)},
    {"\x1bOF", cursor_key(79)},  // End
    {"\x1b[4~", cursor_key(79)},
    {"\x1b[8~", cursor_key(79)},  //
    {"\x1b[5~", cursor_key(73)},  // PgUp
    {"\x1b[6~", cursor_key(81)},  // PgDn
    {"\x1b[2~", cursor_key(82)},  // Ins
    {"\x1b[3~", cursor_key(83)},  // Del
    {"\x1bOP", function_key(59)},
    {"\x1b[11~", function_key(59)},
    {"\x1b[[A", function_key(59)},
    {"\x1bOQ", function_key(60)},
    {"\x1b[12~", function_key(60)},
    {"\x1b[[B", function_key(60)},
    {"\x1bOR", function_key(61)},
    {"\x1b[13~", function_key(61)},
    {"\x1b[[C", function_key(61)},
    {"\x1bOS", function_key(62)},
    {"\x1b[14~", function_key(62)},
    {"\x1b[[D", function_key(62)},
    {"\x1b[15~", function_key(63)},
    {"\x1b[[E", function_key(63)},   // F5
    {"\x1b[17~", function_key(64)},  // F6
    {"\x1b[18~", function_key(65)},  // F7
    {"\x1b[19~", function_key(66)},  // F8
    {"\x1b[20~", function_key(67)},  // F9
    {"\x1b[21~", function_key(68)},  // F10
    {"\x1b[23~", cursor_key(133)},   // F11
    {"\x1b[24~", cursor_key(134)},   // F12
    {"\x1b[E", cursor_key(76)},
    {"\x1bOE", cursor_key(76)},                // keypad 5
    {"\x1bOM", KeyPress::plain(key::kEnter)},  // keypad Enter
    {"\x1b[Z", KeyPress::plain(key::kTab)},    // Shift-Tab
    {"\x1bOj", KeyPress::plain('*')},
    {"\x1bOk", KeyPress::plain('+')},
    {"\x1bOm", KeyPress::plain('-')},
    {"\x1bOo", KeyPress::plain('/')},
}};

// A single byte as a key: both line ends are Enter, both erase bytes are Backspace.
KeyPress plain_key(std::uint8_t byte) {
  if (byte == '\n' || byte == '\r') return KeyPress::plain(key::kEnter);
  if (byte == 0x7F || byte == 0x08) return KeyPress::plain(key::kBackspace);
  return KeyPress::plain(byte);
}

InputEvent key_event(KeyPress press) {
  return {InputEvent::Kind::key, press};
}

bool is_final_byte(std::uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

std::size_t utf8_length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // no lead byte
}

// "\x1b[1;5A" -> "\x1b[A", "\x1b[3;2~" -> "\x1b[3~": the key without its modifiers.
std::string plain_form(std::string_view csi) {
  const char final_byte = csi.back();
  const std::string_view parameters = csi.substr(2, csi.size() - 3);
  if (final_byte != '~') return std::string("\x1b[") + final_byte;
  return "\x1b[" + std::string(parameters.substr(0, parameters.find(';'))) + final_byte;
}

std::vector<InputEvent> look_up(std::string_view sequence) {
  const std::string plain = sequence.size() > 3 && sequence[1] == '[' && sequence[2] != '['
                                ? plain_form(sequence)
                                : std::string(sequence);
  for (const Sequence& entry : kSequences) {
    if (entry.bytes == plain) return {key_event(entry.key)};
  }
  return {};  // a sequence we have no key for
}

std::vector<InputEvent> wheel(int button) {
  if (button == 64) return {{InputEvent::Kind::wheel_up, {}}};
  if (button == 65) return {{InputEvent::Kind::wheel_down, {}}};
  return {};  // clicks and moves give nothing
}

// The wheel in the SGR form "\x1b[<64;12;5M".
std::vector<InputEvent> sgr_mouse(std::string_view sequence) {
  int button = 0;
  for (std::size_t i = 3; i < sequence.size() && sequence[i] >= '0' && sequence[i] <= '9'; ++i) {
    button = button * 10 + (sequence[i] - '0');
    if (button > 1000) break;
  }
  return wheel(button);
}

enum class Progress { incomplete, complete, broken };

// How far an escape sequence has come.
Progress escape_progress(std::string_view s) {
  if (s.size() < 2) return Progress::incomplete;
  if (s[1] == 'O') return s.size() == 3 ? Progress::complete : Progress::incomplete;
  if (s[1] != '[') return Progress::broken;
  if (s.size() < 3) return Progress::incomplete;
  if (s[2] == 'M') return s.size() == 6 ? Progress::complete : Progress::incomplete;  // X10 mouse
  if (s[2] == '[') return s.size() == 4 ? Progress::complete : Progress::incomplete;  // Linux Fn
  const auto last = static_cast<std::uint8_t>(s.back());
  if (s[2] == '<') {
    return last == 'M' || last == 'm' ? Progress::complete : Progress::incomplete;
  }
  return is_final_byte(last) ? Progress::complete : Progress::incomplete;
}

std::vector<InputEvent> decode_escape(std::string_view s) {
  if (s.size() == 6 && s[2] == 'M') return wheel(static_cast<std::uint8_t>(s[3]) - 32);
  if (s[1] == '[' && s[2] == '<') return sgr_mouse(s);
  return look_up(s);
}

void append(std::vector<InputEvent>& to, const std::vector<InputEvent>& events) {
  to.insert(to.end(), events.begin(), events.end());
}

}  // namespace

std::vector<InputEvent> KeyParser::feed(std::uint8_t byte, std::int64_t now_ms) {
  if (pending_.empty()) {
    if (byte == kEscByte || utf8_length(byte) > 0) {
      pending_.assign(1, static_cast<char>(byte));
      pending_since_ms_ = now_ms;
      return {};
    }
    if (byte >= 0x80) return {};  // a stray continuation byte or no UTF-8 at all
    return {key_event(plain_key(byte))};
  }
  if (static_cast<std::uint8_t>(pending_[0]) == kEscByte) {
    pending_ += static_cast<char>(byte);
    switch (escape_progress(pending_)) {
      case Progress::incomplete:
        if (pending_.size() < kLongestSequence) return {};
        pending_.clear();
        return {};
      case Progress::complete: {
        const std::string sequence = std::move(pending_);
        pending_.clear();
        return decode_escape(sequence);
      }
      case Progress::broken:
        break;
    }
    // Esc and then a byte that starts no sequence: an Esc key, then that byte on its own.
    pending_.clear();
    std::vector<InputEvent> events{key_event(KeyPress::plain(key::kEsc))};
    append(events, feed(byte, now_ms));
    return events;
  }
  // A UTF-8 character under way.
  if ((byte & 0xC0) != 0x80) {
    pending_.clear();
    return feed(byte, now_ms);
  }
  pending_ += static_cast<char>(byte);
  if (pending_.size() < utf8_length(static_cast<std::uint8_t>(pending_[0]))) return {};
  const std::string character = std::move(pending_);
  pending_.clear();
  const std::string byte_437 = utf8_to_cp437(character);
  if (byte_437.empty()) return {};
  return {key_event(KeyPress::plain(static_cast<std::uint8_t>(byte_437[0])))};
}

std::vector<InputEvent> KeyParser::poll(std::int64_t now_ms) {
  if (pending_.empty() || now_ms - pending_since_ms_ < kEscDelayMs) return {};
  return flush_pending();
}

std::optional<int> KeyParser::wait_hint(std::int64_t now_ms) const {
  if (pending_.empty()) return std::nullopt;
  const std::int64_t left = pending_since_ms_ + kEscDelayMs - now_ms;
  return left > 0 ? static_cast<int>(left) : 0;
}

// The delay is over with a sequence unfinished: the Esc key was pressed on its own, and what
// followed it was typed; an unfinished UTF-8 character is dropped.
std::vector<InputEvent> KeyParser::flush_pending() {
  const std::string held = std::move(pending_);
  pending_.clear();
  if (static_cast<std::uint8_t>(held[0]) != kEscByte) return {};
  std::vector<InputEvent> events{key_event(KeyPress::plain(key::kEsc))};
  for (std::size_t i = 1; i < held.size(); ++i) {
    events.push_back(key_event(plain_key(static_cast<std::uint8_t>(held[i]))));
  }
  return events;
}

}  // namespace gemmora::console
