/*
 * Turns code page 437 bytes into UTF-8, one NUL-free run at a time.
 */
#include "stock/database/readable_text.h"

#include <algorithm>

#include "console/cp437.h"

namespace gemmora::stock::database {

std::string cp437_as_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t at = 0; at < bytes.size();) {
    // With no NUL left, find gives npos, which min cuts to the size.
    const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
    console::append_cp437_as_utf8(out, bytes.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace gemmora::stock::database
