// Code page 437: the glyph each byte shows as, and typed UTF-8 turned back into bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "console/cp437.h"

namespace gemmora::console {
namespace {

// Byte 0 is left out because it shows as a blank, and a blank turns back into 0x20. The round trip
// also proves that the other 255 glyphs all differ. The counter is an int, since a std::uint8_t
// could never reach 256 and the loop would not end.
TEST(CodePage437, EveryNonZeroByteRoundTripsThroughItsGlyph) {
  for (int byte = 1; byte < 256; ++byte) {
    EXPECT_EQ(cp437_byte(cp437_glyph(static_cast<std::uint8_t>(byte))), byte) << byte;
  }
}

TEST(CodePage437, BytesShowAsTheirGlyphs) {
  const struct {
    std::uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x1F, U'\u25BC'}, {0x20, U' '},
      {'A', U'A'},       {0x7F, U'\u2302'}, {0x82, U'\u00E9'}, {0xB0, U'\u2591'},
      {0xB2, U'\u2593'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFF, U'\u00A0'},
  };
  // The braces turn the byte into an int, so a failure prints its number and not a raw character.
  for (const auto& c : cases) EXPECT_EQ(cp437_glyph(c.byte), c.glyph) << int{c.byte};
}

// A line feed has no byte here although 0x0A has a glyph: the lookup goes by glyphs, not by
// control codes.
TEST(CodePage437, CharactersWithoutAByteHaveNone) {
  EXPECT_EQ(cp437_byte(U' '), 0x20) << "the blank is 0x20, not byte 0";
  EXPECT_EQ(cp437_byte(U'~'), 0x7E);
  for (const char32_t c : {U'\0', U'\n', U'\u20AC', U'\U0001F600'}) {
    EXPECT_EQ(cp437_byte(c), std::nullopt) << static_cast<std::uint32_t>(c);
  }
}

TEST(CodePage437, TypedUtf8BecomesBytesAndWhatHasNoByteIsDropped) {
  // Some literals are split because a hex escape takes in every hex digit after it, so the "b"
  // would become part of the escape. Malformed input must not decode to something plausible:
  // \xe0\x81\x81 would give 1 * 64 + 1 = 0x41, an A, if overlong forms were let through.
  const struct {
    const char* what;
    std::string_view utf8;
    std::string_view bytes;
  } cases[] = {
      {"plain text", "Gold 22K", "Gold 22K"},
      {"é", "caf\xc3\xa9", "caf\x82"},
      {"the dark shade", "\xe2\x96\x93\xe2\x96\x93", "\xb2\xb2"},
      {"no-break space", "\xc2\xa0", "\xff"},
      {"a character without a byte",
       "a\xe2\x82\xac"
       "b",
       "ab"},
      {"a four-byte character without a byte", "\xf0\x9f\x98\x80!", "!"},
      {"a stray byte",
       "a\xff"
       "b",
       "ab"},
      {"a cut character keeps the byte after it", "\xc3(", "("},
      {"a cut character at the end", "ab\xe2\x96", "ab"},
      {"an overlong blank", "\xc0\xa0x", "x"},
      {"an overlong A", "\xe0\x81\x81x", "x"},
      {"a surrogate", "\xed\xa0\x80x", "x"},
      {"beyond Unicode", "\xf4\x90\x80\x80x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_cp437(c.utf8), c.bytes) << c.what;
}

// What the screens take from a typed or imported character: a byte they show, never one the
// console acts on (0x01 to 0x1F, 0x7F).
TEST(CodePage437, CharactersWhoseByteIsAControlStandForNothingShown) {
  const struct {
    char32_t c;
    std::optional<std::uint8_t> shown;
  } cases[] = {
      {U'\u263A', std::nullopt},
      {U'\u2022', std::nullopt},
      {U'\u266A', std::nullopt},
      {U'\u25BC', std::nullopt},
      {U'\u2302', std::nullopt},
      {U'\u20AC', std::nullopt},
      {U' ', 0x20},
      {U'~', 0x7E},
      {U'\u00C7', 0x80},
      {U'\u2593', 0xB2},
      {U'\u00A0', 0xFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_cp437_byte(c.c), c.shown) << static_cast<std::uint32_t>(c.c);
  }
  // The bullet and the note have the bytes 0x07 and 0x0D, both controls, and the euro sign has
  // none, so all three vanish; é stays as 0x82.
  EXPECT_EQ(typed_utf8_to_cp437("R\u2022i\u266Ang\u00E9\u20AC"), "Ring\x82");
}

}  // namespace
}  // namespace gemmora::console
