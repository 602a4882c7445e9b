// Item codes seen so far, each with a small value, for finding codes held more than once in a
// single pass. Open addressing over two flat arrays: memory is a few bytes per code, and the
// codes of a shop, which mostly run in order, land in order in the table.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace gemmora::commands {

// `Value` 0 marks a free slot, so every stored value is at least 1.
template <typename Value>
class CodeTable {
 public:
  // Room for `expected` codes before the table first grows.
  explicit CodeTable(std::size_t expected = 0) { allocate(capacity_for(expected)); }

  // The value stored for `code`, or nullptr; a new code is stored with `value`, and `inserted`
  // says which happened. The pointer holds until the next call.
  Value* find_or_insert(std::int32_t code, Value value, bool& inserted) {
    if ((size_ + 1) * 4 > capacity_ * 3) grow();
    const std::uint32_t key = static_cast<std::uint32_t>(code);
    std::size_t probes = 0;
    for (std::size_t slot = home(key);; slot = (slot + 1) & mask_, ++probes) {
      if (values_[slot] == 0) {
        if (probes > kLongProbe && !scattered_) return rehash_scattered(code, value, inserted);
        keys_[slot] = key;
        values_[slot] = value;
        ++size_;
        inserted = true;
        return &values_[slot];
      }
      if (keys_[slot] == key) {
        inserted = false;
        return &values_[slot];
      }
    }
  }

  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kLongProbe = 64;

  static std::size_t capacity_for(std::size_t expected) {
    return std::bit_ceil(std::max<std::size_t>(expected + expected / 3 + 1, 1024));
  }

  // Codes below the capacity keep their order; the bits above it are mixed into the slot, so
  // codes that differ only there still spread. Codes that gather anyway (a long probe) switch
  // the table to a full mix of every bit.
  std::size_t home(std::uint32_t key) const {
    if (scattered_) {
      key ^= key >> 16;
      key *= 0x85EBCA6Bu;
      key ^= key >> 13;
      key *= 0xC2B2AE35u;
      key ^= key >> 16;
      return key & mask_;
    }
    const std::uint32_t high = static_cast<std::uint32_t>(std::uint64_t{key} >> shift_);
    return (key + high * 0x9E3779B1u) & mask_;
  }

  void allocate(std::size_t capacity) {
    capacity_ = capacity;
    mask_ = capacity - 1;
    shift_ = static_cast<unsigned>(std::countr_zero(capacity));
    keys_ = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
    values_ = std::make_unique<Value[]>(capacity);
    size_ = 0;
  }

  void rebuild(std::size_t capacity) {
    const std::size_t old_capacity = capacity_;
    const auto old_keys = std::move(keys_);
    const auto old_values = std::move(values_);
    allocate(capacity);
    for (std::size_t slot = 0; slot < old_capacity; ++slot) {
      if (old_values[slot] == 0) continue;
      bool inserted = false;
      *find_or_insert(static_cast<std::int32_t>(old_keys[slot]), 1, inserted) = old_values[slot];
    }
  }

  void grow() { rebuild(capacity_ * 2); }

  Value* rehash_scattered(std::int32_t code, Value value, bool& inserted) {
    scattered_ = true;
    rebuild(capacity_);
    return find_or_insert(code, value, inserted);
  }

  std::unique_ptr<std::uint32_t[]> keys_;
  std::unique_ptr<Value[]> values_;
  std::size_t capacity_ = 0;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;
  bool scattered_ = false;
};

}  // namespace gemmora::commands
