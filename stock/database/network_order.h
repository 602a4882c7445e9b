// Integers as the server's binary forms hold them: big-endian, whatever the machine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace gemmora::stock::database {

template <typename Unsigned>
void append_big_endian(std::string& out, Unsigned value) {
  for (int shift = 8 * (static_cast<int>(sizeof value) - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

template <typename Unsigned>
Unsigned read_big_endian(const char* bytes) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof value; ++i) {
    value = static_cast<Unsigned>((value << 8) | static_cast<unsigned char>(bytes[i]));
  }
  return value;
}

}  // namespace gemmora::stock::database
