// An App for tests: windows are plain records, events and created windows are recorded, and
// work posted to the main thread runs at once on the caller's thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"

namespace shell::testing {

struct RecordedEvent {
  std::string target;  // a label, or "*" for every window
  std::string event;
  Json payload;
  std::string text;  // the payload's JSON text, as a page would get it
};

class FakeWindow : public Window {
 public:
  explicit FakeWindow(WindowConfig config);
  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const { return config_; }

  Result show() override;
  Result hide() override;
  Result set_focus() override;
  Result unminimize() override;
  Result minimize() override;
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_focused() const override;
  Result set_position(Point p) override;
  Result set_size(Size s) override;
  std::expected<Point, std::string> position() const override;
  std::expected<Size, std::string> size() const override;
  Result set_always_on_top(bool on) override;
  Result set_click_through(bool on) override;
  Result set_title(std::string_view title) override;
  Result navigate(std::string_view url) override;
  Result start_dragging() override;
  // Recorded as "backdrop <width>x<height>" or "backdrop none".
  Result set_backdrop(std::optional<Backdrop> backdrop) override;
  // Handed to the page set with `on_script` (none: the script is only recorded as "script").
  Result run_script(std::string_view script) override;
  void on_script(std::function<Result(std::string_view)> page);

  // What happened to the window, in order ("show", "hide", "focus", "move 10,20", ...).
  std::vector<std::string> calls() const;
  // The spans of every `repaint_afresh`, apart from `calls` (most windows never ask for one).
  std::vector<std::chrono::milliseconds> afresh_spans() const;
  Result repaint_afresh(std::chrono::milliseconds span) override;
  // Recorded as "destroy" when the app takes the window away.
  void note_destroyed() { record("destroy"); }

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  WindowConfig config_;
  bool visible_, minimized_ = false, focused_ = false;
  Point position_;
  Size size_;
  std::vector<std::string> calls_;
  std::vector<std::chrono::milliseconds> afresh_;
  std::function<Result(std::string_view)> page_;
};

class FakeTray : public Tray {
 public:
  explicit FakeTray(TrayConfig config) : config_(std::move(config)) {}
  const std::string& id() const override { return config_.id; }
  std::expected<void, std::string> set_visible(bool visible) override;
  bool is_visible() const override;
  std::expected<void, std::string> set_tooltip(std::string_view tooltip) override;
  std::expected<void, std::string> set_menu(std::vector<TrayMenuItem> menu) override;
  TrayConfig config() const;

 private:
  mutable std::mutex mutex_;
  TrayConfig config_;
  bool visible_ = true;
};

class RecordingApp : public App {
 public:
  RecordingApp();
  explicit RecordingApp(RuntimeOptions options);
  ~RecordingApp() override;

  std::shared_ptr<Window> get_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowConfig& config) override;
  Result destroy_window(std::string_view label) override;
  std::expected<std::shared_ptr<Tray>, std::string> create_tray(TrayConfig config) override;
  std::shared_ptr<Tray> find_tray(std::string_view id) const override;
  // Recorded whatever the page; the send is told it ran unless the page was made to fail.
  void emit_to(std::string_view label, std::string_view event, const Payload& payload,
               Sent sent = {}) override;
  void emit(std::string_view event, const Payload& payload) override;
  void run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  // Counted; the pages are told they are done at once.
  void flush_pages(std::function<void()> done) override;
  int page_flushes() const;

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view event) const;
  void clear_events();
  std::shared_ptr<FakeWindow> fake_window(std::string_view label) const;
  std::shared_ptr<FakeTray> fake_tray(std::string_view id) const;
  // What was created, in order: "window <label>" and "tray <id>".
  std::vector<std::string> created() const;
  std::optional<int> exit_code() const;
  // The next create_window fails with this message (once).
  void fail_next_window(std::string message);
  // The create_window for this label fails with this message (once).
  void fail_window(std::string label, std::string message);
  void fail_next_tray(std::string message);
  // Every later send to this window's page fails with this message (a page gone or never there).
  void fail_page(std::string label, std::string message);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<FakeTray>, std::less<>> trays_;
  std::vector<std::string> created_;
  std::vector<RecordedEvent> events_;
  std::optional<int> exit_code_;
  int page_flushes_ = 0;
  std::optional<std::string> fail_next_window_;
  std::map<std::string, std::string, std::less<>> fail_window_;
  std::optional<std::string> fail_next_tray_;
  std::map<std::string, std::string, std::less<>> failing_pages_;
};

}  // namespace shell::testing
