// The key table: the bytes terminals send, turned into the program's key codes.
#include <gtest/gtest.h>

#include "console/cp437.h"
#include "console/keys.h"
#include "console/viewport.h"

namespace gemmora::console {
namespace {

// Feeds `bytes` at one moment, then lets the Esc delay pass; returns the codes in order.
std::vector<int> codes_of(std::string_view bytes) {
  // All bytes arrive at time 0, so no delay passes between them; the poll at 1000 brings out what
  // the parser still holds, such as a lone Esc.
  KeyParser parser;
  std::vector<InputEvent> events;
  for (char byte : bytes) {
    auto got = parser.feed(static_cast<std::uint8_t>(byte), 0);
    events.insert(events.end(), got.begin(), got.end());
  }
  auto late = parser.poll(1000);
  events.insert(events.end(), late.begin(), late.end());
  std::vector<int> codes;
  for (const InputEvent& event : events) {
    if (event.kind != InputEvent::Kind::key) {
      // Wheel turns carry no key code, so they are written as negative numbers, which no key in
      // the table uses.
      codes.push_back(event.kind == InputEvent::Kind::wheel_up ? -1 : -2);
      continue;
    }
    // A key may carry two codes, as Up does with 224 and 72. They are laid end to end, so the
    // result does not show where one key stops and the next begins.
    for (int i = 0; i < event.key.count; ++i) codes.push_back(event.key.codes[i]);
  }
  return codes;
}

// The bytes come from string literals, whose length is taken up to the first NUL, so a case cannot
// hold a zero byte. Empty codes mean that the input must give no event at all.
struct KeyCase {
  const char* what;
  std::string_view bytes;
  std::vector<int> codes;
};

TEST(KeyTable, TerminalSequencesGiveTheProgramsCodes) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\xac" joined
  // to "b" would read as \xacb. In the X10 wheel report the button byte is a backquote, 96, which
  // is 64 + 32; the SGR form writes its button in decimal without the 32.
  const KeyCase cases[] = {
      {"Up", "\x1b[A", {224, 72}},
      {"Up, application mode", "\x1bOA", {224, 72}},
      {"Down", "\x1b[B", {224, 80}},
      {"Left", "\x1b[D", {224, 75}},
      {"Right", "\x1bOC", {224, 77}},
      {"Home", "\x1b[H", {224, 71}},
      {"Home, vt", "\x1b[1~", {224, 71}},
      {"End", "\x1b[F", {224, 79}},
      {"End, vt", "\x1b[4~", {224, 79}},
      {"PgUp", "\x1b[5~", {224, 73}},
      {"PgDn", "\x1b[6~", {224, 81}},
      {"Ins", "\x1b[2~", {224, 82}},
      {"Del", "\x1b[3~", {224, 83}},
      {"F1", "\x1bOP", {0, 59}},
      {"F1, Linux console", "\x1b[[A", {0, 59}},
      {"F4", "\x1bOS", {0, 62}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F10", "\x1b[21~", {0, 68}},
      {"F11", "\x1b[23~", {224, 133}},
      {"F12", "\x1b[24~", {224, 134}},
      {"Ctrl-Up", "\x1b[1;5A", {224, 72}},
      {"Shift-Del", "\x1b[3;2~", {224, 83}},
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
      {"an unknown sequence gives nothing", "\x1b[99~z", {'z'}},
      {"é in UTF-8 arrives as its code page 437 byte", "\xc3\xa9", {0x82}},
      {"▓ in UTF-8", "\xe2\x96\x93", {0xB2}},
      {"a character without a byte is ignored",
       "a\xe2\x82\xac"
       "b",
       {'a', 'b'}},
      {"a broken UTF-8 byte is dropped",
       "\xc3"
       "a\x80"
       "b",
       {'a', 'b'}},
      {"wheel up, X10 form", "\x1b[M`!!", {-1}},
      {"wheel down, SGR form", "\x1b[<65;10;5M", {-2}},
      {"a click gives nothing", "\x1b[<0;10;5M\x1b[<0;10;5m\x1b[M !!", {}},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(codes_of(c.bytes), c.codes) << c.what;
}

TEST(KeyTable, ALoneEscIsDecidedByTheClock) {
  KeyParser parser;
  // Esc may be the start of a sequence, so feeding it gives nothing yet.
  EXPECT_TRUE(parser.feed(0x1b, 100).empty());
  EXPECT_EQ(parser.wait_hint(100), KeyParser::kEscDelayMs);
  // One millisecond short of the delay still gives nothing; the next poll, at exactly the delay,
  // must give the key.
  EXPECT_TRUE(parser.poll(100 + KeyParser::kEscDelayMs - 1).empty()) << "still waiting";
  const auto events = parser.poll(100 + KeyParser::kEscDelayMs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].key, KeyPress::plain(27));
  // With nothing held back there is no moment to wake up for.
  EXPECT_EQ(parser.wait_hint(200), std::nullopt);
}

TEST(KeyTable, ASequenceSplitAcrossReadsWithinTheDelayIsOneKey) {
  KeyParser parser;
  EXPECT_TRUE(parser.feed(0x1b, 0).empty());
  // Polling between the bytes must not give up the Esc; this relies on a delay longer than 5 ms.
  EXPECT_TRUE(parser.poll(5).empty());
  EXPECT_TRUE(parser.feed('[', 6).empty());
  // The final byte completes the key at once, without a poll.
  const auto events = parser.feed('B', 9);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].key, KeyPress::extended(224, 80));
}

TEST(KeyTable, AnEndlessSequenceIsDroppedAndTheParserGoesOn) {
  std::string endless = "\x1b[";
  endless += std::string(100, '1');
  endless += "y";
  // A y could itself end a sequence, so getting it as a key shows that the parser had given up
  // before reaching it. What became of the digits is left open.
  EXPECT_EQ(codes_of(endless).back(), 'y');
}

TEST(CodePage437, EveryByteRoundTripsThroughItsGlyph) {
  // Starts at 1 because byte 0 shows as a space, which already belongs to byte 32. The round trip
  // also proves that the other 255 glyphs all differ.
  for (int byte = 1; byte < 256; ++byte) {
    EXPECT_EQ(cp437_byte(cp437_glyph(static_cast<std::uint8_t>(byte))), byte) << byte;
  }
  EXPECT_EQ(cp437_glyph(0xB2), U'\u2593');
  EXPECT_EQ(cp437_glyph(0x82), U'\u00e9');
  EXPECT_EQ(cp437_glyph(0), U' ');
  EXPECT_EQ(cp437_byte(U'\u20ac'), std::nullopt);
  // A character without a byte is left out rather than replaced: the euro sign vanishes between
  // the space and the exclamation mark.
  EXPECT_EQ(utf8_to_cp437("caf\xc3\xa9 \xe2\x82\xac!"), "caf\x82 !");
}

struct ViewportCase {
  const char* what;
  int top_before;
  int cursor_row;
  bool cleared;
  int top_after;
};

TEST(Viewport, TheWindowFollowsTheCursorAndGoesBackToTheTopAfterAClear) {
  constexpr int kHeight = 24;
  // With 24 rows in view, row 30 needs top 30 - 23 = 7. After a clear the window starts from 0
  // again, so row 40 gives 40 - 23 = 17; merely scrolling up from 50 would have given 40.
  const ViewportCase cases[] = {
      {"a row in view moves nothing", 0, 20, false, 0},
      {"a row below scrolls just far enough", 0, 30, false, 7},
      {"a row above scrolls up to it", 10, 4, false, 4},
      {"after a clear the window is back at the top", 50, 3, true, 0},
      {"after a clear a deep cursor still shows", 50, 40, true, 17},
  };
  for (const ViewportCase& c : cases) {
    Viewport viewport;
    // Brings a new viewport to the wanted top: for 10, following row 33 scrolls down to 33 - 23 =
    // 10, and row 10 is then in view already, so the second call moves nothing.
    viewport.follow(c.top_before + kHeight - 1, kHeight, 0);
    viewport.follow(c.top_before, kHeight, 0);
    ASSERT_EQ(viewport.top(), c.top_before) << c.what;
    // Going from 0 to 1 in the last argument is what tells the viewport of a clear.
    viewport.follow(c.cursor_row, kHeight, c.cleared ? 1 : 0);
    EXPECT_EQ(viewport.top(), c.top_after) << c.what;
  }
}

TEST(Viewport, TheWheelScrollsWithinTheUsedRows) {
  Viewport viewport;
  viewport.scroll_by(-3, 24, 100);
  EXPECT_EQ(viewport.top(), 0);
  viewport.scroll_by(60, 24, 100);
  EXPECT_EQ(viewport.top(), 60);
  // 60 + 60 would be 120, but the last full window of 100 rows starts at 100 - 24 = 76.
  viewport.scroll_by(60, 24, 100);
  EXPECT_EQ(viewport.top(), 76);
  // Only 10 rows are in use now, so the top drops from 76 to 0 although the wheel turned down.
  viewport.scroll_by(3, 24, 10);
  EXPECT_EQ(viewport.top(), 0) << "a buffer shorter than the window does not scroll";
}

}  // namespace
}  // namespace gemmora::console
