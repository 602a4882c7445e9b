// How the commands' reports count things: "1 item", "3 items", the singular where it is one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gemmora::commands {

// `count` and `one` ("item"), or `many` when the count is not one.
inline std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}
// The same for a noun whose plural adds an "s".
inline std::string counted(std::size_t count, std::string_view one) {
  return counted(count, one, std::string(one) + "s");
}

}  // namespace gemmora::commands
