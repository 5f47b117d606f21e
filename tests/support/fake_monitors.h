// Monitors and a pointer chosen by the test, installed as the platform's source for as long as
// the object lives.
#pragma once

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/platform.h"

namespace tw_test {

// Pointer moves the test makes: a wait ends only on `move` or `wake`, however long it lasts.
class FakePointerMotion : public tw::platform::PointerMotion {
 public:
  void wait(std::chrono::milliseconds) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return woken_; });
    woken_ = false;
    --waiting_;
  }
  void wake() override { move(); }
  void move() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  // Whether a wait is under way, given a little time to start.
  bool waiting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool woken_ = false;
};

class FakeMonitors : public tw::platform::Monitors {
 public:
  std::expected<std::vector<tw::platform::Monitor>, std::string> list() override {
    std::lock_guard lock(mutex_);
    if (!list_error_.empty()) return std::unexpected(list_error_);
    return monitors_;
  }
  std::expected<tw::platform::PixelPoint, std::string> cursor() override {
    std::lock_guard lock(mutex_);
    ++cursor_reads_;
    if (!cursor_) return std::unexpected(std::string("no pointer"));
    return *cursor_;
  }
  double window_scale() override {
    std::lock_guard lock(mutex_);
    return window_scale_;
  }

  std::shared_ptr<tw::platform::PointerMotion> watch_pointer_motion() override {
    std::lock_guard lock(mutex_);
    return motion_;
  }

  void set(std::vector<tw::platform::Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
  }
  void set_cursor(std::optional<tw::platform::PixelPoint> at) {
    std::lock_guard lock(mutex_);
    cursor_ = at;
  }
  void set_window_scale(double scale) {
    std::lock_guard lock(mutex_);
    window_scale_ = scale;
  }
  void fail_list(std::string error) {
    std::lock_guard lock(mutex_);
    list_error_ = std::move(error);
  }
  // The pointer's moves are reported through `motion` (without one, watchers poll).
  void set_pointer_motion(std::shared_ptr<FakePointerMotion> motion) {
    std::lock_guard lock(mutex_);
    motion_ = std::move(motion);
  }
  int cursor_reads() {
    std::lock_guard lock(mutex_);
    return cursor_reads_;
  }

 private:
  std::mutex mutex_;
  std::vector<tw::platform::Monitor> monitors_;
  std::optional<tw::platform::PixelPoint> cursor_;
  double window_scale_ = 1;
  std::string list_error_;
  std::shared_ptr<FakePointerMotion> motion_;
  int cursor_reads_ = 0;
};

// Installs a fresh FakeMonitors for one test and puts the desktop's source back after it.
class MonitorsInstalled {
 public:
  MonitorsInstalled() : fake_(std::make_shared<FakeMonitors>()) {
    tw::platform::use_monitors(fake_);
  }
  ~MonitorsInstalled() { tw::platform::use_monitors(nullptr); }
  MonitorsInstalled(const MonitorsInstalled&) = delete;
  MonitorsInstalled& operator=(const MonitorsInstalled&) = delete;
  FakeMonitors& operator*() const { return *fake_; }
  FakeMonitors* operator->() const { return fake_.get(); }

 private:
  std::shared_ptr<FakeMonitors> fake_;
};

// A monitor whose work area is the whole frame unless given.
inline tw::platform::Monitor monitor(tw::platform::PixelRect frame, double scale = 1,
                                     bool primary = false,
                                     std::optional<tw::platform::PixelRect> work = std::nullopt) {
  return {.name = {},
          .frame = frame,
          .work_area = work.value_or(frame),
          .scale = scale,
          .primary = primary};
}

}  // namespace tw_test
