// Giving freed memory back to the system.
#pragma once

namespace shell {

// Once the main loop is idle, returns the heap's free pages to the system. The C library keeps
// what a burst of allocations freed (a large answer to a page, thousands of records parsed on
// several threads) for later use; this app runs all day and is mostly idle, so after such a
// burst the memory is better given back. Calls made before the idle run share it.
void release_free_memory_when_idle();

// Large blocks (pictures, page replies) are mapped and unmapped on their own instead of coming
// from the heap: by default the C library raises that threshold to the largest block freed so
// far, after which each picture of a mark or a download is cut from a thread's heap and what it
// leaves stays with the process. Called once at start, before other threads run.
void keep_large_blocks_off_the_heap();

}  // namespace shell
