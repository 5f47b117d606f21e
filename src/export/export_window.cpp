/*
 * Opens the off-screen window for the card's copy, runs the jobs that use it one at a time on one
 * thread, and matches page calls with their answers. A job waits on futures, while `export_reply`
 * fulfils the promises from the page's messages: id 0 says the page is ready, other ids answer a
 * call. The mutex in `ExportState` guards the queue, the promises and `closing`, and is not held
 * while a job runs. Closing ends the current waits, then lets the queue drain.
 */
#include <pthread.h>

#include <cmath>
#include <thread>

#include "src/core/commands.h"
#include "src/export/export.h"

namespace tw {
namespace {

using Json = nlohmann::json;

// The window counts as visible but is placed far off to the upper left and takes no focus or
// taskbar place.
shell::WindowConfig export_window_config() {
  shell::WindowConfig config;
  config.label = std::string(kExportLabel);
  config.url = "export.html";
  config.title = "tidewick export";
  config.width = 600;
  config.height = 560;
  config.x = -12000;
  config.y = -12000;
  config.visible = true;
  config.decorations = false;
  config.shadow = false;
  config.resizable = false;
  config.skip_taskbar = true;
  config.focus = false;
  config.focusable = false;
  config.offscreen = true;
  return config;
}

bool window_listed(shell::App& app) {
  for (const auto& label : app.window_labels())
    if (label == kExportLabel) return true;
  return false;
}

// A number of CSS pixels from the page, or the default, kept within 200 … 2400.
int page_length(const Json& answer, const char* key, double fallback) {
  double value = fallback;
  if (answer.is_object() && answer.contains(key) && answer[key].is_number())
    value = answer[key].get<double>();
  // Clamping would let a NaN through, so the default replaces it first. Then 150 becomes 200, 3000
  // becomes 2400 and 600.5 rounds to 601.
  if (!std::isfinite(value)) value = fallback;
  return static_cast<int>(std::lround(std::clamp(value, 200.0, 2400.0)));
}

void run_export_jobs(ExportState& state) {
  std::unique_lock lock(state.mutex);
  for (;;) {
    state.jobs_queued.wait(lock, [&] { return state.closing || !state.jobs.empty(); });
    // An empty queue after the wait means the app is closing, so the thread ends only once the
    // queued jobs have run.
    if (state.jobs.empty()) return;
    auto job = std::move(state.jobs.front());
    state.jobs.pop_front();
    // Jobs take this same mutex for their page calls, so running one under the lock would
    // deadlock.
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the next job starts
    lock.lock();
  }
}

// The app goes: the running job's waits end now, and the jobs still queued fail as they run.
void close_export_jobs(ExportState& state) {
  std::thread thread;
  {
    std::lock_guard lock(state.mutex);
    state.closing = true;
    // Ends a wait for the window as if the page were ready; the job goes on and its next page call
    // is refused because `closing` is set.
    if (state.ready_signal) state.ready_signal->set_value();
    state.ready_signal.reset();
    for (auto& [id, answer] : state.pending_calls)
      answer.set_value(std::unexpected(std::string(kExportClosing)));
    state.pending_calls.clear();
    // Taken out under the lock, so a second run, from the destructor after the shutdown hook,
    // finds nothing to join. The join comes after unlocking because the jobs' thread needs the
    // mutex to finish.
    thread = std::move(state.jobs_thread);
  }
  state.jobs_queued.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace

ExportState::~ExportState() {
  close_export_jobs(*this);
}

void queue_export_job(shell::App& app, std::function<void()> job) {
  auto& state = app.state<ExportState>();
  bool first = false;
  {
    std::lock_guard lock(state.mutex);
    state.jobs.push_back(std::move(job));
    if (!state.jobs_thread.joinable() && !state.closing) {
      state.jobs_thread = std::thread([&state] { run_export_jobs(state); });
      pthread_setname_np(state.jobs_thread.native_handle(), "export");
      first = true;
    }
  }
  if (first) app.on_shutdown([&state] { close_export_jobs(state); });
  state.jobs_queued.notify_one();
}

// A moved-from object has a null window, so its destructor does not destroy the window its
// successor holds. The reset makes a second call do nothing.
void ExportWindow::end() {
  if (window_) {
    (void)app_->destroy_window(kExportLabel);
    window_.reset();
  }
}

std::expected<ExportWindow, std::string> open_export_window(shell::App& app,
                                                            const ExportLimits& limits) {
  auto& state = app.state<ExportState>();
  if (app.get_window(kExportLabel)) {
    (void)app.destroy_window(kExportLabel);
    // Waits at most 50 × 20 ms, one second of sleep, for the old label to go, then carries on
    // either way.
    for (int check = 0; check < 50 && window_listed(app); ++check)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::future<void> ready;
  {
    std::lock_guard lock(state.mutex);
    if (state.closing) return std::unexpected(std::string(kExportClosing));
    // The promise is in place before the window is created, so a quick ready message is not
    // missed.
    state.ready_signal.emplace();
    ready = state.ready_signal->get_future();
  }
  auto window = app.create_window(export_window_config());
  if (!window)
    return std::unexpected("The card's copy could not be opened (" + window.error() + ").");
  // A dropped sender counts as ready, like the signal itself.
  if (ready.wait_for(limits.ready) == std::future_status::timeout) {
    (void)app.destroy_window(kExportLabel);
    return std::unexpected(std::string("The card's copy did not open."));
  }
  return ExportWindow(app, std::move(*window));
}

PendingPageCall::PendingPageCall(shell::App& app, std::string_view fn, Json args) : app_(&app) {
  auto& state = app.state<ExportState>();
  {
    std::lock_guard lock(state.mutex);
    id_ = ++state.next_call_id;
    std::promise<PageAnswer> answer;
    answer_ = answer.get_future();
    if (state.closing) {
      answer.set_value(std::unexpected(std::string(kExportClosing)));
      return;
    }
    // Registered before sending, so even an immediate reply finds its call.
    state.pending_calls.emplace(id_, std::move(answer));
  }
  shell::Payload message = shell::Payload::object();
  message["id"] = id_;
  message["fn"] = fn;
  message["args"] = std::move(args);
  // A call that cannot reach the page fails at once with the shell's reason.
  app.emit_to(kExportLabel, "export-call", message, [&app, id = id_](shell::Result sent) {
    // This callback holds the id and not the object, which may have been moved or dropped by now;
    // an answered or forgotten call is no longer in the map.
    if (sent) return;
    auto& state = app.state<ExportState>();
    std::lock_guard lock(state.mutex);
    auto it = state.pending_calls.find(id);
    if (it == state.pending_calls.end()) return;
    it->second.set_value(std::unexpected(sent.error()));
    state.pending_calls.erase(it);
  });
}

void PendingPageCall::forget() {
  if (id_ == 0) return;
  auto& state = app_->state<ExportState>();
  std::lock_guard lock(state.mutex);
  state.pending_calls.erase(std::exchange(id_, 0));
}

PageAnswer PendingPageCall::wait(const ExportLimits& limits) {
  // An id of 0 marks a call that was moved from or already waited for, so it fails without
  // waiting.
  const bool came = id_ != 0 && answer_.wait_for(limits.call) == std::future_status::ready;
  // Removing the entry does not lose an answer that came, since the future keeps it. After a
  // timeout it makes a late reply find no entry.
  forget();
  if (came) {
    try {
      return answer_.get();
    } catch (const std::future_error&) {
    }
  }
  return std::unexpected(std::string("The card's copy stopped answering."));
}

PageAnswer call_export_page(shell::App& app, std::string_view fn, Json args,
                            const ExportLimits& limits) {
  return PendingPageCall(app, fn, std::move(args)).wait(limits);
}

void export_reply(shell::App& app, std::uint64_t id, bool ok, const Json& value) {
  auto& state = app.state<ExportState>();
  std::lock_guard lock(state.mutex);
  // A promise can be fulfilled only once, so the signal is cleared and a repeated ready message
  // does nothing.
  if (id == 0) {
    if (state.ready_signal) state.ready_signal->set_value();
    state.ready_signal.reset();
    return;
  }
  auto it = state.pending_calls.find(id);
  if (it == state.pending_calls.end()) return;  // late, or never asked
  if (ok)
    it->second.set_value(value);
  else
    it->second.set_value(
        std::unexpected(value.is_string() ? value.get<std::string>() : "the card could not do it"));
  state.pending_calls.erase(it);
}

ExportPage read_page_size(const Json& answer) {
  ExportPage size;
  if (answer.is_object() && answer.contains("steps")) {
    const Json& steps = answer["steps"];
    // Whole numbers count in either JSON form, 3 or 3.0; -1, 2.5 or text leave 0 steps, which
    // loading an answer treats as nothing to export. Integers above the 32-bit range are capped,
    // not wrapped.
    if (steps.is_number_unsigned() || (steps.is_number_integer() && steps.get<std::int64_t>() >= 0))
      size.steps = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(steps.get<std::uint64_t>(), UINT32_MAX));
    else if (steps.is_number_float() && steps.get<double>() >= 0 &&
             steps.get<double>() == std::floor(steps.get<double>()) && steps.get<double>() < 4e9)
      size.steps = static_cast<std::uint32_t>(steps.get<double>());
  }
  size.width = page_length(answer, "width", 600);
  size.height = page_length(answer, "height", 560);
  return size;
}

void register_export_commands() {
  register_command("export_reply", [](CommandCall& call) -> CommandResult {
    export_reply(call.app, call.args.number("id"), call.args.flag("ok"), call.args.value("value"));
    return nullptr;
  });
}

}  // namespace tw
