// The text card, the Ctrl-drag gesture (through its own callback and through real input), the
// ask shortcut and the login item: each changed through its real path and put back.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <thread>
#include <type_traits>
#include <variant>

#include "src/account/login.h"
#include "src/core/placement.h"
#include "src/core/selftest_flag.h"
#include "src/mark/gesture.h"
#include "src/mark/mark.h"
#include "src/mark/mark_text.h"
#include "src/mark/shortcut.h"
#include "src/platform/platform.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"
#include "src/system/platform_info.h"
#include "src/util/text.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using shell::Json;

constexpr std::string_view kTextCheck = "Tab: the words inside the mark, read for copying";
constexpr std::string_view kTextPicture = "Text card picture";
constexpr std::string_view kSaveCheck = "Text card: Save to Notes and Save as Snippet";
constexpr std::string_view kStrokeCheck = "⌘-drag / Ctrl-drag: the stroke reaches the marking page";
constexpr std::string_view kStrokePicture = "Marking picture (⌘-drag / Ctrl-drag)";
constexpr std::string_view kInputCheck = "⌘-drag / Ctrl-drag through the system's mouse events";
constexpr std::string_view kShortcutCheck = "Changing the ask shortcut";
constexpr std::string_view kLoginCheck = "Launch at login switch";

constexpr std::string_view kNoteText = "Meeting notes\nCall the bank on Monday";
constexpr std::string_view kSnippetText = "fn main() {\n    println!(\"hi\");\n}";
// Line-broken prose that the code test has to turn down; it is not saved anywhere.
constexpr std::string_view kProseProbe = "Call the bank\non Monday";
constexpr std::string_view kAskShortcut = "Control+Alt+KeyK";

// Copies the points into the pair type that points_to_json takes.
Json pairs_json(const std::vector<PagePoint>& points) {
  std::vector<StrokeXY> xy(points.begin(), points.end());
  return points_to_json(xy);
}

// A failure of check 1 that still earns the picture, or not.
struct TextFailure {
  std::string detail;
};

// Plays a whole use of the text card: open the marking window, draw a ring, press on to the text
// card, wait for the words. Each step waits for the one before, and the first failure ends it with
// a text that check_text_card reads. The window is left open for the picture, so the caller has to
// hide it.
std::expected<std::string, TextFailure> read_text_card(shell::App& app) {
  auto fail = [](std::string detail) { return std::unexpected(TextFailure{std::move(detail)}); };
  if (auto begun = begin_mark(app); !begun) return fail(begun.error());
  auto window = app.get_window("mark");
  if (!window) return fail("no marking window");
  if (!wait_until(5s, [&] { return window_on_screen(app, "mark"); }))
    return fail("the marking window did not show");
  // Being on screen does not mean the page has settled, so it gets a moment before it is measured
  // and drawn on.
  std::this_thread::sleep_for(400ms);
  // The shell's window units are the page's pixels: GDK scales every window alike on X11.
  auto size = window->size();
  if (!size) return fail(size.error());
  const double width = size->width, height = size->height;
  // The place follows the window, while the size is capped so that a large screen does not give a
  // huge ring. At 1920×1080 the centre is 652.8, 453.6; the width value 230.4 is cut to 190 and
  // the height value 97.2 stays.
  const auto ring = text_ring_points(0.34 * width, 0.42 * height, std::min(0.12 * width, 190.0),
                                     std::min(0.09 * height, 100.0));
  shell::Payload draw = shell::Payload::object();
  draw["points"] = pairs_json(ring);
  draw["question"] = "";
  if (auto failed = emit_failure_text(app, "mark", "selftest-draw", draw)) return fail(*failed);
  // The mark has to be reported before the tab event is sent, as the text card reads what lies
  // inside that mark.
  if (!wait_until(10s, [] { return take_page_event("marked"); }))
    return fail("the marking page did not report the mark");
  if (auto failed = emit_failure_text(app, "mark", "selftest-tab", shell::Payload::object()))
    return fail(*failed);
  // Timed from after the tab event was delivered, so the seconds cover the reading of the words
  // and not the sending.
  const auto t0 = monotonic_now();
  if (!wait_until(45s, [] { return take_page_event("text"); }))
    return fail("the text card did not show in 45 s");
  const double secs = std::chrono::duration<double>(monotonic_now() - t0).count();
  const std::string text = marked_text(app).value_or("");
  // A card that shows with nothing but blanks counts as a failure. The start of this message is
  // matched in check_text_card, so the two have to be changed together.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return fail("no words were read inside the mark");
  return text_card_detail(text, secs);
}

// Records the reading, then the picture if there is something to show, and hides the marking
// window in every case so that the next check starts without it.
void check_text_card(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  auto read = read_text_card(app);
  bool picture = true;
  if (read) {
    const auto [status, detail] = text_card_verdict(*read);
    record_check(report, kTextCheck, status, detail, start);
  } else {
    // With "no words" the card did come up, and its picture helps to see why. After the other
    // failures it may not be there, so no picture is taken.
    picture = read.error().detail.starts_with("no words");
    record_check(report, kTextCheck, "fail", read.error().detail, start);
  }
  if (picture) {
    std::this_thread::sleep_for(300ms);
    const auto shot = monotonic_now();
    record_outcome(report, kTextPicture, shot,
                   save_window_picture(report.folder, app, "mark", "mark-text.png"));
  }
  hide_mark_window(app, std::nullopt);
  std::this_thread::sleep_for(300ms);
}

// Saves one text as a note and one as a snippet, chosen by the last argument. Then it tries the
// code test in both directions, since a test that always said yes would pass on the snippet alone.
CheckOutcome save_texts(shell::App& app) {
  if (auto saved = save_marked_text(app, kNoteText, false); !saved)
    return std::unexpected(saved.error());
  if (auto saved = save_marked_text(app, kSnippetText, true); !saved)
    return std::unexpected(saved.error());
  if (!text_looks_like_code(kSnippetText) || text_looks_like_code(kProseProbe))
    return std::unexpected(std::string("code was not told from prose"));
  return std::string("a note and a snippet saved");
}

// Prefers the monitor with the pointer and falls back to the primary one; empty when neither is
// found.
std::optional<platform::Monitor> check_monitor() {
  if (auto monitor = monitor_under_cursor()) return monitor;
  return primary_monitor();
}

// The checks' stroke on the monitor, centred at the given shares of its logical size.
std::vector<PagePoint> stroke_on(const platform::Monitor& monitor, double x_share, double y_share) {
  // The frame is in physical pixels and the shares are of the logical size: 2880 wide at scale 1.5
  // is 1920, so a share of 0.5 lands at 960. A scale of 0 or less is taken as 1. The frame's
  // origin is passed on undivided.
  const double scale = monitor.scale > 0 ? monitor.scale : 1.0;
  const double width = monitor.frame.width / scale, height = monitor.frame.height / scale;
  return selftest_mark_stroke(x_share * width, y_share * height, monitor.frame.x, monitor.frame.y,
                              scale, 0, 36);
}

// `before` has to be read ahead of the first event of the stroke, or a quick mark would already be
// counted in it and the wait would run out.
bool mark_count_rose(shell::App& app, std::uint64_t before) {
  return wait_until(10s, [&] { return mark_count(app) > before; });
}

// Feeds the stroke straight to the gesture callback, so it works without the system's mouse hook.
// The higher mark count is the proof; if it does not come, the window's visibility tells whether
// the page or the window was at fault.
void check_stroke(shell::App& app, Report& report, const platform::Monitor& monitor) {
  const auto start = monotonic_now();
  const auto points = stroke_on(monitor, 0.62, 0.42);
  const std::uint64_t before = mark_count(app);
  using Kind = GestureEvent::Kind;
  on_gesture_event(app, {Kind::Press, points.front()[0], points.front()[1]});
  // The first point is the press and the last the release, so the moves cover what lies between:
  // with 5 points, indexes 1 to 3. The short pause spreads them out as a hand would.
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    on_gesture_event(app, {Kind::Move, points[i][0], points[i][1]});
    std::this_thread::sleep_for(4ms);
  }
  on_gesture_event(app, {Kind::Release, points.back()[0], points.back()[1]});
  const bool rose = mark_count_rose(app, before);
  record_outcome(
      report, kStrokeCheck, start,
      rose
          ? CheckOutcome(fmt::format(
                "{} points; the window came up under the drag and the mark was cut", points.size()))
          : std::unexpected(std::string(is_mark_window_visible(app)
                                            ? "the marking page did not finish the stroke"
                                            : "the marking window did not come up")));
  if (rose) {
    std::this_thread::sleep_for(300ms);
    const auto shot = monotonic_now();
    record_outcome(report, kStrokePicture, shot,
                   save_window_picture(report.folder, app, "mark", "mark-gesture.png"));
  }
  hide_mark_window(app, std::nullopt);
  std::this_thread::sleep_for(300ms);
}

// Makes the same kind of stroke through the system's input, so the hook has to pick it up. It
// returns early in several places and leaves the drag setting on; check_drag_through_system does
// the clearing up.
CheckOutcome drag_through_system(shell::App& app, const platform::Monitor& monitor) {
  set_mark_with_drag(app, true);
  // Input sent before the hook is in place would go past it unseen.
  if (!wait_until(4s, [] { return mouse_hook_installed(); }))
    return std::unexpected(std::string("the tap / hook was not installed"));
  const std::uint64_t before = mark_count(app);
  const auto points = stroke_on(monitor, 0.38, 0.58);
  if (points.empty()) return std::unexpected(std::string("no points"));

  // Mouse and key events in the order a user makes them, one at a time.
  std::vector<std::variant<platform::MouseInput, platform::KeyInput>> events;
  // The pointer goes to the start before Control and the button go down, so that the drag begins
  // on the stroke's first point. Control is let go last, after the button. The flag in KeyInput is
  // false for down and true for up.
  events.emplace_back(synthetic_mouse_input(MoveTo{points.front()[0], points.front()[1]}, 0));
  events.emplace_back(platform::KeyInput{platform::kKeyControl, false});
  events.emplace_back(synthetic_mouse_input(LeftDown{}, 0));
  for (std::size_t i = 1; i < points.size(); ++i)
    events.emplace_back(synthetic_mouse_input(MoveTo{points[i][0], points[i][1]}, 0));
  events.emplace_back(synthetic_mouse_input(LeftUp{}, 0));
  events.emplace_back(platform::KeyInput{platform::kKeyControl, true});
  auto send = [](const auto& event) -> bool {
    if constexpr (std::is_same_v<std::decay_t<decltype(event)>, platform::MouseInput>)
      return platform::send_mouse_input(std::span(&event, 1)).has_value();
    else
      return platform::send_key_input(std::span(&event, 1)).has_value();
  };
  std::size_t taken = 0;
  // A refused input does not stop the loop: the button and Control still have to be let go, or
  // they could stay pressed for the whole desktop. The pause between events keeps them apart in
  // time.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (std::visit(send, events[i])) ++taken;
    if (i + 1 < events.size()) std::this_thread::sleep_for(12ms);
  }
  // Beside the points there are four more inputs: Control down, button down, button up and Control
  // up. With 36 points that makes 40. Fewer taken means the stroke was not whole, so waiting for a
  // mark would tell nothing.
  if (const std::size_t expected = points.size() + 4; taken < expected)
    return std::unexpected(
        fmt::format("Windows took {} of {} inputs (the desktop may be locked)", taken, expected));
  if (mark_count_rose(app, before))
    return std::string("a Ctrl-drag through the system made a mark");
  return std::unexpected(std::string(is_mark_window_visible(app)
                                         ? "the marking window came up, but the stroke was not "
                                           "finished"
                                         : "the drag did not start a mark"));
}

// The result is recorded first; then the drag setting is switched off and the window hidden,
// whichever way the drag ended.
void check_drag_through_system(shell::App& app, Report& report, const platform::Monitor& monitor) {
  const auto start = monotonic_now();
  auto outcome = drag_through_system(app, monitor);
  record_outcome(report, kInputCheck, start, outcome);
  set_mark_with_drag(app, false);
  hide_mark_window(app, std::nullopt);
}

// Sets a new shortcut, notes what the window would show and whether it was registered, then goes
// back to the default. The judging is left to shortcut_change_outcome.
CheckOutcome change_ask_shortcut(shell::App& app) {
  auto set = [&app](std::optional<std::string_view> keys) {
    // Runs on the main thread and waits for the answer, so the references held by the lambdas stay
    // valid.
    return on_main_and_wait(app, [&app, keys] { return set_shortcut(app, "ask", keys); });
  };
  auto s1 = set(kAskShortcut);
  if (!s1) return std::unexpected(s1.error());
  const Json info = on_main_and_wait(app, [&app] { return platform_info_to_json(app); });
  const auto shown_value = info.find("shortcut");
  const std::string shown = shown_value != info.end() && shown_value->is_string()
                                ? shown_value->get<std::string>()
                                : std::string();
  // Kept as a copy taken before the default is set again, because that second change brings a new
  // status.
  const ShortcutStatus first = shortcut_status(app.state<Status>(), ShortcutKind::Ask);
  auto s2 = set(std::nullopt);
  if (!s2) return std::unexpected(s2.error());
  // The way back counts only if the current shortcut equals the default and is registered too;
  // either alone is not enough.
  const bool back = current_shortcut(ShortcutKind::Ask) == default_shortcut(ShortcutKind::Ask);
  const bool registered = shortcut_status(app.state<Status>(), ShortcutKind::Ask).ok;
  return shortcut_change_outcome({*s1, shown, first.ok, first.error, *s2, back && registered,
                                  parse_shortcut("Shift+KeyE").has_value()});
}

// Switches to `on` and reads the entry back itself: the switch's own answer falls back to the
// state asked for when the entry cannot be read, which would hide a switch that did nothing.
std::expected<bool, std::string> switch_login_item(shell::App& app, bool on) {
  auto answered = set_login_item(app, on);
  if (!answered) return answered;
  // This compares the entry with the switch's answer, not with `on`. Whether the state is the one
  // asked for is judged later in login_switch_outcome.
  auto read = login_entry_state();
  if (!read) return std::unexpected("the autostart entry could not be read back: " + read.error());
  if (*read != *answered)
    return std::unexpected(
        fmt::format("the switch answered {}, the autostart entry says {}", *answered, *read));
  return read;
}

// Both switches, then the entry exactly as it was before them.
CheckOutcome switch_login_item_and_back(shell::App& app, bool was) {
  // Recorded before anything is changed; without a record the entry could not be put back, so the
  // check stops here.
  if (auto recorded = record_login_entry(); !recorded)
    return std::unexpected("the autostart entry could not be recorded: " + recorded.error());
  auto a1 = switch_login_item(app, !was);
  // A run that ends here leaves the record for the next start to put the entry back from.
  if (a1 && selftest_fault("run-ends-after-login-switch")) std::_Exit(3);
  auto a2 = a1 ? switch_login_item(app, was) : std::expected<bool, std::string>();
  // Put back before any error is returned, so a failed switch does not leave the user's entry
  // changed.
  auto put_back = put_back_login_entry();
  if (!a1) return std::unexpected(a1.error());
  if (!a2) return std::unexpected(a2.error());
  if (!put_back)
    return std::unexpected("the autostart entry was not put back: " + put_back.error());
  return login_switch_outcome(was, *a1, *a2);
}

void check_login_item(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  const auto was = login_entry_state();
  // With no known state to return to, nothing is switched.
  if (!was) {
    record_check(report, kLoginCheck, "fail", "the autostart entry did not read: " + was.error(),
                 start);
    return;
  }
  const auto outcome = switch_login_item_and_back(app, *was);
  record_check(report, kLoginCheck, outcome ? "pass" : "fail", outcome ? *outcome : outcome.error(),
               start);
}

}  // namespace

// Gives the error text when the event failed, and nothing otherwise. An empty answer from the wait
// also counts as no failure here; the callers notice a silent page by the page event that does not
// come.
std::optional<std::string> emit_failure_text(shell::App& app, std::string_view label,
                                             std::string_view event,
                                             const shell::Payload& payload) {
  auto sent = app.emit_to_and_wait(label, event, payload, 5s);
  if (sent && !*sent) return sent->error();
  return std::nullopt;
}

// Gives, for example, "120 characters, 4 lines, in 12.3 s:" and then the quoted start of the text.
// text_card_verdict reads the seconds back out of this form, so the wording of both belongs
// together.
std::string text_card_detail(std::string_view text, double secs) {
  return fmt::format("{} characters, {} lines, in {:.1f} s: \"{}\"", scalar_count(text),
                     count_text_lines(text), secs, quote_app_text(text, 80));
}

// Turns a slow reading into a warning. From "120 characters, 4 lines, in 12.3 s: ..." it cuts
// "12.3", which is over 10 and gives "warn"; "10.0" still passes. Text without a readable number
// passes as well.
std::pair<std::string_view, std::string> text_card_verdict(std::string_view detail) {
  // The first match is the right one, because the seconds stand before the quoted text, which
  // might contain the same letters.
  const auto at = detail.find(", in ");
  if (at != std::string_view::npos) {
    const std::string_view rest = detail.substr(at + 5);
    const std::string number(rest.substr(0, rest.find(' ')));
    char* end = nullptr;
    const double secs = std::strtod(number.c_str(), &end);
    // The whole piece has to be a number; one with other characters left over is not judged as a
    // time.
    if (!number.empty() && end == number.c_str() + number.size() && secs > 10.0)
      return {"warn", "slow: " + std::string(detail)};
  }
  return {"pass", std::string(detail)};
}

// Reports the first thing that went wrong, in the order of the steps: the new shortcut shown and
// registered, the default back, then Shift alone refused.
CheckOutcome shortcut_change_outcome(const ShortcutChange& change) {
  if (change.shown != change.set_label || !change.registered)
    return std::unexpected(fmt::format(
        "set {}, the window shows {}, registered: {} {}", change.set_label, change.shown,
        change.registered,
        change.error ? "Some(" + debug_quoted(*change.error) + ")" : std::string("None")));
  if (!change.default_back) return std::unexpected(change.restored_label + " did not come back");
  if (change.shift_alone_taken)
    return std::unexpected(std::string("Shift alone was taken as a shortcut"));
  return fmt::format("{} taken and shown, then {} again; Shift alone refused", change.set_label,
                     change.restored_label);
}

// Needs both halves: the state turned over after the first switch and was the old one after the
// second. Starting from on, the text is "switched off and back; left on". A switch that did
// nothing fails on the first half.
CheckOutcome login_switch_outcome(bool was, bool after_switch, bool after_back) {
  if (after_back == was && after_switch == !was)
    return fmt::format("switched {} and back; left {}", was ? "off" : "on", was ? "on" : "off");
  return std::unexpected(fmt::format("was {}, after switching {}, after switching back {}", was,
                                     after_switch, after_back));
}

// Runs the checks one after another, since they share the marking window and the mark count. A
// failure in one does not keep the later ones from running.
void run_input_checks(shell::App& app, Report& report) {
  check_text_card(app, report);
  {
    const auto start = monotonic_now();
    record_outcome(report, kSaveCheck, start, save_texts(app));
  }
  if (auto monitor = check_monitor()) {
    check_stroke(app, report, *monitor);
    check_drag_through_system(app, report, *monitor);
  } else {
    // Without a monitor there is nowhere to place a stroke, so one failure is recorded here and
    // neither drag is tried.
    record_check(report, kStrokeCheck, "fail", "no screen", monotonic_now());
  }
  {
    const auto start = monotonic_now();
    record_outcome(report, kShortcutCheck, start, change_ask_shortcut(app));
  }
  check_login_item(app, report);
}

}  // namespace tw
