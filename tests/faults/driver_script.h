// What the fault driver types on each screen, shared with the tests that work out the file the
// task must leave behind, and where each screen tells how its work went.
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

// The texts a screen shows at (column, row) once its file work succeeded or failed.
struct OutcomeText {
  int column;
  int row;
  std::string_view success;
  std::string_view failure;
};

inline constexpr OutcomeText kAddOutcome{21, 14, "The record is sucessfully saved",
                                         "The record could not be saved: "};
inline constexpr OutcomeText kEditOutcome{15, 14, "The record is modified",
                                          "The record could not be modified: "};
inline constexpr OutcomeText kRemoveOutcome{10, 10, "The record is sucessfully deleted",
                                            "The record could not be deleted: "};
// The password setting's words once the dialogue is over (the program prints them).
inline constexpr std::string_view kPasswordSet = "The login password is set.";

}  // namespace gemmora::testing::driver_script
