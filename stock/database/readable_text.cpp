#include "stock/database/readable_text.h"

#include "console/cp437.h"

namespace gemmora::stock::database {

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {  // every glyph of code page 437 lies in the Basic Multilingual Plane
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string cp437_as_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char byte : bytes) {
    if (byte == '\0') continue;
    append_utf8(out, console::cp437_glyph(static_cast<std::uint8_t>(byte)));
  }
  return out;
}

}  // namespace gemmora::stock::database
