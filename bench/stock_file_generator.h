// Stock files of any size for benchmarks: distinct codes, names and materials that vary.
#pragma once

#include <cstdint>
#include <filesystem>

namespace gemmora::bench {

// Writes the fixture's numbered records with the codes 1..count, in that order, to `path`
// (replacing it); throws std::system_error when the file cannot be written.
void write_stock_file(const std::filesystem::path& path, std::int32_t count);

}  // namespace gemmora::bench
