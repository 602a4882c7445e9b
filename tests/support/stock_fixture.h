// The one record fixture of the tests, fuzzers and benchmarks: items made into records, stock
// files built byte by byte as the program writes them, and those bytes read back.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "stock/categories.h"
#include "stock/staff.h"
#include "support/temp_dir.h"

namespace gemmora::testing {

struct Item {
  std::int32_t id = 0;
  std::string_view name;
  std::string_view material = "Gold";
  std::int32_t quantity = 1;
  std::int32_t weight = 10;
  std::int32_t karat = 22;
  int category = 1;  // 1..6
};

// The item as a record; a text of the field's full length is kept without a NUL, as a file made
// elsewhere may hold it.
inline stock::staff make_record(const Item& item) {
  stock::staff record{};
  record.id = item.id;
  std::memcpy(record.name, item.name.data(), std::min(item.name.size(), stock::kTextField));
  std::memcpy(record.Material, item.material.data(),
              std::min(item.material.size(), stock::kTextField));
  record.Quantity = item.quantity;
  record.weight = item.weight;
  record.karat = item.karat;
  record.cat = stock::category_reference(item.category);
  return record;
}

// The record of a generated stock file for `code`: name "Item<code>", material, figures and
// category cycling with the code.
inline stock::staff numbered_record(std::int32_t code) {
  constexpr std::array<std::string_view, 4> kMaterials = {"Gold", "Silver", "Platinum",
                                                          "WhiteGold"};
  const std::string name = "Item" + std::to_string(code);
  return make_record({code, name, kMaterials[static_cast<std::size_t>(code) % 4], code % 50 + 1,
                      code % 200 + 1, 14 + code % 11, code % stock::kCategoryCount + 1});
}

inline std::string record_bytes(const stock::staff& record) {
  return {reinterpret_cast<const char*>(&record), stock::kRecordSize};
}

// The records numbered_record() makes of the codes first .. first + count - 1, back to back.
inline std::string numbered_records_bytes(std::int32_t count, std::int32_t first = 1) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::max(count, 0)) * stock::kRecordSize);
  for (std::int32_t code = first; code < first + count; ++code) {
    bytes += record_bytes(numbered_record(code));
  }
  return bytes;
}

inline std::string records_bytes(const std::vector<Item>& items) {
  std::string bytes;
  for (const Item& item : items) bytes += record_bytes(make_record(item));
  return bytes;
}

// A record as a file made elsewhere may hold it: the bytes that no form fills are not zero (the
// fields without meaning, and the text fields behind their NULs), so a test can tell that they
// are kept.
inline stock::staff with_foreign_bytes(stock::staff record, unsigned char seed = 0x41) {
  auto fill = [&seed](char* first, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) first[i] = static_cast<char>(seed++);
  };
  auto fill_behind_text = [&fill](char(&field)[stock::kTextField]) {
    const std::size_t used = stock::field_text(field).size() + 1;
    if (used < stock::kTextField) fill(field + used, stock::kTextField - used);
  };
  fill(record.stname, stock::kTextField);
  fill_behind_text(record.name);
  fill_behind_text(record.Material);
  record.count = 0x01020304 + seed;
  record.issued = {7 + seed, 11, 2019};
  record.duedate = {-1, 0x7FFFFFFF, seed};
  return record;
}

inline void write_stock(const std::filesystem::path& path, const std::vector<Item>& items,
                        std::string_view trailing = {}) {
  write_file(path, records_bytes(items) + std::string(trailing));
}

// The bytes without a trailing piece shorter than a record.
inline std::string_view whole_record_bytes(std::string_view bytes) {
  return bytes.substr(0, bytes.size() - bytes.size() % stock::kRecordSize);
}

// Every whole record of the bytes, in file order.
inline std::vector<stock::staff> decode_records(std::string_view bytes) {
  std::vector<stock::staff> records(bytes.size() / stock::kRecordSize);
  if (!records.empty()) {
    std::memcpy(records.data(), bytes.data(), records.size() * stock::kRecordSize);
  }
  return records;
}

inline stock::staff record_at(std::string_view bytes, std::size_t index) {
  stock::staff record;
  std::memcpy(&record, bytes.data() + index * stock::kRecordSize, stock::kRecordSize);
  return record;
}

inline std::vector<std::int32_t> codes_in(std::string_view bytes) {
  std::vector<std::int32_t> codes;
  for (const stock::staff& record : decode_records(bytes)) codes.push_back(record.id);
  return codes;
}

}  // namespace gemmora::testing
