#include "bench/stock_file_generator.h"

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "stock/categories.h"
#include "stock/record_stream.h"

namespace gemmora::bench {

namespace {

constexpr std::size_t kBatch = (std::size_t{1} << 20) / stock::kRecordSize;
constexpr std::array<const char*, 4> kMaterials = {"Gold", "Silver", "Platinum", "WhiteGold"};

void throw_on_failure(const stock::IoStatus& status, const char* what) {
  if (!status.ok()) throw std::system_error(status.error(), std::generic_category(), what);
}

}  // namespace

stock::staff generated_record(std::int32_t code) {
  stock::staff record{};
  record.id = code;
  stock::set_field_text(record.name, "Item" + std::to_string(code));
  stock::set_field_text(record.Material, kMaterials[static_cast<std::size_t>(code) % 4]);
  record.Quantity = code % 50 + 1;
  record.weight = code % 200 + 1;
  record.karat = 14 + code % 11;
  record.cat = stock::category_reference(code % stock::kCategoryCount + 1);
  return record;
}

void write_stock_file(const std::filesystem::path& path, std::int32_t count) {
  stock::RecordStream out;
  throw_on_failure(out.open(path, stock::OpenMode::create), "open");
  std::vector<stock::staff> batch;
  batch.reserve(kBatch);
  for (std::int32_t code = 1; code <= count; ++code) {
    batch.push_back(generated_record(code));
    if (batch.size() == kBatch || code == count) {
      throw_on_failure(out.write(batch), "write");
      batch.clear();
    }
  }
}

}  // namespace gemmora::bench
