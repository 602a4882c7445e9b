// The key table: the bytes terminals send, turned into the program's key codes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/keys.h"

namespace gemmora::console {
namespace {

constexpr int kWheelUp = -1;
constexpr int kWheelDown = -2;

// The key codes in order; a wheel event stands as kWheelUp or kWheelDown.
std::vector<int> codes_of(const std::vector<InputEvent>& events) {
  std::vector<int> codes;
  for (const InputEvent& event : events) {
    if (event.kind != InputEvent::Kind::key) {
      codes.push_back(event.kind == InputEvent::Kind::wheel_up ? kWheelUp : kWheelDown);
      continue;
    }
    // A key carries one code or a pair, and the pairs are laid flat into the list: Up adds 224 and
    // then 72.
    for (int i = 0; i < event.key.count; ++i) codes.push_back(event.key.codes[i]);
  }
  return codes;
}

// Every byte gets the same time, so no delay can run out between two of them. The parser belongs
// to the caller, who can go on to ask what it still holds.
std::vector<InputEvent> feed_all(KeyParser& parser, std::string_view bytes, std::int64_t now) {
  std::vector<InputEvent> events;
  for (char byte : bytes) {
    // A plain char may be signed, and the cast keeps a byte such as 0xc3 from turning negative.
    const auto got = parser.feed(static_cast<std::uint8_t>(byte), now);
    events.insert(events.end(), got.begin(), got.end());
  }
  return events;
}

// Feeds `bytes` at one moment, then lets the Esc delay pass; returns the codes in order.
std::vector<int> codes_of(std::string_view bytes) {
  KeyParser parser;
  std::vector<InputEvent> events = feed_all(parser, bytes, 0);
  // A poll at 1000 is far past the Esc delay, so whatever is still held gets settled: a lone Esc
  // comes out as 27, while an unfinished sequence or character is dropped. Its events come after
  // those of the bytes, which keeps the order typed.
  const auto late = parser.poll(1000);
  events.insert(events.end(), late.begin(), late.end());
  return codes_of(events);
}

// The views point into string literals, which outlive the table. A view made from a literal ends
// at its first zero byte, so a case can't hold one as written here.
struct KeyCase {
  const char* what;
  std::string_view bytes;
  std::vector<int> codes;
};

// A modifier leaves the key's code as it is, so Ctrl-Up gives the pair of Up; Shift-Tab has a code
// of its own. In the X10 form the button is sent with 32 added: "`" is 96, so 64, the wheel going
// up, and "a" is 65, going down. The two bytes after the button belong to the report and must be
// swallowed, or they would arrive as typed keys. With Ctrl held, 16 is added to the button, which
// makes 80 of 64.
TEST(KeyTable, TerminalSequencesGiveTheProgramsCodes) {
  const KeyCase cases[] = {
      {"Up", "\x1b[A", {224, 72}},
      {"Up, application mode", "\x1bOA", {224, 72}},
      {"Down", "\x1b[B", {224, 80}},
      {"Down, application mode", "\x1bOB", {224, 80}},
      {"Left", "\x1b[D", {224, 75}},
      {"Left, application mode", "\x1bOD", {224, 75}},
      {"Right", "\x1b[C", {224, 77}},
      {"Right, application mode", "\x1bOC", {224, 77}},
      {"Home", "\x1b[H", {224, 71}},
      {"Home, application mode", "\x1bOH", {224, 71}},
      {"Home, tmux and screen", "\x1b[1~", {224, 71}},
      {"Home, rxvt", "\x1b[7~", {224, 71}},
      {"End", "\x1b[F", {224, 79}},
      {"End, application mode", "\x1bOF", {224, 79}},
      {"End, tmux and screen", "\x1b[4~", {224, 79}},
      {"End, rxvt", "\x1b[8~", {224, 79}},
      {"PgUp", "\x1b[5~", {224, 73}},
      {"PgDn", "\x1b[6~", {224, 81}},
      {"Ins", "\x1b[2~", {224, 82}},
      {"Del", "\x1b[3~", {224, 83}},
      {"F1", "\x1bOP", {0, 59}},
      {"F1, vt", "\x1b[11~", {0, 59}},
      {"F1, Linux console", "\x1b[[A", {0, 59}},
      {"F2", "\x1bOQ", {0, 60}},
      {"F2, vt", "\x1b[12~", {0, 60}},
      {"F2, Linux console", "\x1b[[B", {0, 60}},
      {"F3", "\x1bOR", {0, 61}},
      {"F3, vt", "\x1b[13~", {0, 61}},
      {"F3, Linux console", "\x1b[[C", {0, 61}},
      {"F4", "\x1bOS", {0, 62}},
      {"F4, vt", "\x1b[14~", {0, 62}},
      {"F4, Linux console", "\x1b[[D", {0, 62}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F5, Linux console", "\x1b[[E", {0, 63}},
      {"F6", "\x1b[17~", {0, 64}},
      {"F7", "\x1b[18~", {0, 65}},
      {"F8", "\x1b[19~", {0, 66}},
      {"F9", "\x1b[20~", {0, 67}},
      {"F10", "\x1b[21~", {0, 68}},
      {"F11", "\x1b[23~", {224, 133}},
      {"F12", "\x1b[24~", {224, 134}},
      {"Ctrl-Up", "\x1b[1;5A", {224, 72}},
      {"Shift-Del", "\x1b[3;2~", {224, 83}},
      {"Shift-F1, xterm", "\x1b[1;2P", {0, 59}},
      {"Shift-F1, older terminals", "\x1bO2P", {0, 59}},
      {"Shift-F5", "\x1b[15;2~", {0, 63}},
      {"Shift-Tab", "\x1b[Z", {0, 15}},
      {"two keys in one read", "\x1b[A\x1b[6~", {224, 72, 224, 81}},
      {"Enter as CR", "\r", {13}},
      {"Enter as LF", "\n", {13}},
      {"Backspace as DEL", "\x7f", {8}},
      {"Backspace as ^H", "\b", {8}},
      {"Tab", "\t", {9}},
      {"Ctrl-A", "\x01", {1}},
      {"letters", "yN7", {'y', 'N', '7'}},
      {"a lone Esc", "\x1b", {27}},
      {"Esc then a letter", "\x1bx", {27, 'x'}},
      {"Esc Esc", "\x1b\x1b", {27, 27}},
      {"Esc then Enter", "\x1b\r", {27, 13}},
      {"Esc, [ and Enter: no sequence", "\x1b[\r", {27, '[', 13}},
      {"Esc then é", "\x1b\xc3\xa9", {27, 0x82}},
      {"an unknown sequence gives nothing", "\x1b[99~z", {'z'}},
      {"an unknown application-mode sequence gives nothing", "\x1bOxz", {'z'}},
      {"a terminal's report gives nothing", "\x1b[?1;2cz", {'z'}},
      {"bracketed paste marks give nothing", "\x1b[200~ab\x1b[201~", {'a', 'b'}},
      {"é in UTF-8 arrives as its code page 437 byte", "\xc3\xa9", {0x82}},
      {"▓ in UTF-8", "\xe2\x96\x93", {0xB2}},
      {"a character without a byte is ignored",
       "a\xe2\x82\xac"
       "b",
       {'a', 'b'}},
      // Characters whose code page 437 byte is a control: they would act (ring, end the line,
      // take a character back), not show, so they are ignored as characters without a byte.
      {"\u2022, byte 0x07 (the bell), is ignored", "a\u2022b", {'a', 'b'}},
      {"\u263A, byte 0x01, is ignored", "\u263A", {}},
      {"\u25D8, byte 0x08, is no Backspace", "a\u25D8", {'a'}},
      {"\u25CB, byte 0x09, is no Tab", "\u25CB", {}},
      {"\u266A, byte 0x0D, is no Enter", "\u266A", {}},
      {"\u2190, byte 0x1B, is no Esc", "\u2190x", {'x'}},
      {"\u25BC, byte 0x1F, is ignored", "\u25BC", {}},
      {"\u2302, byte 0x7F, is ignored", "\u2302", {}},
      {"\u00A0, byte 0xFF, arrives", "\u00A0", {0xFF}},
      {"a broken UTF-8 byte is dropped",
       "\xc3"
       "a\x80"
       "b",
       {'a', 'b'}},
      {"an overlong form of A is no character", "\xe0\x81\x81", {}},
      {"wheel up, X10 form", "\x1b[M`!!", {kWheelUp}},
      {"wheel down, X10 form", "\x1b[Ma!!", {kWheelDown}},
      {"wheel up, SGR form", "\x1b[<64;10;5M", {kWheelUp}},
      {"wheel down, SGR form", "\x1b[<65;10;5M", {kWheelDown}},
      {"wheel up with Ctrl held", "\x1b[<80;10;5M", {kWheelUp}},
      {"a wheel report, then a key", "\x1b[<65;120;40My", {kWheelDown, 'y'}},
      {"a click gives nothing", "\x1b[<0;10;5M\x1b[<0;10;5m\x1b[M !!", {}},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(codes_of(c.bytes), c.codes) << c.what;
}

// Only feed is called here, never poll, so these keys have to come out without waiting for the
// clock.
TEST(KeyTable, WhatTheNextByteDecidesIsTakenAtOnce) {
  const KeyCase cases[] = {
      {"a complete sequence", "\x1b[A", {224, 72}},
      {"Esc then a letter", "\x1bx", {27, 'x'}},
      {"Esc then Enter", "\x1b\r", {27, 13}},
      {"a wheel report", "\x1b[<64;1;1M", {kWheelUp}},
  };
  for (const KeyCase& c : cases) {
    KeyParser parser;
    EXPECT_EQ(codes_of(feed_all(parser, c.bytes, 0)), c.codes) << c.what;
    // An empty hint means that nothing is held and the caller may wait for input without a time
    // limit.
    EXPECT_EQ(parser.wait_hint(0), std::nullopt) << c.what << ": nothing may stay held";
  }
}

// The hint counts down from the moment the Esc came, stays at 0 once the delay is over, and is
// empty when nothing is held. The fixed times 105 and 125 suit only a kEscDelayMs above 5 and no
// greater than 25, so a change of that constant may need new times here.
TEST(KeyTable, ALoneEscIsDecidedByTheClock) {
  KeyParser parser;
  EXPECT_TRUE(parser.feed(0x1b, 100).empty());
  EXPECT_EQ(parser.wait_hint(100), KeyParser::kEscDelayMs);
  EXPECT_TRUE(parser.poll(105).empty()) << "still waiting";
  EXPECT_EQ(parser.wait_hint(105), KeyParser::kEscDelayMs - 5);
  EXPECT_EQ(parser.wait_hint(100 + KeyParser::kEscDelayMs + 50), 0) << "already due";
  EXPECT_EQ(codes_of(parser.poll(125)), std::vector<int>{27});
  EXPECT_EQ(parser.wait_hint(200), std::nullopt);
  EXPECT_TRUE(parser.poll(300).empty()) << "the Esc is given once";
}

// The second Esc settles the first, which comes out at once, and starts a delay of its own at time
// 1. The last poll falls exactly on the end of that delay, so the Esc is due at that moment and
// not one later.
TEST(KeyTable, EscEscGivesOneEscAndWaitsForTheSecond) {
  KeyParser parser;
  EXPECT_TRUE(parser.feed(0x1b, 0).empty());
  EXPECT_EQ(codes_of(parser.feed(0x1b, 1)), std::vector<int>{27});
  EXPECT_TRUE(parser.poll(2).empty());
  EXPECT_TRUE(parser.wait_hint(2).has_value());
  EXPECT_EQ(codes_of(parser.poll(1 + KeyParser::kEscDelayMs)), std::vector<int>{27});
}

// The polls between the reads must neither give out the Esc nor lose the bytes already held, since
// the final "~" still needs them to make Ins.
TEST(KeyTable, ASequenceSplitAcrossReadsWithinTheDelayIsOneKey) {
  KeyParser parser;
  EXPECT_TRUE(parser.feed(0x1b, 0).empty());
  EXPECT_TRUE(parser.poll(5).empty());
  EXPECT_TRUE(parser.feed('[', 6).empty());
  EXPECT_TRUE(parser.feed('2', 8).empty());
  EXPECT_TRUE(parser.poll(9).empty());
  EXPECT_EQ(codes_of(parser.feed('~', 10)), (std::vector<int>{224, 82}));
}

// feed checks the time itself: at 30 the Esc from time 0 is overdue, so it comes out ahead of the
// "[" in the same call. The "A" that follows is a plain letter, which shows that the "[" opened no
// sequence.
TEST(KeyTable, BytesAfterTheDelayAreTypedKeysEvenWithoutAPoll) {
  KeyParser parser;
  EXPECT_TRUE(parser.feed(0x1b, 0).empty());
  EXPECT_EQ(codes_of(parser.feed('[', 30)), (std::vector<int>{27, '['}));
  EXPECT_EQ(codes_of(parser.feed('A', 31)), std::vector<int>{'A'});
}

TEST(KeyTable, AUtf8CharacterSplitAcrossReadsIsOneKeyAndACutOneIsDropped) {
  KeyParser parser;
  EXPECT_TRUE(parser.feed(0xc3, 0).empty());
  EXPECT_EQ(codes_of(parser.feed(0xa9, 3)), std::vector<int>{0x82});

  // The same parser is used again, so the first character must have left nothing behind. Unlike a
  // lone Esc, a lead byte whose delay runs out gives no key at all, and the "a" after it arrives
  // as typed.
  EXPECT_TRUE(parser.feed(0xc3, 10).empty());
  EXPECT_TRUE(parser.poll(100).empty());
  EXPECT_EQ(parser.wait_hint(100), std::nullopt);
  EXPECT_EQ(codes_of(parser.feed('a', 101)), std::vector<int>{'a'});
}

// 500 digits stand for a sequence that never seems to end. Its digits must not come out as typed
// keys, whichever way it stops. That differs from Esc, "[" and Enter with nothing between them,
// where all three are given as keys.
TEST(KeyTable, AnEndlessSequenceIsDroppedWholeAndTheParserGoesOn) {
  const std::string endless = "\x1b[" + std::string(500, '1');
  EXPECT_EQ(codes_of(endless + "~z"), std::vector<int>{'z'}) << "ended by its final byte";
  // Enter ends the sequence and is still given as a key itself, so the user's 13 is not lost with
  // the digits.
  EXPECT_EQ(codes_of(endless + "\r"), std::vector<int>{13}) << "cut short by Enter";
  // Nothing follows the digits here, so it is the late poll in codes_of that makes the parser give
  // them up.
  EXPECT_EQ(codes_of(endless), std::vector<int>{}) << "cut short by the delay";
}

}  // namespace
}  // namespace gemmora::console
