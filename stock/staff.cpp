#include "stock/staff.h"

#include <algorithm>
#include <cstring>

namespace gemmora::stock {

std::string_view field_text(const char (&field)[kTextField]) {
  const auto* end = std::find(std::begin(field), std::end(field), '\0');
  return {field, static_cast<std::size_t>(end - std::begin(field))};
}

void set_field_text(char (&field)[kTextField], std::string_view text) {
  const std::size_t length = std::min(text.size(), kMaxText);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

}  // namespace gemmora::stock
