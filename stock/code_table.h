// Item codes seen so far, optionally each with a value, for finding codes held more than once in
// a single pass. Open addressing over flat arrays of a few bytes per code, taken zeroed from the
// system so that only the slots in use cost memory; the codes of a shop, which mostly run in
// order, land in order in the table.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "stock/huge_pages.h"

namespace gemmora::stock {

template <typename Value = void>
class CodeTable {
  static constexpr bool kHasValues = !std::is_void_v<Value>;
  using Stored = std::conditional_t<kHasValues, Value, char>;

 public:
  // Where a code's value lies, and whether the code was new.
  struct Slot {
    std::size_t index;
    bool inserted;
  };

  // Room for `expected` codes before the table first grows.
  explicit CodeTable(std::size_t expected = 0) { allocate(capacity_for(expected)); }

  Slot insert(std::int32_t code) {
    if ((size_ + 1) * 4 > capacity_ * 3) grow();
    if (code == 0) {  // 0 marks a free slot, so the code 0 has a slot of its own at the end
      const bool inserted = !zero_held_;
      zero_held_ = true;
      size_ += inserted ? 1 : 0;
      return {capacity_, inserted};
    }
    const auto key = static_cast<std::uint32_t>(code);
    const std::size_t slot = slot_of(key);
    if (keys_[slot] == key) return {slot, false};
    keys_[slot] = key;
    ++size_;
    return {slot, true};
  }

  Stored& value(const Slot& slot) requires kHasValues { return values_[slot.index]; }

  // The value of `code`, or nullptr when the table does not hold it.
  Stored* find(std::int32_t code) requires kHasValues {
    if (code == 0) return zero_held_ ? &values_[capacity_] : nullptr;
    const auto key = static_cast<std::uint32_t>(code);
    const std::size_t slot = slot_of(key);
    return keys_[slot] == key ? &values_[slot] : nullptr;
  }

  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kLongProbe = 64;

  template <typename T>
  struct Release {
    std::size_t count = 0;
    void operator()(T* block) const { release_zeroed(block, count * sizeof(T)); }
  };
  template <typename T>
  using Zeroed = std::unique_ptr<T[], Release<T>>;
  template <typename T>
  static Zeroed<T> zeroed(std::size_t count) {
    return Zeroed<T>(static_cast<T*>(allocate_zeroed(count * sizeof(T))), Release<T>{count});
  }

  static std::size_t capacity_for(std::size_t expected) {
    return std::bit_ceil(std::max<std::size_t>(expected + expected / 3 + 1, 1024));
  }

  // The slot that holds `key`, or the free one it would take. Never full, the table ends every
  // probe at one of them. A free slot found only after a long probe says the codes gather where
  // their order puts them (a code that lands in a long run of them walks it to its end): the
  // table mixes every bit from then on.
  std::size_t slot_of(std::uint32_t key) {
    std::size_t probes = 0;
    for (std::size_t slot = home(key);; slot = (slot + 1) & mask_, ++probes) {
      const std::uint32_t held = keys_[slot];
      if (held == key) return slot;
      if (held != 0) continue;
      if (probes <= kLongProbe || scattered_) return slot;
      scatter();
      return slot_of(key);
    }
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
    const auto high = static_cast<std::uint32_t>(std::uint64_t{key} >> shift_);
    return (key + high * 0x9E3779B1u) & mask_;
  }

  void allocate(std::size_t capacity) {
    capacity_ = capacity;
    mask_ = capacity - 1;
    shift_ = static_cast<unsigned>(std::countr_zero(capacity));
    keys_ = zeroed<std::uint32_t>(capacity);
    if constexpr (kHasValues) values_ = zeroed<Stored>(capacity + 1);
    size_ = 0;
    zero_held_ = false;
  }

  void rebuild(std::size_t capacity) {
    const std::size_t old_capacity = capacity_;
    const auto old_keys = std::move(keys_);
    const auto old_values = std::move(values_);
    const bool had_zero = zero_held_;
    allocate(capacity);
    const auto move_over = [&](std::int32_t code, std::size_t old_index) {
      const Slot slot = insert(code);
      if constexpr (kHasValues) values_[slot.index] = old_values[old_index];
    };
    for (std::size_t i = 0; i < old_capacity; ++i) {
      if (old_keys[i] != 0) move_over(static_cast<std::int32_t>(old_keys[i]), i);
    }
    if (had_zero) move_over(0, old_capacity);
  }

  void grow() { rebuild(capacity_ * 2); }
  void scatter() {
    scattered_ = true;
    rebuild(capacity_);
  }

  Zeroed<std::uint32_t> keys_;
  Zeroed<Stored> values_;  // one more than the keys: the code 0's
  std::size_t capacity_ = 0;
  std::size_t mask_ = 0;
  unsigned shift_ = 0;
  std::size_t size_ = 0;
  bool zero_held_ = false;
  bool scattered_ = false;
};

// A value for each code, 0 until one is given: in a flat array over a window of codes around the
// first one, as large as twice the codes expected, where the codes of a shop, which run close
// together, each take four bytes and no search; codes outside it go to a CodeTable. The window's
// memory is the system's zeroed pages, taken only where codes land.
class CodeIndex {
 public:
  explicit CodeIndex(std::size_t expected = 0)
      : window_size_(std::bit_ceil(std::max<std::size_t>(expected * 2, kLeastWindow))),
        others_(0) {}

  // The value of `code`, to read or set.
  std::uint32_t& operator[](std::int32_t code) {
    if (!window_) open_window(code);
    const auto offset = static_cast<std::uint64_t>(std::int64_t{code} - low_);
    if (offset < window_size_) return window_[offset];
    return others_.value(others_.insert(code));
  }

 private:
  static constexpr std::size_t kLeastWindow = 4096;

  struct Release {
    std::size_t bytes;  // no initializer: the deleter must be made before the class is whole
    void operator()(std::uint32_t* block) const { release_zeroed(block, bytes); }
  };

  // A shop's codes mostly count up from the first: the window reaches a quarter of its size
  // below it and the rest above.
  void open_window(std::int32_t first) {
    const std::size_t bytes = window_size_ * sizeof(std::uint32_t);
    window_ = std::unique_ptr<std::uint32_t[], Release>(
        static_cast<std::uint32_t*>(allocate_zeroed(bytes)), Release{bytes});
    low_ = std::int64_t{first} - static_cast<std::int64_t>(window_size_ / 4);
  }

  std::size_t window_size_;
  std::unique_ptr<std::uint32_t[], Release> window_{nullptr, Release{0}};
  std::int64_t low_ = 0;
  CodeTable<std::uint32_t> others_;
};

}  // namespace gemmora::stock

namespace gemmora::stock {

// Codes seen so far, for a scan that only asks whether a code came before. The codes of a shop
// crowd together, so a bitmap over a window of 2^26 codes around the first one takes most of
// them at a bit each, in memory the system zeroes lazily; the rest go to a table.
class CodeSet {
 public:
  CodeSet() = default;
  ~CodeSet();
  CodeSet(const CodeSet&) = delete;
  CodeSet& operator=(const CodeSet&) = delete;

  // A stretch of insertions that keeps the bitmap word in hand between them: the codes of a
  // shop mostly run in order, and a load of the word just stored would wait on the store.
  class Batch {
   public:
    explicit Batch(CodeSet& set) : set_(set) {}
    ~Batch() { put_back(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // True when `code` is new.
    bool insert(std::int32_t code) {
      if (set_.bits_ == nullptr) set_.open_window(code);
      const auto offset = static_cast<std::uint64_t>(std::int64_t{code} - set_.low_);
      if (offset >= kWindow) return set_.others_.insert(code).inserted;
      std::uint64_t* const at = set_.bits_ + offset / 64;
      if (at != hot_) {
        put_back();
        hot_ = at;
        word_ = *at;
      }
      const std::uint64_t bit = std::uint64_t{1} << (offset % 64);
      const bool fresh = (word_ & bit) == 0;
      word_ |= bit;
      return fresh;
    }

    // Inserts the `count` codes from `first` on (1 to 64 of them) when all are new and lie in
    // the bitmap's window, and returns true; otherwise inserts none and returns false. The
    // caller knows the codes do not run past INT32_MAX.
    bool insert_run(std::int32_t first, unsigned count) {
      if (set_.bits_ == nullptr) set_.open_window(first);
      const auto offset = static_cast<std::uint64_t>(std::int64_t{first} - set_.low_);
      if (offset > kWindow - count) return false;
      put_back();
      hot_ = nullptr;
      std::uint64_t* const at = set_.bits_ + offset / 64;
      const unsigned shift = offset % 64;
      const std::uint64_t run = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
      const std::uint64_t low = run << shift;
      // The bits past the word's end, in the next one (which the window holds, then).
      const std::uint64_t high = shift == 0 ? 0 : run >> (64 - shift);
      if ((at[0] & low) != 0 || (high != 0 && (at[1] & high) != 0)) return false;
      at[0] |= low;
      if (high != 0) at[1] |= high;
      return true;
    }

   private:
    void put_back() {
      if (hot_ != nullptr) *hot_ = word_;
    }
    CodeSet& set_;
    std::uint64_t* hot_ = nullptr;
    std::uint64_t word_ = 0;
  };

  // True when `code` is new.
  bool insert(std::int32_t code) { return Batch(*this).insert(code); }

 private:
  static constexpr std::uint64_t kWindow = std::uint64_t{1} << 26;
  void open_window(std::int32_t first);

  std::uint64_t* bits_ = nullptr;
  std::int64_t low_ = 0;
  CodeTable<> others_;
};

}  // namespace gemmora::stock
