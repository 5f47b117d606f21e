// The library of ready-made 3D models: its list, one model opened with its tour, every model
// opened in turn, and nothing sent to the AI meanwhile.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <thread>

#include "src/ask/explain.h"
#include "src/card/panel.h"
#include "src/diagrams/library.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Opens library models through the app's own call on the main thread and waits on the panel for
// each to come up. One fixed model goes first, and its pictures are taken only if its tour
// appears; then the whole list is walked under a time limit. The mock server's log length, read
// before the first model opens and again after the walk, must not have grown. The panel is closed
// at the end.
constexpr std::string_view kEveryModelOpens = "3D models: every model opens";
constexpr std::chrono::seconds kEveryModelLimit{240};
constexpr std::size_t kFailuresShown = 8;

// Clears the panel's last answer first; otherwise the wait that follows could take the previous
// model's outcome for this one's. An error here means the library refused the model, before any
// drawing.
std::expected<void, std::string> open_model(shell::App& app, const std::string& id) {
  clear_panel_answer(app);
  return on_main_and_wait(app, [&] { return library_open(app, id); });
}

CheckOutcome library_list_outcome(const std::vector<LibraryModel>& models) {
  const std::size_t n = models.size();
  const auto named = std::size_t(std::ranges::count_if(
      models, [](const LibraryModel& m) { return !m.name.empty() && !m.parts.empty(); }));
  // Needs both at least 90 models and a name and parts for each. An empty list fails on the count,
  // though 0 of 0 are named.
  if (n >= 90 && named == n) return fmt::format("{} models, every one named and with its parts", n);
  return std::unexpected(fmt::format("{} models, {} named with parts", n, named));
}

CheckOutcome model_tour(shell::App& app) {
  if (auto opened = open_model(app, "jet_engine"); !opened) return std::unexpected(opened.error());
  auto waited = wait_for_panel_outcome(app, 40s);
  if (!waited) return std::unexpected(waited.error());
  // A drawn panel is not enough: the mode must be "library", so an answer of another kind can't
  // pass for the tour, and a tour needs two steps or more.
  if (waited->drawn && waited->steps >= 2 && waited->mode == "library")
    return fmt::format("{}, {} steps, {} ms, panel {}", debug_quoted(waited->title), waited->steps,
                       waited->elapsed_ms,
                       debug_quoted(panel_content(app).placeholder.value_or("")));
  return std::unexpected(debug_panel_outcome(*waited));
}

void every_model_opens(shell::App& app, Report& report, const std::vector<LibraryModel>& models) {
  const auto start = monotonic_now();
  std::size_t opened = 0, tried = 0;
  std::vector<std::string> failures;
  for (const auto& model : models) {
    // Tested between models only, so the walk can run past 240 s by the model in progress, which
    // may wait up to 25 s. Models left out are not counted as tried.
    if (monotonic_now() - start > kEveryModelLimit) break;
    ++tried;
    if (auto open = open_model(app, model.id); !open) {
      failures.push_back(model.id + ": " + open.error());
      continue;
    }
    // One step is enough here, where the tour check asks for two. A model that fails without a
    // reason of its own is listed as "no steps".
    auto waited = wait_for_panel_outcome(app, 25s);
    if (!waited)
      failures.push_back(model.id + ": " + waited.error());
    else if (waited->drawn && waited->steps >= 1)
      ++opened;
    else
      failures.push_back(model.id + ": " + waited->failure.value_or("no steps"));
  }
  const double seconds = std::chrono::duration<double>(monotonic_now() - start).count();
  std::string detail = fmt::format("{} of {} opened ({} in the library), {:.0f} s", opened, tried,
                                   models.size(), seconds);
  if (!failures.empty()) {
    // The minimum keeps resize from adding empty entries: 11 failures are cut to 8, while 3 stay
    // 3.
    failures.resize(std::min(failures.size(), kFailuresShown));
    detail += "; failed: " + fmt::format("{}", fmt::join(failures, " | "));
  }
  // A failure outranks the time limit. Running out of time with no failure is only a warning,
  // since every model tried did open.
  const std::string_view status = !failures.empty()       ? "fail"
                                  : tried < models.size() ? "warn"
                                                          : "pass";
  record_check(report, kEveryModelOpens, status, detail, start);
}

}  // namespace

void run_model_library_checks(shell::App& app, Report& report, const MockHandle& mock) {
  auto start = monotonic_now();
  const auto models = library_models();
  record_outcome(report, "3D models: the library list", start, library_list_outcome(models));
  const std::size_t log_length = mock.requests->snapshot().size();

  start = monotonic_now();
  const auto tour = model_tour(app);
  record_outcome(report, "3D models: a model opens with its tour", start, tour);
  if (tour) {
    std::this_thread::sleep_for(1500ms);
    start = monotonic_now();
    record_outcome(report, "3D models picture (jet engine)", start,
                   save_window_picture(report.folder, app, "stage", "library-jet-engine.png"));
    start = monotonic_now();
    record_outcome(report, "3D models panel picture", start,
                   save_window_picture(report.folder, app, "panel", "library-panel.png"));
  }

  every_model_opens(app, report, models);

  start = monotonic_now();
  const std::size_t now = mock.requests->snapshot().size();
  // The sizes are unsigned, so a log shorter than before would wrap to a huge count; it is taken
  // as 0 instead.
  const std::size_t fresh = now > log_length ? now - log_length : 0;
  record_outcome(
      report, "3D models: free (nothing sent to Claude)", start,
      fresh == 0 ? CheckOutcome("0 requests") : std::unexpected(fmt::format("{} requests", fresh)));
  on_main_and_wait(app, [&] {
    close_panel(app);
    return 0;
  });
}

}  // namespace tw
