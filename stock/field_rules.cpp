/*
 * Judges text by the field rules: one function finds the first fault in a field's bytes, the other
 * turns text into a category number. The header's category arithmetic is checked here at compile
 * time, so a change that breaks it stops the build. The only state kept is the table of names,
 * built at first use.
 */
#include "stock/field_rules.h"

#include <algorithm>
#include <array>

#include "console/conversions.h"
#include "console/cp437.h"

namespace gemmora::stock {

namespace {

// The six references name a category, their neighbours none.
constexpr bool only_the_six_name_a_category() {
  for (int n = 1; n <= kCategoryCount; ++n) {
    const std::uint32_t reference = category_reference(n);
    if (!names_a_category(reference) || names_a_category(reference - 1) ||
        names_a_category(reference + 1)) {
      return false;
    }
  }
  return !names_a_category(category_reference(0)) &&
         !names_a_category(category_reference(kCategoryCount + 1)) && !names_a_category(0) &&
         !names_a_category(UINT32_MAX);
}
static_assert(only_the_six_name_a_category());

// Only ASCII letters are folded; other bytes must match exactly.
char lower_case(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_case(x) == lower_case(y);
         });
}

}  // namespace

TextCheck check_text(std::string_view cp437) {
  // "ab cd" gives a blank at 2; for empty or too long text the position stays 0.
  for (std::size_t at = 0; at < cp437.size(); ++at) {
    const TextFault fault = byte_fault(static_cast<std::uint8_t>(cp437[at]));
    if (fault != TextFault::none) return {fault, at};
  }
  if (cp437.empty()) return {TextFault::empty};
  if (cp437.size() > kMaxText) return {TextFault::too_long};
  return {};
}

int category_from_text(std::string_view text) {
  const std::string_view word = console::without_blanks_around(text);
  if (const auto number = typed_number(kCategoryNumberConversion, word)) {
    // A number is settled here: "7" gives 0 and is not tried as a name.
    return *number >= 1 && *number <= kCategoryCount ? *number : 0;
  }
  // Every row of an import asks: the names are found in the table once.
  static const std::array<std::array<std::string_view, 2>, kCategoryCount> names = [] {
    std::array<std::array<std::string_view, 2>, kCategoryCount> each{};
    for (int n = 1; n <= kCategoryCount; ++n) {
      each[static_cast<std::size_t>(n - 1)] = {category_name_of_number(n), category_menu_name(n)};
    }
    return each;
  }();
  // Row i holds the names of category i + 1, so a match in row 0 returns 1.
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const std::string_view name : names[i]) {
      if (same_ignoring_case(word, name)) return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

}  // namespace gemmora::stock
