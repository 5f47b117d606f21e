// The notch checks: both windows at the top of the screen, the panel opens on each of its views
// and closes again.
#include <fmt/format.h>

#include <thread>

#include "src/notch/pill.h"
#include "src/platform/platform.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Polls every 0.1 s up to the limit, and once more at the end.
bool poll_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  while (SteadyClock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

std::string ok_text(bool value) {
  return value ? "Ok(true)" : "Ok(false)";
}

}  // namespace

// The sizes come in physical pixels and are divided by the scale before the limits apply, so scale
// must not be zero. 1040x820 at scale 2 is 520x410 and passes; the same pixels at 2.5 are 416x328
// and fail.
NotchCheck notch_panel_check(bool visible, int pw, int ph, double scale, bool top) {
  if (visible && pw / scale > 500 && ph / scale > 400 && top)
    return {"pass", fmt::format("{}x{} px, waiting closed", pw, ph)};
  return {"fail",
          fmt::format("visible {}, {}x{} px, at the top {}", ok_text(visible), pw, ph, top)};
}

NotchCheck notch_zone_check(bool visible, int zw, int zh, double scale) {
  // The zone has an upper limit on its height, unlike the panel: at scale 2, 100 pixels are 50 and
  // pass, 120 are 60 and fail. The width only has to be non-zero.
  if (visible && zw != 0 && zh / scale < 60) return {"pass", fmt::format("{}x{} px", zw, zh)};
  return {"fail", fmt::format("visible {}, {}x{} px", ok_text(visible), zw, zh)};
}

void run_notch_checks(shell::App& app, Report& report) {
  const auto start = SteadyClock::now();
  auto pill = app.get_window("pill");
  auto zone = app.get_window("pill-zone");
  // Everything below uses both windows, so a single missing one ends the checks with one failure.
  if (!pill || !zone) {
    record_check(report, "Notch at the top of the screen", "fail", "no notch window", start);
    return;
  }
  // Physical pixels: the shell's window units times its scale; logical ones over the scale.
  const double unit = platform::monitors()->window_scale();
  // The checks divide by this value, so a scale of zero or less, or one that is not a number,
  // becomes 1.
  const double scale = unit > 0 ? unit : 1.0;
  auto physical = [&](shell::Window& window) {
    auto size = window.size();
    // A size that can't be read becomes 0x0, which neither check accepts.
    return size ? std::pair{int(size->width * scale), int(size->height * scale)} : std::pair{0, 0};
  };
  const auto [pw, ph] = physical(*pill);
  const auto [zw, zh] = physical(*zone);
  const auto pill_at = pill->position();
  const auto zone_at = zone->position();
  // Compares the panel's top edge with the zone's in window units, with one unit of slack: a panel
  // at 1 over a zone at 0 passes, one at 2 does not.
  const bool top = (pill_at ? pill_at->y : -1) <= (zone_at ? zone_at->y : 1) + 1;
  const auto panel = notch_panel_check(pill->is_on_screen(), pw, ph, scale, top);
  record_check(report, "Notch panel at the top of the screen", panel.status, panel.detail, start);
  const auto zone_start = SteadyClock::now();
  const auto zone_seen = notch_zone_check(zone->is_on_screen(), zw, zh, scale);
  record_check(report, "Notch zone over the notch", zone_seen.status, zone_seen.detail, zone_start);

  const auto open_start = SteadyClock::now();
  // Opens the panel on its first view. The later commands change the view of the panel this one
  // opened, so it must come first.
  pill_command(app, "ask");
  const bool opened = poll_for([] { return pill_is_open(); }, 3s);
  std::this_thread::sleep_for(800ms);
  record_outcome(report, "Notch opens", open_start,
                 opened ? CheckOutcome("open on Ask")
                        : CheckOutcome(std::unexpected(std::string("it did not open"))));
  // Takes its own start time, so the pauses between views don't count towards a picture.
  auto picture = [&](std::string_view name, std::string_view file) {
    const auto picture_start = SteadyClock::now();
    record_outcome(report, name, picture_start,
                   save_window_picture(report.folder, app, "pill", file));
  };
  picture("Notch panel picture", "pill.png");
  pill_command(app, "notes");
  std::this_thread::sleep_for(600ms);
  picture("Notch Notes picture", "pill-notes.png");
  pill_command(app, "reminders");
  std::this_thread::sleep_for(600ms);
  picture("Notch Reminders picture", "pill-reminders.png");

  const auto close_start = SteadyClock::now();
  close_pill(app, FocusBack::Yes);
  // Closing is awaited as opening was, for up to 3 s, because the state may change only after the
  // call returns.
  const bool closed = poll_for([] { return !pill_is_open(); }, 3s);
  record_outcome(
      report, "Notch closes again", close_start,
      closed ? CheckOutcome("closed") : CheckOutcome(std::unexpected(std::string("still open"))));
}

}  // namespace tw
