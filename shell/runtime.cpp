/*
 * Runs tasks and timers on worker threads that share one io_context, and blocking work on a
 * separate pool. The work guard keeps idle workers inside run until stop ends the loop, joining
 * the workers before the pool.
 */
#include "shell/runtime.h"

#include <utility>

#include "src/util/blocking_check.h"

namespace shell {

void TimerHandle::cancel() {
  // Posted because one steady_timer must not be used from two threads at once.
  if (timer_) asio::post(timer_->get_executor(), [t = timer_] { t->cancel(); });
}

Runtime::Runtime(RuntimeOptions options)
    : guard_(asio::make_work_guard(io_)), blocking_(options.blocking_threads) {
  for (unsigned i = 0; i < options.workers; ++i)
    workers_.emplace_back([this] {
      tw::set_thread_role(tw::ThreadRole::AsyncWorker);
      io_.run();
    });
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  if (std::exchange(stopped_, true)) return;
  guard_.reset();
  io_.stop();
  for (auto& worker : workers_) worker.join();
  blocking_.stop();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(io_, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> work) {
  asio::post(blocking_, std::move(work));
}

TimerHandle Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(io_, delay);
  // The handler holds the timer, so dropping the handle does not cancel it; a cancelled wait
  // arrives with an error and skips the task.
  timer->async_wait([timer, task = std::move(task)](const asio::error_code& error) {
    if (!error) task();
  });
  return TimerHandle(timer);
}

}  // namespace shell
