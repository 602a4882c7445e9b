// The code table against a plain map, on codes of every shape a stock or a scan file holds: in
// order, backwards, around 0 and both ends of 32 bits, spread by a power of two so that they
// gather in the table until it mixes every bit, and enough of them that the table grows and
// lies in huge pages. Every code put in is found with its value, and no other is; the index, a
// flat window over the codes with the table beside it, the same on every shape.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <vector>

#include "stock/code_table.h"

namespace gemmora::stock {
namespace {

// The codes beside a code, wrapping round at the ends of 32 bits, and the code that differs only
// in its sign bit.
std::array<std::int32_t, 3> neighbours(std::int32_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  return {static_cast<std::int32_t>(bits - 1), static_cast<std::int32_t>(bits + 1),
          static_cast<std::int32_t>(bits ^ 0x80000000u)};
}

struct Codes {
  const char* what;
  std::vector<std::int32_t> codes;
  std::size_t expected;  // what the table is made for
};

std::vector<std::int32_t> run(std::int64_t first, std::int64_t count, std::int64_t step) {
  std::vector<std::int32_t> codes;
  for (std::int64_t i = 0; i < count; ++i)
    codes.push_back(static_cast<std::int32_t>(first + i * step));
  return codes;
}

std::vector<Codes> shapes() {
  return {
      {"in order", run(1, 5000, 1), 5000},
      {"backwards, into a table made for none", run(5000, 5000, -1), 0},
      {"around 0", run(-50, 101, 1), 16},
      {"both ends of 32 bits", {INT32_MIN, INT32_MAX, 0, -1, 1, INT32_MIN + 1, INT32_MAX - 1}, 4},
      {"spread by 2^16: they gather", run(0, 3000, 1 << 16), 3000},
      {"spread by 2^20, negative", run(-1, 2000, -(1 << 20)), 2000},
      {"a million in order: huge pages", run(1, 1'000'000, 1), 1'000'000},
      {"a million held twice",
       [] {
         std::vector<std::int32_t> codes = run(7, 500'000, 3);
         const std::vector<std::int32_t> again = run(7, 500'000, 3);
         codes.insert(codes.end(), again.rbegin(), again.rend());
         return codes;
       }(),
       1000},
  };
}

TEST(CodeTable, FindsEveryCodePutInWithItsValueAndNoOther) {
  for (const Codes& shape : shapes()) {
    SCOPED_TRACE(shape.what);
    CodeTable<std::uint32_t> table(shape.expected);
    std::map<std::int32_t, std::uint32_t> held;
    for (std::size_t i = 0; i < shape.codes.size(); ++i) {
      const std::int32_t code = shape.codes[i];
      const auto slot = table.insert(code);
      ASSERT_EQ(slot.inserted, held.count(code) == 0) << code;
      if (slot.inserted) {
        table.value(slot) = static_cast<std::uint32_t>(i + 1);
        held[code] = static_cast<std::uint32_t>(i + 1);
      }
    }
    EXPECT_EQ(table.size(), held.size());
    for (const auto& [code, value] : held) {
      const std::uint32_t* found = table.find(code);
      ASSERT_NE(found, nullptr) << code;
      EXPECT_EQ(*found, value) << code;
    }
    for (const std::int32_t code : shape.codes) {
      for (const std::int32_t near : neighbours(code)) {
        if (held.count(near) == 0) {
          EXPECT_EQ(table.find(near), nullptr) << near;
        }
      }
    }
  }
}

TEST(CodeIndex, GivesEveryCodeTheValueLastSetAndEveryOtherZero) {
  for (const Codes& shape : shapes()) {
    SCOPED_TRACE(shape.what);
    CodeIndex index(shape.expected);
    std::map<std::int32_t, std::uint32_t> held;
    for (std::size_t i = 0; i < shape.codes.size(); ++i) {
      const std::int32_t code = shape.codes[i];
      std::uint32_t& value = index[code];
      ASSERT_EQ(value, held.count(code) == 0 ? 0 : held[code]) << code;
      value = static_cast<std::uint32_t>(i + 1);
      held[code] = value;
    }
    for (const auto& [code, value] : held) EXPECT_EQ(index[code], value) << code;
    for (const std::int32_t code : shape.codes) {
      for (const std::int32_t near : neighbours(code)) {
        if (held.count(near) == 0) {
          EXPECT_EQ(index[near], 0u) << near;
        }
      }
    }
  }
}

}  // namespace
}  // namespace gemmora::stock
