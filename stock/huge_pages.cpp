#include "stock/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace gemmora::stock {

namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;

constexpr std::size_t whole_huge_pages(std::size_t bytes) {
  return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* allocate_zeroed(std::size_t bytes) {
  if (bytes < kHugePage) {
    void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  // One huge page more than the block, so that it can start on a huge page's boundary: the
  // pieces before and after are given back at once. Anonymous pages read as zero.
  const std::size_t size = whole_huge_pages(bytes);
  void* mapped =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const std::uintptr_t after = aligned + size; after < start + size + kHugePage) {
    ::munmap(reinterpret_cast<void*>(after), start + size + kHugePage - after);
  }
  void* const block = reinterpret_cast<void*>(aligned);
  (void)::madvise(block, size, MADV_HUGEPAGE);  // advice only: refused, the pages stay small
  return block;
}

void release_zeroed(void* block, std::size_t bytes) noexcept {
  if (bytes < kHugePage) {
    std::free(block);
  } else {
    ::munmap(block, whole_huge_pages(bytes));
  }
}

}  // namespace gemmora::stock
