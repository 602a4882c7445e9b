#include "bench/stock_file_generator.h"

#include <string>
#include <system_error>
#include <vector>

#include "stock/record_stream.h"
#include "support/stock_fixture.h"

namespace gemmora::bench {

namespace {

constexpr std::size_t kBatch = (std::size_t{1} << 20) / stock::kRecordSize;

void throw_on_failure(const stock::IoStatus& status, const char* what) {
  if (!status.ok()) throw std::system_error(status.error(), std::generic_category(), what);
}

}  // namespace

void write_stock_file(const std::filesystem::path& path, std::int32_t count) {
  stock::RecordStream out;
  throw_on_failure(out.open(path, stock::OpenMode::create), "open");
  std::vector<stock::staff> batch;
  batch.reserve(kBatch);
  for (std::int32_t code = 1; code <= count; ++code) {
    batch.push_back(testing::numbered_record(code));
    if (batch.size() == kBatch || code == count) {
      throw_on_failure(out.write(batch), "write");
      batch.clear();
    }
  }
}

}  // namespace gemmora::bench
