#include "shell/memory.h"

#include <glib.h>
#include <malloc.h>

#include <atomic>

namespace shell {

void release_free_memory_when_idle() {
  static std::atomic<bool> pending{false};
  if (pending.exchange(true)) return;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        pending = false;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void keep_large_blocks_off_the_heap() {
  // Setting it also stops the C library from moving it.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

namespace {

// Every collection a full one: the pages' heaps stay a few tens of MB, and a collection runs
// mostly beside the page (measured in the soak: 46 ms a cycle against a young one's 20).
constexpr const char* kPageHeapVariables[] = {"JSC_useGenerationalGC"};

}  // namespace

void collect_page_garbage_in_full() {
  g_setenv(kPageHeapVariables[0], "false", FALSE);
}

std::span<const char* const> page_heap_variables() {
  return kPageHeapVariables;
}

}  // namespace shell
