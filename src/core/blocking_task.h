// Work on the runtime's blocking pool whose result others may wait for, with a time limit or
// without. Letting go of the handle never stops the work.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <type_traits>

#include "shell/app.h"

namespace tw {

template <class T>
using BlockingTask = std::shared_future<T>;

template <class Work>
BlockingTask<std::invoke_result_t<Work&>> spawn_blocking_task(shell::App& app, Work work) {
  using Result = std::invoke_result_t<Work&>;
  auto promise = std::make_shared<std::promise<Result>>();
  BlockingTask<Result> task = promise->get_future().share();
  app.runtime().spawn_blocking([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return task;
}

}  // namespace tw
