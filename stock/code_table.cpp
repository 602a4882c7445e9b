#include "stock/code_table.h"

#include <sys/mman.h>

namespace gemmora::stock {

void CodeSet::open_window(std::int32_t first) {
  // Anonymous pages read as zero and take memory only when a code lands on them.
  void* block =
      ::mmap(nullptr, kWindow / 8, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  bits_ = static_cast<std::uint64_t*>(block);
  low_ = std::int64_t{first} - static_cast<std::int64_t>(kWindow / 2);
}

CodeSet::~CodeSet() {
  if (bits_ != nullptr) ::munmap(bits_, kWindow / 8);
}

}  // namespace gemmora::stock
