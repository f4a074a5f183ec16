#include "common/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Whether every whole page inside [start, start + size) is in memory.
bool all_pages_present(const void* start, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + size) & ~(page - 1);
  if (last <= first) return true;
  std::vector<unsigned char> present((last - first) / page);
  if (::mincore(reinterpret_cast<void*>(first), last - first, present.data()) != 0) return false;
  for (const unsigned char p : present) {
    if ((p & 1) == 0) return false;
  }
  return true;
}

// What the start allocates after the call, in pieces of the size of a screen's window, finds
// its pages there before anything has written to them: none of them costs a fault.
void allocate_after_the_call() {
  constexpr std::size_t BYTES = std::size_t{512} << 10;
  constexpr std::size_t PIECE = std::size_t{48} << 10;
  if (!common::make_heap_present(BYTES)) std::exit(2);
  std::vector<void*> pieces;
  for (std::size_t taken = 0; taken + PIECE <= BYTES - PIECE; taken += PIECE) {
    pieces.push_back(std::malloc(PIECE));
  }
  for (void* piece : pieces) {
    if (!all_pages_present(piece, PIECE)) std::exit(1);
  }
  std::exit(0);
}

// The call is made at the start, on a heap that has only grown. A process that has run other
// tests holds freed blocks the allocator may prefer to it, so the check runs in a fresh run of
// this program.
TEST(MemoryDeathTest, TheHeapMadePresentIsWhereTheNextAllocationsGo) {
  if (!common::make_heap_present(std::size_t{64} << 10)) {
    GTEST_SKIP() << "this system or this allocator cannot make memory present";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(allocate_after_the_call(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
