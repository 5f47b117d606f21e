/*
 * Stands in for the real app in tests by keeping windows, trays and events in memory and handing
 * back copies of what was recorded. Tests arm failures with the fail_ methods, drive the App
 * interface, then read calls(), events() or created(). Each object guards its records with its own
 * mutex, which is not recursive. For that reason record() and callbacks such as `sent`, `done` and
 * the script page run only after the lock has been released.
 */
#include "shell/testing/recording_app.h"

#include <fmt/format.h>

namespace shell::testing {

// config_ is declared before the fields read from it, so it is already filled when they are set. A
// missing coordinate becomes 0: no x and a y of 40 gives the position 0,40.
FakeWindow::FakeWindow(WindowConfig config)
    : config_(std::move(config)),
      visible_(config_.visible),
      position_{config_.x.value_or(0), config_.y.value_or(0)},
      size_{config_.width, config_.height} {}

// Takes the mutex itself, so a caller must have let go of it first; calling this with the lock
// held would hang.
void FakeWindow::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::chrono::milliseconds> FakeWindow::afresh_spans() const {
  std::lock_guard lock(mutex_);
  return afresh_;
}

Result FakeWindow::repaint_afresh(std::chrono::milliseconds span) {
  std::lock_guard lock(mutex_);
  afresh_.push_back(span);
  return {};
}

// The inner block ends the lock before record() takes it again. The setters below that change
// state follow the same pattern, so a reader on another thread may see the new state just before
// its entry in calls().
Result FakeWindow::show() {
  {
    std::lock_guard lock(mutex_);
    visible_ = true;
  }
  record("show");
  return {};
}
Result FakeWindow::hide() {
  {
    std::lock_guard lock(mutex_);
    visible_ = false;
    // A hidden window cannot keep the focus; show() does not give it back, so a test sees focus
    // again only after set_focus().
    focused_ = false;
  }
  record("hide");
  return {};
}
Result FakeWindow::set_focus() {
  {
    std::lock_guard lock(mutex_);
    focused_ = true;
  }
  record("focus");
  return {};
}
Result FakeWindow::unminimize() {
  {
    std::lock_guard lock(mutex_);
    minimized_ = false;
  }
  record("unminimize");
  return {};
}
Result FakeWindow::minimize() {
  {
    std::lock_guard lock(mutex_);
    minimized_ = true;
  }
  record("minimize");
  return {};
}
bool FakeWindow::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
bool FakeWindow::is_minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}
bool FakeWindow::is_focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}
Result FakeWindow::set_position(Point p) {
  {
    std::lock_guard lock(mutex_);
    position_ = p;
  }
  record(fmt::format("move {},{}", p.x, p.y));
  return {};
}
Result FakeWindow::set_size(Size s) {
  {
    std::lock_guard lock(mutex_);
    size_ = s;
  }
  record(fmt::format("size {}x{}", s.width, s.height));
  return {};
}
std::expected<Point, std::string> FakeWindow::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}
std::expected<Size, std::string> FakeWindow::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}
// Only the call is recorded from here on; no state is kept that could be read back, so tests check
// the text in calls().
Result FakeWindow::set_always_on_top(bool on) {
  record(on ? "on-top" : "not-on-top");
  return {};
}
Result FakeWindow::set_click_through(bool on) {
  record(on ? "click-through" : "clickable");
  return {};
}
Result FakeWindow::set_title(std::string_view title) {
  record("title " + std::string(title));
  return {};
}
Result FakeWindow::navigate(std::string_view url) {
  record("navigate " + std::string(url));
  return {};
}
Result FakeWindow::start_dragging() {
  record("drag");
  return {};
}
Result FakeWindow::set_backdrop(std::optional<Backdrop> backdrop) {
  record(backdrop ? "backdrop " + std::to_string(backdrop->width) + "x" +
                        std::to_string(backdrop->height)
                  : std::string("backdrop none"));
  return {};
}

Result FakeWindow::run_script(std::string_view script) {
  record("script");
  std::function<Result(std::string_view)> page;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the page runs unlocked: it may call back into this window, or even
    // replace itself through on_script().
    page = page_;
  }
  return page ? page(script) : Result{};
}

void FakeWindow::on_script(std::function<Result(std::string_view)> page) {
  std::lock_guard lock(mutex_);
  page_ = std::move(page);
}

RecordingApp::RecordingApp() : RecordingApp(RuntimeOptions{.workers = 2, .blocking_threads = 2}) {}
RecordingApp::RecordingApp(RuntimeOptions options) : App(options) {}
// The runtime stops here, while the records and overrides of this class still exist. Once the base
// destructor runs they are gone, and work still running could no longer reach them.
RecordingApp::~RecordingApp() {
  stop_runtime();
}

std::shared_ptr<Window> RecordingApp::get_window(std::string_view label) const {
  return fake_window(label);
}

// Null for an unknown label or one already destroyed. The map's transparent comparison finds a
// string_view without building a string.
std::shared_ptr<FakeWindow> RecordingApp::fake_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> RecordingApp::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  // Map order, so the labels come out sorted and not in order of creation; created() has that
  // order.
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

std::expected<std::shared_ptr<Window>, std::string> RecordingApp::create_window(
    const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // Armed failures are used up before the duplicate check, the general one first. With
  // fail_next_window("a") and fail_window("main", "b"), creating "main" fails with a, then with b,
  // and succeeds the third time. A failed attempt leaves no entry in created_.
  if (fail_next_window_) {
    auto message = std::move(*fail_next_window_);
    // Moving the text out leaves the optional engaged, so without the reset the next creation
    // would fail too.
    fail_next_window_.reset();
    return std::unexpected(std::move(message));
  }
  if (auto failing = fail_window_.find(config.label); failing != fail_window_.end()) {
    auto message = std::move(failing->second);
    fail_window_.erase(failing);
    return std::unexpected(std::move(message));
  }
  if (windows_.contains(config.label))
    return std::unexpected(fmt::format("a window with label `{}` already exists", config.label));
  auto window = std::make_shared<FakeWindow>(config);
  windows_.emplace(config.label, window);
  created_.push_back("window " + config.label);
  return window;
}

Result RecordingApp::destroy_window(std::string_view label) {
  std::shared_ptr<FakeWindow> window;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(std::string("no such window"));
    // Holds the window past its removal from the map, so "destroy" can be recorded outside the
    // app's lock. Others who hold the window can still read its calls, and the label is free for a
    // new one.
    window = it->second;
    windows_.erase(it);
  }
  window->note_destroyed();
  return {};
}

std::expected<std::shared_ptr<Tray>, std::string> RecordingApp::create_tray(TrayConfig config) {
  std::lock_guard lock(mutex_);
  if (fail_next_tray_) {
    auto message = std::move(*fail_next_tray_);
    fail_next_tray_.reset();
    return std::unexpected(std::move(message));
  }
  // Nothing in this class removes a tray, so an id stays taken for as long as the app lives.
  if (trays_.contains(config.id))
    return std::unexpected(fmt::format("a tray icon with id `{}` already exists", config.id));
  created_.push_back("tray " + config.id);
  auto tray = std::make_shared<FakeTray>(config);
  trays_.emplace(config.id, tray);
  return tray;
}

std::shared_ptr<Tray> RecordingApp::find_tray(std::string_view id) const {
  return fake_tray(id);
}

std::shared_ptr<FakeTray> RecordingApp::fake_tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

std::vector<std::string> RecordingApp::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

void RecordingApp::fail_window(std::string label, std::string message) {
  std::lock_guard lock(mutex_);
  // Arming the same label again replaces its message; the entry waits until that label is asked
  // for.
  fail_window_.insert_or_assign(std::move(label), std::move(message));
}

void RecordingApp::fail_next_tray(std::string message) {
  std::lock_guard lock(mutex_);
  fail_next_tray_ = std::move(message);
}

// Trays keep no call log, unlike windows: the setters overwrite the current state, and config()
// shows the last tooltip and menu.
std::expected<void, std::string> FakeTray::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
  return {};
}
bool FakeTray::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
std::expected<void, std::string> FakeTray::set_tooltip(std::string_view tooltip) {
  std::lock_guard lock(mutex_);
  config_.tooltip = std::string(tooltip);
  return {};
}
std::expected<void, std::string> FakeTray::set_menu(std::vector<TrayMenuItem> menu) {
  std::lock_guard lock(mutex_);
  config_.menu = std::move(menu);
  return {};
}
TrayConfig FakeTray::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void RecordingApp::emit_to(std::string_view label, std::string_view event, const Payload& payload,
                           Sent sent) {
  Result outcome;
  {
    std::lock_guard lock(mutex_);
    // The event is kept before the failure is looked up, so a send to a failing page still shows
    // in events(). The label is not checked against the open windows.
    events_.push_back({std::string(label), std::string(event), payload, page_json_text(payload)});
    if (auto failing = failing_pages_.find(label); failing != failing_pages_.end())
      outcome = std::unexpected(failing->second);
  }
  // Called without the lock, so the callback may read events() or send again.
  if (sent) sent(std::move(outcome));
}

void RecordingApp::emit(std::string_view event, const Payload& payload) {
  std::lock_guard lock(mutex_);
  // A broadcast has no outcome to report, so pages marked as failing make no difference here.
  events_.push_back({"*", std::string(event), payload, page_json_text(payload)});
}

void RecordingApp::fail_page(std::string label, std::string message) {
  std::lock_guard lock(mutex_);
  failing_pages_.insert_or_assign(std::move(label), std::move(message));
}

void RecordingApp::run_on_main(std::function<void()> work) {
  // Finished before this returns, so a caller must not hold a lock that `work` also takes.
  work();
}
bool RecordingApp::on_main_thread() const {
  return true;
}

void RecordingApp::exit(int code) {
  std::lock_guard lock(mutex_);
  // Only remembered: the process goes on, and a later call overwrites the code.
  exit_code_ = code;
}

void RecordingApp::flush_pages(std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    // Counted before `done` runs, so the callback already sees its own flush in page_flushes().
    ++page_flushes_;
  }
  done();
}

int RecordingApp::page_flushes() const {
  std::lock_guard lock(mutex_);
  return page_flushes_;
}

std::vector<RecordedEvent> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingApp::events_named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> found;
  for (const auto& e : events_)
    if (e.event == event) found.push_back(e);
  return found;
}

void RecordingApp::clear_events() {
  std::lock_guard lock(mutex_);
  // Only events go; created windows, the flush count and armed failures stay.
  events_.clear();
}

std::optional<int> RecordingApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void RecordingApp::fail_next_window(std::string message) {
  std::lock_guard lock(mutex_);
  // There is one slot, so a second message set before the next creation replaces the first.
  fail_next_window_ = std::move(message);
}

}  // namespace shell::testing
