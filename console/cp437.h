// Code page 437: the byte each cell holds and the character a terminal shows for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gemmora::console {

// The glyph of a byte, as a Unicode code point (0xB2 is U+2593, the dark shade).
char32_t cp437_glyph(std::uint8_t byte);
// The byte whose glyph is `c`, or nothing when code page 437 has no such glyph.
std::optional<std::uint8_t> cp437_byte(char32_t c);
// Text typed as UTF-8 turned into code page 437 bytes; characters without a byte are dropped.
std::string utf8_to_cp437(std::string_view utf8);
// Appends the UTF-8 form of code page 437 bytes (each byte's glyph) to `out`.
void append_cp437_as_utf8(std::string& out, std::string_view cp437);

// The bytes the console takes as controls rather than glyphs: 0x01 to 0x1F and 0x7F, the line
// end, the tab and the bell among them, and the codes of Enter, Backspace and Esc.
constexpr bool is_control_byte(std::uint8_t byte) {
  return (byte >= 0x01 && byte < 0x20) || byte == 0x7F;
}
// The byte a character typed or imported stands for on the screens: its code page 437 byte, or
// nothing when it has none or when that byte is a control byte ("•" is 0x07, the bell),
// which would act instead of showing.
std::optional<std::uint8_t> shown_cp437_byte(char32_t c);
// Text typed as UTF-8 as the screens take it: each character as shown_cp437_byte gives it, the
// others dropped.
std::string typed_utf8_to_cp437(std::string_view utf8);

// Decodes one UTF-8 character at `text[at]`; returns it and moves `at` past it, or nothing
// (moving past the bad bytes, never past a byte that may start the next character) when the
// bytes are no valid character (overlong forms and surrogates included).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at);

// Text from a file or a command line as a message may show it on a terminal: UTF-8 characters
// as they are; every control character (C0, DEL, C1), every invisible format character (the
// bidirectional overrides, zero-width characters, the line separators) and every byte that is no
// UTF-8 as its bytes in \xNN, so that nothing a file holds can move the cursor, retitle or clear
// the terminal, or turn the rest of a line around.
std::string printable(std::string_view text);

}  // namespace gemmora::console
