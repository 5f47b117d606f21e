// The tour checks: the tour opens over the primary monitor, its page tries every step itself,
// and closing it takes the window away and gives marking by dragging back.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <thread>

#include "src/core/tour_flags.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/tour/tour.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Asks at once, then about every 100 ms; the call after the deadline counts a condition that came
// true during the last sleep. A limit of zero still asks once.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  while (SteadyClock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// Moves the results out under the lock and leaves nothing behind, so one set of results is handed
// over once.
std::optional<shell::Json> take_tour_results() {
  auto lock = lock_tour_state();
  return std::exchange(tour_state(), std::nullopt);
}

}  // namespace

// An entry passes when its "ok" is exactly true; a missing flag or a non-object entry fails, shown
// as "?" if it has no name. Two bad entries of five give "2 of 5 failed: a | ?". An empty array
// fails too, since nothing was tried.
CheckOutcome tour_steps_outcome(const std::optional<shell::Json>& results) {
  if (!results || !results->is_array())
    return std::unexpected(std::string("no results from the page in 30 s"));
  std::vector<std::string> bad;
  for (const auto& entry : *results) {
    // The key is looked for first because indexing a const JSON object needs the key to exist.
    const bool good = entry.is_object() && entry.contains("ok") && entry["ok"] == true;
    if (good) continue;
    const auto name = entry.is_object() ? entry.find("name") : entry.end();
    bad.push_back(entry.is_object() && name != entry.end() && name->is_string()
                      ? name->get<std::string>()
                      : std::string("?"));
  }
  const std::size_t n = results->size();
  if (bad.empty() && n > 0) return fmt::format("{} of {} steps work", n, n);
  return std::unexpected(fmt::format("{} of {} failed: {}", bad.size(), n, fmt::join(bad, " | ")));
}

void run_tour_checks(shell::App& app, Report& report) {
  const auto open_start = SteadyClock::now();
  open_tour_window(app);
  const bool ready = poll_until([] { return tour_ready(); }, 20s);
  if (!ready) {
    record_outcome(report, "Tour opens", open_start,
                   std::unexpected(std::string("the tour page did not say ready in 20 s")));
    // The window is closed on this path too, as the closing step below is not reached.
    close_tour_window(app);
    return;
  }
  record_outcome(report, "Tour opens", open_start, std::string("the page is ready"));

  std::this_thread::sleep_for(2500ms);
  const auto picture_start = SteadyClock::now();
  record_outcome(report, "Tour picture", picture_start,
                 save_window_picture(report.folder, app, "tour", "tour.png"));

  // Results left from before are thrown away ahead of the request, so the poll below sees only
  // what arrives after it.
  const auto steps_start = SteadyClock::now();
  (void)take_tour_results();
  app.emit_to("tour", "tour-selftest", nullptr);
  std::optional<shell::Json> results;
  // The return value is not needed: after a timeout `results` is still empty, and
  // `tour_steps_outcome` turns that into the failure.
  poll_until(
      [&] {
        if (!results) results = take_tour_results();
        return results.has_value();
      },
      30s);
  record_outcome(report, "Tour: every step can be tried", steps_start, tour_steps_outcome(results));

  const auto close_start = SteadyClock::now();
  close_tour_window(app);
  // Both must hold: the window is gone and the tour no longer counts as open.
  const bool closed = poll_until([&] { return !app.get_window("tour") && !tour_open(); }, 3s);
  record_outcome(
      report, "Tour closes", close_start,
      closed ? CheckOutcome(std::string("closed, marking by dragging is back"))
             : CheckOutcome(std::unexpected(std::string("the tour window is still there"))));
}

}  // namespace tw
