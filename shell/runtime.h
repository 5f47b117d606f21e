// The async runtime: an Asio io_context served by a few worker threads for tasks and timers, and
// a thread pool for blocking work (image building, OCR, file scans, transfers).
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace shell {

struct RuntimeOptions {
  unsigned workers = 4;
  unsigned blocking_threads = 8;
};

// Checked by long work (a transfer's progress callback, a task between steps) so a dropped task
// stops promptly and never writes after it was dropped.
class CancelToken {
 public:
  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
};

class TimerHandle {
 public:
  explicit TimerHandle(std::shared_ptr<asio::steady_timer> timer) : timer_(std::move(timer)) {}
  void cancel();

 private:
  std::shared_ptr<asio::steady_timer> timer_;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // stops the loop and joins every thread
  // The same, while the runtime still stands: a task that ends meanwhile may still reach it (its
  // later timers and tasks never run). Once is enough; more calls do nothing.
  void stop();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);
  // Runs `task` on the runtime after `delay`, unless the handle is cancelled first.
  TimerHandle after(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  bool stopped_ = false;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace shell
