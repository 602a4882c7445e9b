/*
 * Writes text into an item record's fixed 20-byte fields.
 */
#include "stock/staff.h"

#include <algorithm>
#include <cstring>

namespace gemmora::stock {

// Longer text is silently cut: 25 bytes keep 19, with the NUL at field[19].
void set_field_text(char (&field)[kTextField], std::string_view text) {
  const std::size_t length = std::min(text.size(), kMaxText);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

}  // namespace gemmora::stock
