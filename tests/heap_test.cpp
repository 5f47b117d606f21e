// The app's heap hands large blocks (screen pictures, page replies, downloads) back to the system
// when they are freed, instead of keeping them for later in a heap that only grows.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>

#include "shell/memory.h"

namespace {

void keep(void* block) {
  asm volatile("" : : "r"(block) : "memory");
}

// Whether a block of `bytes`, made right after a larger one was freed, is mapped on its own.
bool mapped_after_a_larger_one_was_freed(std::size_t bytes) {
  void* larger = std::malloc(bytes * 2);
  keep(larger);
  std::free(larger);
  const auto before = mallinfo2().hblks;
  void* block = std::malloc(bytes);
  keep(block);
  const bool mapped = mallinfo2().hblks > before;
  std::free(block);
  return mapped;
}

TEST(Heap, APictureSizedBlockIsMappedOnItsOwnEvenAfterALargerOneWasFreed) {
  shell::keep_large_blocks_off_the_heap();
  for (std::size_t bytes : {std::size_t(1) << 20, std::size_t(8) << 20, std::size_t(24) << 20})
    EXPECT_TRUE(mapped_after_a_larger_one_was_freed(bytes)) << bytes << " bytes";
}

}  // namespace
