/*
 * Turns window events into app work, choosing by the window's label and then by the kind of event.
 * The pill windows get their own handler first and then the common handling too, while the tour's
 * handler is the end of its event. A close request becomes a hide, with extra work for three of
 * the windows, and focus on `main` may start a sync or an update check.
 */
#include "src/app/window_events.h"

#include "src/card/card.h"
#include "src/card/panel.h"
#include "src/core/selftest_flag.h"
#include "src/mark/mark.h"
#include "src/notch/pill.h"
#include "src/platform/package.h"
#include "src/tour/tour.h"
#include "src/util/clock.h"

namespace tw {
namespace {

constexpr std::chrono::seconds kSyncOnFocus{60};
constexpr std::chrono::seconds kUpdateOnFocus{900};

void on_main_focused(shell::App& app) {
  on_main_window_focused(app);
  if (sync_due_on_focus(sync_setup() != nullptr, sync_switched_off(), last_sync_started(),
                        monotonic_now()))
    sync_now();
  // `claim_update_check` stands last, so a self-test run or a packaged build never makes the
  // claim.
  if (!selftest_mode() && !platform::is_packaged() && claim_update_check(kUpdateOnFocus))
    focus_update_check(app);
}

void on_close_requested(shell::App& app, const shell::WindowEvent& event) {
  if (event.prevent_close) *event.prevent_close = true;
  if (auto window = app.get_window(event.label)) (void)window->hide();
  if (event.label == "card") {
    reset_card(app);
  } else if (event.label == "mark") {
    hide_mark_window(app, std::nullopt);
  } else if (event.label == "panel") {
    close_panel(app);
  }
}

}  // namespace

bool sync_due_on_focus(bool set_up, bool switched_off, std::optional<SyncClock::time_point> last,
                       SyncClock::time_point now) {
  if (!set_up || switched_off) return false;
  // Exactly 60 s is not yet due: a run begun at 100 s allows the next just after 160 s.
  return !last || now - *last > kSyncOnFocus;
}

void focus_update_check(shell::App& app) {
  app.runtime().spawn_blocking([&app] { run_update(app); });
}

void on_window_event(shell::App& app, const shell::WindowEvent& event) {
  if (event.label == "pill") on_pill_window_event(app, event);
  if (event.label == "pill-zone") on_zone_window_event(app, event);
  if (event.label == "tour") {
    on_tour_window_event(app, event);
    return;
  }
  switch (event.kind) {
    case shell::WindowEventKind::Focused:
      if (event.label == "main") on_main_focused(app);
      break;
    case shell::WindowEventKind::CloseRequested:
      on_close_requested(app, event);
      break;
    default:
      break;
  }
}

}  // namespace tw
