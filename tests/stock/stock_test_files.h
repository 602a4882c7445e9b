// Shared pieces of the stock tests: records, stock files in a fresh folder, a file-size limit.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "stock/categories.h"
#include "stock/staff.h"
#include "stock/stock_state.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace gemmora::stock::testing {

// A stock record in short form. It is an aggregate filled in member order, so {7, "A"} sets only
// the code and name and leaves the other members at their defaults; reordering them would change
// what such lists mean.
struct Item {
  std::int32_t id;
  std::string_view name;
  std::string_view material = "Gold";
  std::int32_t quantity = 1;
  std::int32_t weight = 10;
  std::int32_t karat = 22;
  int category = 1;
};

// Starts from a value-initialised record, so a field not set here holds no leftover bytes that
// would reach the file image.
inline staff make_record(const Item& item) {
  staff record{};
  record.id = item.id;
  set_field_text(record.name, item.name);
  set_field_text(record.Material, item.material);
  record.Quantity = item.quantity;
  record.weight = item.weight;
  record.karat = item.karat;
  record.cat = category_reference(item.category);
  return record;
}

// The length is given explicitly because the record may hold zero bytes, at which a plain C string
// would end.
inline std::string bytes_of(const staff& record) {
  return {reinterpret_cast<const char*>(&record), kRecordSize};
}

inline std::string stock_bytes(std::initializer_list<Item> items) {
  std::string bytes;
  for (const Item& item : items) bytes += bytes_of(make_record(item));
  return bytes;
}

// Copies the bytes out, since a view into a string need not be aligned for a record. The index is
// not checked: the caller keeps it below bytes.size() / kRecordSize.
inline staff record_at(std::string_view bytes, std::size_t index) {
  staff record;
  std::memcpy(&record, bytes.data() + index * kRecordSize, kRecordSize);
  return record;
}

inline std::vector<std::int32_t> codes_in(std::string_view bytes) {
  std::vector<std::int32_t> codes;
  // The division rounds down, so a trailing piece is ignored: two records and 5 more bytes give
  // two codes.
  for (std::size_t i = 0; i < bytes.size() / kRecordSize; ++i)
    codes.push_back(record_at(bytes, i).id);
  return codes;
}

// The bytes that a fixture file spells in hex; "#" starts a comment that runs to the line's end.
inline std::string hex_fixture(std::string_view name) {
  std::ifstream in(std::string(GEMMORA_FIXTURES) + "/" + std::string(name));
  std::string bytes;
  std::string digits;
  for (std::string line; std::getline(in, line);) {
    for (char c : line.substr(0, line.find('#'))) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0) continue;
      digits += c;
      // Digits pair up across spaces and line ends, so "4 1" gives the one byte 0x41; an odd digit
      // at the end of the file is dropped.
      if (digits.size() == 2) {
        bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
        digits.clear();
      }
    }
  }
  return bytes;
}

// A stock state on a fresh folder of its own.
class StockFileTest : public ::testing::Test {
 protected:
  StockFileTest() { st.folder = dir.path(); }

  std::filesystem::path stock_path() const { return dir / kStockFile; }
  std::filesystem::path temp_path() const { return dir / kTempFile; }
  std::string stock_on_disk() const { return gemmora::testing::read_file(stock_path()); }
  void put_stock(std::string_view bytes) const {
    gemmora::testing::write_file(stock_path(), bytes);
  }
  // Counts the folder's direct entries, subfolders included, without descending into them.
  std::size_t files_in_folder() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                                  std::filesystem::directory_iterator()));
  }

  // Declared before st and so destroyed after it: the folder outlasts the state that works in it.
  gemmora::testing::TempDir dir;
  StockState st;
};

}  // namespace gemmora::stock::testing
