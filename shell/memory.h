// Giving freed memory back to the system.
#pragma once

namespace shell {

// Once the main loop is idle, returns the heap's free pages to the system. The C library keeps
// what a burst of allocations freed (a large answer to a page, thousands of records parsed on
// several threads) for later use; this app runs all day and is mostly idle, so after such a
// burst the memory is better given back. Calls made before the idle run share it.
void release_free_memory_when_idle();

}  // namespace shell
