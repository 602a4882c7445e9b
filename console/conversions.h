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
constexpr std::string_view without_blanks_around(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Every conversion reads one word, and an import millions of them: they are defined here and
// always inlined, so that no result goes through memory on its way back (GCC assembles a returned
// optional there, piece by piece, and the caller then waits on reading it whole).
namespace detail {

struct SignedDigits {
  bool negative = false;
  std::string_view digits;
};

constexpr SignedDigits split_sign(std::string_view word) {
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    return {word.front() == '-', word.substr(1)};
  }
  return {false, word};
}

// A digit's value in `base` (8, 10 or 16): 0-9, then a-f or A-F from 10; `base` or more for
// anything else.
template <unsigned base>
constexpr unsigned digit_value(char c) {
  const unsigned decimal = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
  if (base <= 10 || decimal < 10) return decimal;
  const unsigned letter = (static_cast<unsigned>(static_cast<unsigned char>(c)) | 0x20) - 'a';
  return letter < base - 10 ? letter + 10 : base;
}

// The value of `digits` in `base` with its sign; nothing when a character is no digit or the
// value leaves the 32-bit range. Once past the range the value only grows (leading zeros keep it
// 0), so the reading stops there.
template <unsigned base>
[[gnu::always_inline]] constexpr std::optional<std::int32_t> to_int32(SignedDigits number) {
  const std::string_view digits = number.digits;
  if (digits.empty()) return std::nullopt;
  const std::uint64_t limit = number.negative ? 2147483648ULL : 2147483647ULL;
  std::uint64_t magnitude = 0;
  for (const char c : digits) {
    const unsigned digit = digit_value<base>(c);
    if (digit >= base) return std::nullopt;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return std::nullopt;
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(number.negative ? -value : value);
}

}  // namespace detail

// "%d": an optional sign and decimal digits, the whole word, within 32 bits.
[[gnu::always_inline]] constexpr std::optional<std::int32_t> parse_decimal(std::string_view word) {
  return detail::to_int32<10>(detail::split_sign(word));
}

// "%i": like "%d", with a leading 0 for octal and 0x or 0X for hexadecimal.
[[gnu::always_inline]] constexpr std::optional<std::int32_t> parse_based(std::string_view word) {
  detail::SignedDigits number = detail::split_sign(word);
  std::string_view& digits = number.digits;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    return detail::to_int32<16>(number);
  }
  if (digits.size() >= 2 && digits[0] == '0') {
    digits.remove_prefix(1);
    return detail::to_int32<8>(number);
  }
  return detail::to_int32<10>(number);
}

}  // namespace gemmora::console
