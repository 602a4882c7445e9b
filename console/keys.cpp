#include "console/keys.h"

#include <algorithm>
#include <array>
#include <charconv>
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
// "\x1b[3;2~", "\x1bO2P") are taken off before the look-up.
constexpr std::array<Sequence, 53> kSequences{{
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
    {"\x1b[P", function_key(59)},  // F1 to F4 with a modifier: "\x1b[1;2P"
    {"\x1b[Q", function_key(60)},
    {"\x1b[R", function_key(61)},
    {"\x1b[S", function_key(62)},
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
    {"\x1b[Z", function_key(15)},              // Shift-Tab, as the PC keyboard gives it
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

void append(std::vector<InputEvent>& to, const std::vector<InputEvent>& events) {
  to.insert(to.end(), events.begin(), events.end());
}

// The byte that ends a control sequence.
bool is_final_byte(std::uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}
// The bytes between "\x1b[" and the final byte: parameters ("1;5", "<64;3;9") and blanks.
bool is_inner_byte(std::uint8_t byte) {
  return byte >= 0x20 && byte <= 0x3F;
}
bool is_modifier_digit(char c) {
  return (c >= '0' && c <= '9') || c == ';';
}

std::size_t utf8_length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // no lead byte
}

std::vector<InputEvent> table_key(std::string_view plain) {
  for (const Sequence& entry : kSequences) {
    if (entry.bytes == plain) return {key_event(entry.key)};
  }
  return {};  // a sequence we have no key for
}

// "\x1b[1;5A" -> "\x1b[A", "\x1b[3;2~" -> "\x1b[3~". Other parameter bytes ("\x1b[?1;2c", a
// terminal's answer to a query) make no key.
std::vector<InputEvent> csi_key(std::string_view sequence) {
  const char final_byte = sequence.back();
  const std::string_view parameters = sequence.substr(2, sequence.size() - 3);
  if (!std::all_of(parameters.begin(), parameters.end(), is_modifier_digit)) return {};
  if (final_byte != '~') return table_key(std::string("\x1b[") + final_byte);
  return table_key("\x1b[" + std::string(parameters.substr(0, parameters.find(';'))) + '~');
}

// Button 64 is the wheel turned up, 65 down, whichever of Shift, Meta and Ctrl was held.
std::vector<InputEvent> wheel(int button) {
  constexpr int kModifierBits = 4 | 8 | 16;
  if (button < 0) return {};
  const int plain_button = button & ~kModifierBits;
  if (plain_button == 64) return {{InputEvent::Kind::wheel_up, {}}};
  if (plain_button == 65) return {{InputEvent::Kind::wheel_down, {}}};
  return {};  // clicks, releases and moves give nothing
}

// The SGR form "\x1b[<64;12;5M" (a press) or "...m" (a release).
std::vector<InputEvent> sgr_mouse(std::string_view sequence) {
  if (sequence.back() != 'M' && sequence.back() != 'm') return {};
  int button = -1;
  const std::string_view fields = sequence.substr(3);
  std::from_chars(fields.data(), fields.data() + fields.size(), button);
  return wheel(button);
}

enum class Progress { incomplete, complete, broken };

// How far an escape sequence (Esc and at least one more byte) has come; broken when its last
// byte cannot belong to it.
Progress escape_progress(std::string_view s) {
  const auto last = static_cast<std::uint8_t>(s.back());
  if (s.size() == 2) return last == '[' || last == 'O' ? Progress::incomplete : Progress::broken;
  const bool csi = s[1] == '[';
  if (csi && s[2] == 'M') {  // X10 mouse: three raw bytes follow
    return s.size() == 6 ? Progress::complete : Progress::incomplete;
  }
  if (csi && s[2] == '[') {  // Linux console F1 to F5
    if (s.size() == 3) return Progress::incomplete;
    return is_final_byte(last) ? Progress::complete : Progress::broken;
  }
  if (is_final_byte(last)) return Progress::complete;
  const bool inner = csi ? is_inner_byte(last) : is_modifier_digit(static_cast<char>(last));
  return inner ? Progress::incomplete : Progress::broken;
}

std::vector<InputEvent> decode_escape(std::string_view s) {
  if (s[1] == 'O') return table_key(std::string("\x1bO") + s.back());  // "\x1bO2P" is F1 too
  if (s[2] == 'M') return wheel(static_cast<std::uint8_t>(s[3]) - 32);
  if (s[2] == '<') return sgr_mouse(s);
  if (s[2] == '[') return table_key(s);
  return csi_key(s);
}

bool is_cut_mouse_report(std::string_view held) {
  return held.size() > 2 && held[1] == '[' && held[2] == 'M';
}

// Bytes held after an Esc that turned out to start no sequence: the Esc key, then each byte as
// the key it is on its own.
std::vector<InputEvent> typed_keys(std::string_view held) {
  if (held.size() >= kLongestSequence || is_cut_mouse_report(held)) return {};
  std::vector<InputEvent> events{key_event(KeyPress::plain(key::kEsc))};
  for (const char byte : held.substr(1)) {
    events.push_back(key_event(plain_key(static_cast<std::uint8_t>(byte))));
  }
  return events;
}

}  // namespace

std::vector<InputEvent> KeyParser::feed(std::uint8_t byte, std::int64_t now_ms) {
  // A byte that comes after the delay is no part of what was held: that is decided first.
  std::vector<InputEvent> events = poll(now_ms);
  if (pending_.empty()) {
    if (byte == kEscByte || utf8_length(byte) > 0) {
      pending_.assign(1, static_cast<char>(byte));
      pending_since_ms_ = now_ms;
    } else if (byte < 0x80) {
      events.push_back(key_event(plain_key(byte)));
    }  // else a stray continuation byte, or no UTF-8 at all: dropped
    return events;
  }
  if (static_cast<std::uint8_t>(pending_[0]) == kEscByte) {
    if (pending_.size() >= kLongestSequence) {
      // Longer than any key: the rest is skipped up to the sequence's end, the buffer kept full.
      if (is_inner_byte(byte)) return events;
      pending_.clear();
      if (!is_final_byte(byte)) append(events, feed(byte, now_ms));
      return events;
    }
    pending_ += static_cast<char>(byte);
    switch (escape_progress(pending_)) {
      case Progress::incomplete:
        return events;
      case Progress::complete: {
        const std::string sequence = std::move(pending_);
        pending_.clear();
        append(events, decode_escape(sequence));
        return events;
      }
      case Progress::broken:
        break;
    }
    pending_.pop_back();
    const std::string held = std::move(pending_);
    pending_.clear();
    append(events, typed_keys(held));
    append(events, feed(byte, now_ms));
    return events;
  }
  // A UTF-8 character under way; a byte that cannot continue it drops it and counts on its own.
  if ((byte & 0xC0) != 0x80) {
    pending_.clear();
    append(events, feed(byte, now_ms));
    return events;
  }
  pending_ += static_cast<char>(byte);
  if (pending_.size() < utf8_length(static_cast<std::uint8_t>(pending_[0]))) return events;
  const std::string character = std::move(pending_);
  pending_.clear();
  // A character whose byte is a control (• is the bell, ♪ Enter) is dropped as one without a byte.
  const std::string byte_437 = typed_utf8_to_cp437(character);
  if (!byte_437.empty()) {
    events.push_back(key_event(KeyPress::plain(static_cast<std::uint8_t>(byte_437[0]))));
  }
  return events;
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
  return typed_keys(held);
}

}  // namespace gemmora::console
