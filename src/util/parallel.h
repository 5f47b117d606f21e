// Reading many small files at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

namespace tw {

// Calls `read` on every item, on a few threads when there are many, and gives the results in the
// items' order, so what the caller does with them next is the same as a loop would do. A store of
// thousands of one-file records spends most of its start waiting on opens and reads; a handful of
// threads takes that off the start. `read` must be safe to call from several threads at once.
template <class Item, class Read>
auto read_all_in_order(std::span<const Item> items, Read read)
    -> std::vector<std::invoke_result_t<Read&, const Item&>> {
  using Result = std::invoke_result_t<Read&, const Item&>;
  constexpr std::size_t kPerThread = 64;  // fewer than this: threads cost more than they save
  constexpr unsigned kMostThreads = 8;    // past this the disk, not the threads, sets the pace
  const std::size_t threads =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), kMostThreads,
                             std::max<std::size_t>(1, items.size() / kPerThread)});
  std::vector<std::optional<Result>> slots(items.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < items.size();)
      slots[i].emplace(read(items[i]));
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  std::vector<Result> results;
  results.reserve(items.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace tw
