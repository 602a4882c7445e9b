// The stock tests' bench: a stock state on a fresh folder, and stock bytes spelled in a hex file.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "stock/file/file_engine.h"
#include "stock/file/shop_names.h"
#include "stock/stock_state.h"
#include "support/file_size_limit.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

namespace gemmora::testing {

// The bytes that a fixture file spells in hex; "#" starts a comment that runs to the line's end.
inline std::string hex_fixture(std::string_view name) {
  std::ifstream in(std::string(GEMMORA_FIXTURES) + "/" + std::string(name));
  std::string bytes;
  std::string digits;
  for (std::string line; std::getline(in, line);) {
    for (char c : line.substr(0, line.find('#'))) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0) continue;
      digits += c;
      if (digits.size() == 2) {
        bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
        digits.clear();
      }
    }
  }
  return bytes;
}

// As the remove screen removes: the code's records looked for (and so shown), then removed.
inline stock::IoStatus remove_after_scan(stock::StockState& st, std::int32_t code) {
  st.engine->scan_code(code, [](const stock::staff&) {});
  return stock::removecode(st, code);
}

// A stock state on the file engine, on a fresh folder of its own, through the door `files`.
class StockFileTest : public ::testing::Test {
 public:
  explicit StockFileTest(stock::ShopFiles& files = stock::system_files())
      : engine(files, dir.path()) {}

  std::filesystem::path stock_path() const { return dir / stock::kStockFile; }
  std::filesystem::path scratch_path() const { return dir / stock::kScratchFile; }
  std::string stock_on_disk() const { return read_file(stock_path()); }
  void put_stock(std::string_view bytes) const { write_file(stock_path(), bytes); }
  std::size_t files_in_folder() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                                  std::filesystem::directory_iterator()));
  }

  gemmora::testing::TempDir dir;
  stock::FileEngine engine;
  stock::StockState st{engine};
};

}  // namespace gemmora::testing
