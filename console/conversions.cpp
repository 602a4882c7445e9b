#include "console/conversions.h"

#include <charconv>

namespace gemmora::console {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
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

// The value of `digits` in `base` with its sign; nothing when a character is no digit or the
// value leaves the 32-bit range.
std::optional<std::int32_t> to_int32(SignedDigits number, int base) {
  const std::string_view digits = number.digits;
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  const std::uint64_t limit = number.negative ? 2147483648ULL : 2147483647ULL;
  if (magnitude > limit) return std::nullopt;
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
