// Exports of finished answers: the hidden `export` window that draws a second copy of the card,
// its page calls, and the downloads (picture, PDF, video) made from it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "shell/app.h"

namespace tw {

using ExportOutcome = std::expected<std::string, std::string>;  // the saved path, or the failure
using PageAnswer = std::expected<nlohmann::json, std::string>;

// App-wide state of the exports. `mutex` guards the fields and is never held across a wait.
struct ExportState {
  ~ExportState();  // ends the jobs' thread if the app's shutdown did not
  std::mutex mutex;
  std::optional<std::promise<void>> ready_signal;  // the page of the window being opened started
  std::map<std::uint64_t, std::promise<PageAnswer>> pending_calls;
  std::uint64_t next_call_id = 0;  // raised before use: 0 is the page's ready message
  bool busy = false;               // a download runs
  std::optional<std::filesystem::path> folder_override;  // the self-test's own folder
  std::optional<ExportOutcome> last_outcome;
  std::optional<std::filesystem::path> last_saved;  // the card's "reveal" shows it

  // The jobs that use the `export` window, run one at a time in order on a thread of their own
  // (started with the first job): a video keeps the window for minutes, and what waits for its
  // turn holds no thread at all.
  std::deque<std::function<void()>> jobs;
  std::condition_variable jobs_queued;
  std::thread jobs_thread;
  bool closing = false;  // the app goes: windows open no more and page calls fail at once
};

// Time limits of the window and of its page.
struct ExportLimits {
  std::chrono::milliseconds ready{15000};
  std::chrono::milliseconds call{20000};
  std::chrono::milliseconds web_view{15000};
};

inline constexpr std::string_view kExportLabel = "export";

inline constexpr std::string_view kExportClosing = "The app is closing.";

// Runs `job` on the export jobs' thread once the jobs queued before it have ended. Only such jobs
// open the `export` window. Jobs still queued when the app closes run then, and every window
// they open or page call they make fails at once.
void queue_export_job(shell::App& app, std::function<void()> job);

// The open `export` window. Ending it (or dropping it) destroys the window.
class ExportWindow {
 public:
  ExportWindow(shell::App& app, std::shared_ptr<shell::Window> window)
      : app_(&app), window_(std::move(window)) {}
  ExportWindow(ExportWindow&&) noexcept = default;
  ExportWindow& operator=(ExportWindow&&) = delete;
  ~ExportWindow() { end(); }
  shell::Window& window() const { return *window_; }
  void end();

 private:
  shell::App* app_;
  std::shared_ptr<shell::Window> window_;
};

// Builds the window (an earlier one left behind is destroyed first) and waits for its page to
// report ready. Called by the export jobs (or a test standing in for them), one at a time.
std::expected<ExportWindow, std::string> open_export_window(shell::App& app,
                                                            const ExportLimits& limits = {});

// A call of the export page sent and not yet awaited; calls reach the page in the order they
// were sent. Dropping it unanswered forgets the call, and a late answer finds nobody waiting.
class PendingPageCall {
 public:
  PendingPageCall(shell::App& app, std::string_view fn, nlohmann::json args);
  PendingPageCall(PendingPageCall&& other) noexcept
      : app_(other.app_), id_(std::exchange(other.id_, 0)), answer_(std::move(other.answer_)) {}
  PendingPageCall& operator=(PendingPageCall&&) = delete;
  ~PendingPageCall() { forget(); }
  PageAnswer wait(const ExportLimits& limits = {});

 private:
  void forget();
  shell::App* app_;
  std::uint64_t id_;
  std::future<PageAnswer> answer_;
};

// Calls one function of the export page and waits for its answer.
PageAnswer call_export_page(shell::App& app, std::string_view fn,
                            nlohmann::json args = nlohmann::json::array(),
                            const ExportLimits& limits = {});

// The body of `export_reply`: the page's answer to call `id`, or (id 0) that it is ready.
void export_reply(shell::App& app, std::uint64_t id, bool ok, const nlohmann::json& value);

// The page's export size and steps from the answer to "load": sizes clamped to 200 … 2400.
struct ExportPage {
  std::uint32_t steps = 0;
  int width = 600;
  int height = 560;
};
ExportPage read_page_size(const nlohmann::json& answer);

void register_export_commands();

}  // namespace tw
