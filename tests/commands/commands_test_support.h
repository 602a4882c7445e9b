// Shared steps of the command tests: a shop folder, the program's commands run in it, and the
// stock file and CSV text they leave.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_runner.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

namespace gemmora::testing {

inline const std::string kProgram = GEMMORA_BINARY;
inline const std::string kHeader =
    "Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat\r\n";

class ShopFolder : public ::testing::Test {
 protected:
  TempDir shop;

  CommandRun gemmora(const std::vector<std::string>& arguments,
                     const CommandOptions& options = {}) const {
    return run_command(kProgram, shop.path(), arguments, options);
  }
  std::filesystem::path stock_path() const { return shop / "stf.dat"; }
  std::string stock() const { return read_file(stock_path()); }
  void put(std::string_view name, std::string_view bytes) const { write_file(shop / name, bytes); }
  std::string text_of(std::string_view name) const { return read_file(shop / name); }
};

// Runs a shell command and returns what it printed on standard output.
std::string shell_output(const std::string& command);

}  // namespace gemmora::testing
