// Memory for large tables, in the kernel's transparent huge pages. Every 4 KiB page that a table
// touches first costs a fault, several microseconds on a virtual machine, and a table of a
// million codes touches tens of megabytes: a block of 2 MiB or more is mapped from the kernel in
// whole 2 MiB pages advised as huge, which it maps at one fault each where it has them (where it
// has none, or huge pages are off, they are ordinary pages). Smaller blocks come from the heap.
#pragma once

#include <cstddef>
#include <new>

namespace gemmora::stock {

// `bytes` of zeroed memory; throws std::bad_alloc when there is none.
void* allocate_zeroed(std::size_t bytes);
// Gives back a block of allocate_zeroed, of the size it was asked for.
void release_zeroed(void* block, std::size_t bytes) noexcept;

// For the containers of such tables: what they take lies in huge pages from 2 MiB on.
template <typename T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}  // as containers rebind it

  T* allocate(std::size_t count) { return static_cast<T*>(allocate_zeroed(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) noexcept {
    release_zeroed(block, count * sizeof(T));
  }
  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

}  // namespace gemmora::stock
