// Stock files built byte by byte for tests: records encoded whole, as the program writes them.
#pragma once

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
  std::string_view material;
  std::int32_t quantity = 0;
  std::int32_t weight = 0;
  std::int32_t karat = 0;
  int category = 1;  // 1..6
};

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

inline std::string record_bytes(const stock::staff& record) {
  std::string bytes(stock::kRecordSize, '\0');
  std::memcpy(bytes.data(), &record, stock::kRecordSize);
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

inline std::string records_bytes(const std::vector<Item>& items) {
  std::string bytes;
  for (const Item& item : items) bytes += record_bytes(make_record(item));
  return bytes;
}

inline void write_stock(const std::filesystem::path& path, const std::vector<Item>& items,
                        std::string_view trailing = {}) {
  write_file(path, records_bytes(items) + std::string(trailing));
}

inline std::vector<stock::staff> decode_records(std::string_view bytes) {
  std::vector<stock::staff> records(bytes.size() / stock::kRecordSize);
  if (!records.empty())
    std::memcpy(records.data(), bytes.data(), records.size() * stock::kRecordSize);
  return records;
}

}  // namespace gemmora::testing
