// The typed-line conversions: what "%d", "%i" and "%s" accept from one word of a typed line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gemmora::console {

// A blank, a tab or a line end: what separates words and what each conversion skips first.
inline constexpr std::string_view kBlanks = " \t\n";
constexpr bool is_blank(char c) {
  return c == kBlanks[0] || c == kBlanks[1] || c == kBlanks[2];
}
// The text without the blanks around it: the word a line read takes from a line that holds
// this text, when it holds one word.
std::string_view without_blanks_around(std::string_view text);
// "%d": an optional sign and decimal digits, the whole word, within 32 bits.
std::optional<std::int32_t> parse_decimal(std::string_view word);
// "%i": like "%d", with a leading 0 for octal and 0x or 0X for hexadecimal.
std::optional<std::int32_t> parse_based(std::string_view word);

}  // namespace gemmora::console
