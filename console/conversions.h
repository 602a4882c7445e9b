// The typed-line conversions: what "%d", "%i" and "%s" accept from one word of a typed line; and
// "%d" on output, which "%i" on output is too.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The most bytes "%d" writes: "-2147483648".
inline constexpr std::size_t kMaxDecimal = 11;

// "%d" on output, as std::to_chars writes it, two digits at a time: the list and export write
// millions of figures. Writes at `at` and returns the end.
[[gnu::always_inline]] inline char* write_decimal(char* at, std::int32_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    *at++ = '-';
    magnitude = 0u - magnitude;
  }
  // The digits: log10 estimated from the number of bits, one more from its power of ten on (0,
  // first, gives 0 its one digit).
  static constexpr std::uint32_t kPowers[] = {0,      10,      100,      1000,      10000,
                                              100000, 1000000, 10000000, 100000000, 1000000000};
  const auto estimate = static_cast<std::size_t>((std::bit_width(magnitude) * 1233) >> 12);
  const std::size_t digits = estimate + (magnitude >= kPowers[estimate] ? 1 : 0);
  char* const end = at + digits;
  char* p = end;
  for (; magnitude >= 100; magnitude /= 100) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (magnitude % 100), 2);
  }
  if (magnitude >= 10) {
    std::memcpy(p - 2, kPairs + 2 * magnitude, 2);
  } else {
    p[-1] = static_cast<char>('0' + magnitude);
  }
  return end;
}

}  // namespace gemmora::console
