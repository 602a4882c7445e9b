// The two engines a stock can be on, for tests run on each: the stock file in the shop folder,
// and a database of the test server.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

namespace gemmora::testing {

enum class Engine { file, database };

inline constexpr std::array<Engine, 2> kEngines{Engine::file, Engine::database};

// "file" or "database", for the names of the tests run on each:
//   INSTANTIATE_TEST_SUITE_P(Engines, Fixture, ::testing::ValuesIn(kEngines), engine_name);
inline std::string engine_name(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::file ? "file" : "database";
}

inline void PrintTo(Engine engine, std::ostream* out) {
  *out << (engine == Engine::file ? "the stock file" : "a database");
}

}  // namespace gemmora::testing
