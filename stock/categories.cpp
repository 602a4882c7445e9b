/*
 * Turns a record's category reference into a number and a number into a name. Lookups by reference
 * go through the number, so a reference that names no category becomes 0 and then an empty name.
 * The views returned point into static tables, so callers need not keep a copy.
 */
#include "stock/categories.h"

#include <algorithm>

#include "stock/field_rules.h"

namespace gemmora::stock {

namespace {

// The braces zero the whole array, which pads the name; it must fit in kCategoryEntry bytes.
constexpr std::array<char, kCategoryEntry> entry(std::string_view name) {
  std::array<char, kCategoryEntry> bytes{};
  std::copy(name.begin(), name.end(), bytes.begin());
  return bytes;
}

std::string_view entry_text(const std::array<char, kCategoryEntry>& bytes) {
  const auto* end = std::find(bytes.begin(), bytes.end(), '\0');
  return {bytes.data(), static_cast<std::size_t>(end - bytes.begin())};
}

constexpr std::array<std::string_view, kCategoryCount> kMenuNames{
    "Rings", "Ear Rings", "Bracelet", "Pendant", "Chain", "Jewellery Set",
};

}  // namespace

const std::array<std::array<char, kCategoryEntry>, kCategoryCount> catagories = {
    entry("Rings"),   entry("Ear Rings"), entry("Bracelet"),
    entry("Pendant"), entry("Chain"),     entry("Jewelry Set"),
};

int category_number(std::uint32_t reference) {
  if (!names_a_category(reference)) return 0;
  // A reference 30 bytes past the first gives 30 / 15 + 1 = 3, Bracelet.
  return static_cast<int>((reference - kFirstCategoryReference) / kCategoryEntry) + 1;
}

std::string_view category_name(std::uint32_t reference) {
  return category_name_of_number(category_number(reference));
}

std::string_view category_name_of_number(int number) {
  if (number < 1 || number > kCategoryCount) return {};
  return entry_text(catagories[static_cast<std::size_t>(number - 1)]);
}

std::string_view category_menu_name(int number) {
  if (number < 1 || number > kCategoryCount) return {};
  return kMenuNames[static_cast<std::size_t>(number - 1)];
}

}  // namespace gemmora::stock
