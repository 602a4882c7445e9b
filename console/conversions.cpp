#include "console/conversions.h"

namespace gemmora::console {

std::string_view without_blanks_around(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

struct SignedDigits {
  bool negative = false;
  std::string_view digits;
};

SignedDigits split_sign(std::string_view word) {
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    return {word.front() == '-', word.substr(1)};
  }
  return {false, word};
}

// A digit's value: 0-9, then a-z or A-Z from 10; 36 for anything else.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

// The value of `digits` in `base` with its sign; nothing when a character is no digit or the
// value leaves the 32-bit range. Once past the range the value only grows (leading zeros keep it
// 0), so the reading stops there.
std::optional<std::int32_t> to_int32(SignedDigits number, int base) {
  const std::string_view digits = number.digits;
  if (digits.empty()) return std::nullopt;
  const std::uint64_t limit = number.negative ? 2147483648ULL : 2147483647ULL;
  std::uint64_t magnitude = 0;
  for (const char c : digits) {
    const int digit = digit_value(c);
    if (digit >= base) return std::nullopt;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) return std::nullopt;
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(number.negative ? -value : value);
}

}  // namespace

std::optional<std::int32_t> parse_decimal(std::string_view word) {
  return to_int32(split_sign(word), 10);
}

std::optional<std::int32_t> parse_based(std::string_view word) {
  SignedDigits number = split_sign(word);
  std::string_view& digits = number.digits;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    return to_int32(number, 16);
  }
  if (digits.size() >= 2 && digits[0] == '0') {
    digits.remove_prefix(1);
    return to_int32(number, 8);
  }
  return to_int32(number, 10);
}

}  // namespace gemmora::console
