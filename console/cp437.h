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

}  // namespace gemmora::console
