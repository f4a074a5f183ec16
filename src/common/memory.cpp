#include "common/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace common {

namespace {

constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
bool on_huge_pages = false;

// Where the heap's free top begins: below the heap's end by what the heap holds ready, which
// is 128 KiB by default and more once memory was made present.
std::uintptr_t free_top(std::uintptr_t end) {
  return end - std::min<std::uintptr_t>(::mallinfo2().keepcost, end);
}

// Lets a block of `bytes` come from the heap rather than a mapping of its own, and stay in it
// once freed, so that it is where the next allocations are carved from; false when refused.
bool keep_in_heap(std::size_t bytes, std::uintptr_t unit) {
  if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes + unit)) == 0) return false;
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes));
  return true;
}

// Takes a block of `bytes` from the heap's top, gives the whole `unit`s inside it `advice`,
// and frees it again; whether the advice was taken.
bool advise_fresh_block(std::size_t bytes, std::uintptr_t unit, int advice) {
  void* block = std::malloc(bytes);
  if (block == nullptr) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + unit - 1) & ~(unit - 1);
  const std::uintptr_t last = (start + bytes) & ~(unit - 1);
  const bool taken =
      last > first && ::madvise(reinterpret_cast<void*>(first), last - first, advice) == 0;
  std::free(block);
  return taken;
}

}  // namespace

void grow_heap_on_huge_pages(std::size_t bytes) {
  // The heap reaches above the mmap threshold only so far: glibc caps it at 32 MiB.
  bytes = std::min(bytes + 2 * HUGE_PAGE, std::size_t{30} << 20);
  if (!keep_in_heap(bytes, HUGE_PAGE)) return;
  // The heap's top is rarely on a huge page's edge, and the stretch up to the next edge could
  // only ever take small pages: the load would start there, a fault for every 4 KiB. That
  // stretch is set aside, never touched beyond its first page, so the load starts on the edge.
  static void* set_aside = nullptr;
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  constexpr std::uintptr_t HEADERS = 64;
  if (set_aside == nullptr && end != static_cast<std::uintptr_t>(-1)) {
    const std::uintptr_t top = free_top(end);
    const std::uintptr_t edge = (top + HEADERS + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    if (edge - top > HEADERS) set_aside = std::malloc(edge - top - HEADERS);
  }
  // Advice only: where it is refused, the load runs as it would have.
  if (advise_fresh_block(bytes, HUGE_PAGE, MADV_HUGEPAGE)) on_huge_pages = true;
}

bool make_heap_present(std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (on_huge_pages) return false;
  // The allocator grows the heap for a block of at most 32 MiB; a larger one would be mapped
  // apart, where the allocations that follow never go.
  bytes = std::min(bytes, std::size_t{16} << 20);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return keep_in_heap(bytes, page) && advise_fresh_block(bytes, page, MADV_POPULATE_WRITE);
#else
  (void)bytes;
  return false;
#endif
}

}  // namespace common
