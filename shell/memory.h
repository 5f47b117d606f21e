// Giving freed memory back to the system.
#pragma once

#include <span>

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

// The app's web processes collect their JavaScript garbage in full each time. JavaScriptCore
// sizes its heaps for the computer's whole memory: with many GB, what survived one young
// collection (a card's answer, a page's lists read again on each show) is only looked at again
// once the heap has grown several times over, and in the one process all of the app's pages
// share, open all day, that garbage stayed (a reload of every page freed nothing: the old pages
// waited for the same collection). Set in the environment the web processes start with, so
// called once at start, before other threads run; a variable the user set is kept. Programs the
// app starts are given the environment without it (`page_heap_variables`).
void collect_page_garbage_in_full();

// The names of the variables `collect_page_garbage_in_full` sets.
std::span<const char* const> page_heap_variables();

}  // namespace shell
