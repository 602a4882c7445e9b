// The category table and the category reference by which a record names its category.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace gemmora::stock {

inline constexpr int kCategoryCount = 6;
inline constexpr std::size_t kCategoryEntry = 15;  // bytes per name, NUL-padded
inline constexpr std::uint32_t kFirstCategoryReference = 0x00406020;

// The six names, 15 bytes each; category number n (1..6) selects entry n.
extern const std::array<std::array<char, kCategoryEntry>, kCategoryCount> catagories;

// The reference stored in `cat` for category number n (1..6): one entry of the table apart each.
constexpr std::uint32_t category_reference(int number) {
  return kFirstCategoryReference +
         static_cast<std::uint32_t>(kCategoryEntry) * static_cast<std::uint32_t>(number - 1);
}
// The category number (1..6) a stored reference designates; 0 when it names none
// (names_a_category, stock/field_rules.h).
int category_number(std::uint32_t reference);
// The name that a stored reference designates; empty when it names no category.
std::string_view category_name(std::uint32_t reference);
// The name of category number n (1..6).
std::string_view category_name_of_number(int number);
// The name of category number n (1..6) as the add screen's category menu spells it: the menu
// says "Jewellery Set" where the table stores "Jewelry Set", and the user sees both.
std::string_view category_menu_name(int number);

}  // namespace gemmora::stock
