// A block of memory that starts on a page boundary. The kernel copies file data into and out of
// such a block several times faster than into one that starts anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace gemmora::stock {

inline constexpr std::size_t kPageBytes = 4096;

class PageBuffer {
 public:
  PageBuffer() = default;
  // Taken from the ordinary heap (one page more than asked), which hands the same block back to
  // the next buffer of the size without the page faults of fresh memory.
  explicit PageBuffer(std::size_t bytes)
      : block_(std::make_unique_for_overwrite<char[]>(bytes + kPageBytes)),
        data_(block_.get() +
              (kPageBytes - reinterpret_cast<std::uintptr_t>(block_.get()) % kPageBytes) %
                  kPageBytes) {}

  char* data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  std::unique_ptr<char[]> block_;
  char* data_ = nullptr;
};

}  // namespace gemmora::stock
