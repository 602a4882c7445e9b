// What the fault driver types on each screen, shared with the tests that work out the file the
// task must leave behind.
#pragma once

#include <cstdint>
#include <string_view>

namespace gemmora::testing::driver_script {

struct Fields {
  std::string_view name;
  std::string_view material;
  std::int32_t quantity;
  std::int32_t weight;
  std::int32_t karat;
};

inline constexpr int kAddCategory = 1;
inline constexpr Fields kAdded{"Ring", "Gold", 3, 12, 22};
inline constexpr Fields kEdited{"Bangle", "Silver", 5, 7, 18};

}  // namespace gemmora::testing::driver_script
