/*
 * Builds numbered stock records in memory and writes them out a batch at a time, so memory use
 * doesn't grow with the count.
 */
#include "bench/stock_file_generator.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/stock_fixture.h"

namespace gemmora::bench {

namespace {

constexpr std::size_t kBatch = (std::size_t{1} << 20) / stock::kRecordSize;

}  // namespace

void write_stock_file(const std::filesystem::path& path, std::int32_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path.string());
  std::vector<stock::staff> batch;
  batch.reserve(kBatch);
  for (std::int32_t code = 1; code <= count; ++code) {
    batch.push_back(testing::numbered_record(code));
    // The second test flushes the last, partly filled batch; a count below 1 skips the loop and
    // leaves an empty file.
    if (batch.size() == kBatch || code == count) {
      // Records go out as they lie in memory, so sizeof(stock::staff) must equal kRecordSize.
      out.write(reinterpret_cast<const char*>(batch.data()),
                static_cast<std::streamsize>(batch.size() * stock::kRecordSize));
      if (!out) throw std::runtime_error("cannot write " + path.string());
      batch.clear();
    }
  }
}

}  // namespace gemmora::bench
