#include "common/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace common {

bool make_heap_present(std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // The allocator grows the heap for a block of at most 32 MiB; a larger one would be mapped
  // apart, where the allocations that follow never go.
  bytes = std::min(bytes, std::size_t{16} << 20);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The block comes from the heap rather than a mapping of its own, and stays in it once
  // freed, so that it is where the next allocations are carved from.
  if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes + page)) == 0) return false;
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes));
  void* block = std::malloc(bytes);
  if (block == nullptr) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + bytes) & ~(page - 1);
  bool present = false;
  if (last > first) {
    present = ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0;
  }
  std::free(block);
  return present;
#else
  (void)bytes;
  return false;
#endif
}

}  // namespace common
