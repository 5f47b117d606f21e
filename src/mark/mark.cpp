#include "src/mark/mark.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "shell/log.h"
#include "src/agent/open_intent.h"
#include "src/agent/recognize.h"
#include "src/agent/taskcard.h"
#include "src/ask/ask.h"
#include "src/ask/ask_history.h"
#include "src/ask/explain.h"
#include "src/ask/project.h"
#include "src/card/card.h"
#include "src/core/commands.h"
#include "src/core/floating_window.h"
#include "src/core/main_window.h"
#include "src/core/placement.h"
#include "src/core/settings.h"
#include "src/mark/front_app.h"
#include "src/mark/gesture.h"
#include "src/mark/mark_text.h"
#include "src/mark/shortcut.h"
#include "src/util/text.h"

namespace tw {
namespace {

// "the X server …; do this" becomes "The X server …; do this."
std::string problem_sentence(std::string_view reason) {
  std::string text(reason);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

using namespace std::chrono_literals;

constexpr auto kSelectionWait = 500ms;
constexpr int kPageWaits = 50;
constexpr auto kPageWaitStep = 60ms;
constexpr auto kHiddenPause = 150ms;
constexpr std::size_t kTitleUnits = 511;
// How long the start waits to learn whether the page took "mark-begin".
constexpr std::chrono::milliseconds kMarkBeginSent{2000};
// Long enough for the page to clear itself after "mark-begin" and for a frame or two after it.
constexpr std::chrono::milliseconds kMarkRepaintAfresh = 400ms;
// The dim's and the question box's fades after a question, with a frame or two to spare.
constexpr std::chrono::milliseconds kAskFadeAfresh = 700ms;
// The page fades its ink (0.7 s) and question box (0.5 s) out 2.5 s after its question was
// asked and closes 0.75 s after that; its timers start when `mark_ask` answers, a little after
// ours. The view repaints from clear from a little before the fade until after the close.
constexpr std::chrono::milliseconds kLateFadeFrom = 2400ms;
constexpr std::chrono::milliseconds kLateFadeAfresh = 1000ms;

std::atomic<std::uint64_t> mark_run{0};
// One mark starts at a time. Two starts at once (a second Ctrl-drag, the shortcut during a drag)
// share the one window: the older could capture the screen before the newer drag began, or with
// the newer mark's window on it, and still be the last to set the picture and show the window.
std::mutex start_mutex;
std::mutex draft_mutex;
std::string draft;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("mark");
}

std::int32_t to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  return static_cast<std::int32_t>(std::clamp(rounded,
                                              double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

// Physical pixels to the window's own, moved once more when resizing moved it.
shell::Result set_window_rect(shell::Window& window, FloatRect rect, double scale) {
  const double s = scale > 0 ? scale : 1.0;
  auto whole = [](double value) {
    return std::isnan(value) ? 1.0 : std::clamp(std::round(value), 1.0, 4294967295.0);
  };
  const shell::Point target{to_i32(to_i32(rect.x) / s), to_i32(to_i32(rect.y) / s)};
  if (auto moved = window.set_position(target); !moved) return moved;
  const shell::Size size{to_i32(whole(rect.width) / s), to_i32(whole(rect.height) / s)};
  if (auto sized = window.set_size(size); !sized) return sized;
  auto now = window.position();
  if (now && now->x == target.x && now->y == target.y) return {};
  return window.set_position(target);
}

// The selection, waited for at most 0.5 s; the reader thread is let go and a late answer is
// dropped with its promise.
std::string read_selection(std::shared_ptr<platform::Screen> screen,
                           const platform::FrontWindow& front) {
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = promise->get_future();
  try {
    std::thread([screen, front, promise] {
      promise->set_value(screen->selected_text(front));
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  if (answer.wait_for(kSelectionWait) != std::future_status::ready) return {};
  return answer.get().value_or("");
}

struct Front {
  std::string app;
  std::string title;
  std::string selection;
};

Front read_front(const std::shared_ptr<platform::Screen>& screen) {
  auto window = screen->front_window();
  // Our own window in front (the pill, the main window) tells nothing about the user's work.
  if (!window || (window->pid && *window->pid == ::getpid())) return {};
  Front front;
  front.title = cut_to_utf16_units(window->title, kTitleUnits);
  if (!window->image_path.empty()) front.app = friendly_app_name(window->image_path);
  front.selection = read_selection(screen, *window);
  return front;
}

void wait_for_page(shell::App& app) {
  for (int i = 0; i < kPageWaits && !is_mark_page_ready(app); ++i)
    std::this_thread::sleep_for(kPageWaitStep);
}

// Our own windows must not be in the picture.
void clear_own_windows(shell::App& app, shell::Window& mark) {
  const bool mark_was_visible = mark.is_visible();
  (void)mark.hide();
  bool card_was_visible = false;
  if (auto card = app.get_window("card")) {
    card_was_visible = card->is_visible();
    reset_card(app);
    (void)card->hide();
  }
  if (mark_was_visible || card_was_visible) std::this_thread::sleep_for(kHiddenPause);
}

SharedPicture preset_picture(shell::App& app) {
  auto& state = app.state<MarkState>();
  std::lock_guard lock(state.mutex);
  return state.preset_picture;
}

std::string take_draft() {
  auto pending = lock_pending_draft();
  return std::exchange(pending.text, std::string());
}

struct Snapshot {
  MarkScreen screen;
  std::variant<std::monostate, SharedPicture, std::string> picture;
};

Snapshot mark_snapshot(shell::App& app) {
  auto& state = app.state<MarkState>();
  std::lock_guard lock(state.mutex);
  return {state.screen, state.picture};
}

std::vector<StrokePoint> read_points(const Json& points) {
  std::vector<StrokePoint> out;
  out.reserve(points.size());
  for (const auto& pair : points) out.push_back({pair[0].get<double>(), pair[1].get<double>()});
  return out;
}

// The picture work. `mark_done` is an asynchronous command, on the blocking pool already: no
// second pool thread to wait for.
std::expected<MarkedPicture, std::string> build_picture(std::vector<StrokePoint> points,
                                                        StrokePoint view, SharedPicture picture,
                                                        double page_scale) {
  try {
    return build_marked_picture(points, view, *picture, page_scale);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

CommandResult mark_done(shell::App& app, const CommandArgs& args) {
  auto points = read_points(args.value("points"));
  const Json& size = args.value("view");
  const StrokePoint view{size[0].get<double>(), size[1].get<double>()};

  auto [screen, picture] = mark_snapshot(app);
  if (!screen.present || std::holds_alternative<std::monostate>(picture))
    return std::unexpected(std::string("not marking"));
  if (const auto* failure = std::get_if<std::string>(&picture)) {
    ask_mark_done(app, std::nullopt);
    return std::unexpected(fmt::format(
        "tidewick could not take a picture of the screen. Try marking it again. ({})", *failure));
  }
  {
    auto& state = app.state<MarkState>();
    std::lock_guard lock(state.mutex);
    state.last_stroke = LastStroke{points, view.x, view.y};
  }
  // On X11 GDK scales every window alike, so the monitor's scale is the page's.
  const double page_scale = screen.scale > 0 ? screen.scale : 1.0;
  auto marked = build_picture(points, view, std::get<SharedPicture>(picture), page_scale);
  if (!marked) return std::unexpected(marked.error());

  auto words = start_reading_marked_words(
      app, RgbaPicture{std::move(marked->clean.pixels), marked->clean.width, marked->clean.height});
  const MarkRect rect = mark_rect_of(points, screen, page_scale);
  KeptPicture part{std::move(marked->png),
                   marked->png_width,
                   marked->png_height,
                   {marked->crop.x + screen.x, marked->crop.y + screen.y, marked->crop.width,
                    marked->crop.height}};
  ask_mark_done(app, MarkedArea{std::move(part), rect, std::move(marked->signature),
                                std::move(marked->thumbnail), std::move(words)});
  auto& state = app.state<MarkState>();
  std::lock_guard lock(state.mutex);
  ++state.marks_done;
  return nullptr;
}

// An open or search request wins over an agent task, and an agent task over an ask.
CommandResult mark_ask(shell::App& app, const CommandArgs& args) {
  {
    auto& state = app.state<MarkState>();
    std::lock_guard lock(state.mutex);
    state.main_to_restore = false;  // the answer comes on the card, over what was marked
  }
  if (auto window = app.get_window("mark")) {
    (void)window->set_click_through(true);
    // The page fades its dim and question box away now; over a transparent page's old pixels
    // only a view repainted from clear shows them go.
    (void)window->repaint_afresh(kAskFadeAfresh);
    app.runtime().after(kLateFadeFrom, [&app, run = mark_run.load()] {
      if (mark_run.load() != run) return;  // a new mark has its own window's life
      if (auto window = app.get_window("mark"); window && window->is_visible())
        (void)window->repaint_afresh(kLateFadeAfresh);
    });
  }
  set_mark_rect_for_gesture(std::nullopt);
  const std::string question = args.text("question");
  if (auto intent = parse_open_intent(question)) {
    hide_mark_window(app, std::nullopt);
    if (auto opened = open_intent(app, *intent); !opened) log()->warn("task: {}", opened.error());
    return nullptr;
  }
  if (load_settings(app).agent_tasks_on && looks_like_task(question)) {
    const MarkContext context = current_mark_context(app);
    start_task_card(app, question, true, current_mark_rect(app), screen_context_text(context),
                    context.selection);
    return nullptr;
  }
  const auto named = args.opt_text("mode");
  const AskMode mode =
      (named ? parse_ask_mode(*named) : std::nullopt).value_or(saved_ask_mode(app));
  start_ask(app, question, mode);
  return nullptr;
}

}  // namespace

std::uint64_t current_mark_run() {
  return mark_run.load();
}

PendingDraft lock_pending_draft() {
  return PendingDraft{std::unique_lock(draft_mutex), draft};
}

std::expected<std::shared_ptr<shell::Window>, std::string> open_mark_window(shell::App& app) {
  if (auto existing = app.get_window("mark")) return existing;
  auto config = floating_window({"mark", "mark.html", "tidewick marking", 800, 600});
  config.load_on_show = false;  // the mark must be up within moments of the shortcut
  return app.create_window(config);
}

bool is_mark_page_ready(shell::App& app) {
  auto& state = app.state<MarkState>();
  std::lock_guard lock(state.mutex);
  return state.page_ready;
}

bool is_mark_window_visible(shell::App& app) {
  auto window = app.get_window("mark");
  return window && window->is_visible();
}

std::uint64_t mark_count(shell::App& app) {
  auto& state = app.state<MarkState>();
  std::lock_guard lock(state.mutex);
  return state.marks_done;
}

MarkScreen current_mark_screen(shell::App& app) {
  auto& state = app.state<MarkState>();
  std::lock_guard lock(state.mutex);
  return state.screen;
}

void hide_mark_window(shell::App& app, std::optional<std::uint64_t> run) {
  const std::uint64_t current = mark_run.load();
  if (run && *run != current) {
    log()->info("mark: marking {} ended, but {} is up now: it stays", *run, current);
    return;
  }
  if (auto window = app.get_window("mark")) {
    (void)window->hide();
    (void)window->set_click_through(false);
    // The still of the screen is a monitor's worth of memory; the next mark brings its own.
    (void)window->set_backdrop(std::nullopt);
  }
  set_mark_rect_for_gesture(std::nullopt);
  bool restore = false;
  {
    auto& state = app.state<MarkState>();
    std::lock_guard lock(state.mutex);
    restore = std::exchange(state.main_to_restore, false);
  }
  if (restore) show_main_window(app);
}

std::expected<platform::Monitor, std::string> monitor_at_point(FloatRect rect) {
  const double cx = rect.x + rect.width * 0.5;
  const double cy = rect.y + rect.height * 0.5;
  auto monitors = platform::monitors()->list();
  if (monitors)
    if (const auto* found = platform::monitor_containing(*monitors, to_i32(cx), to_i32(cy)))
      return *found;
  return std::unexpected(fmt::format("no screen at {},{}: Not found monitor", cx, cy));
}

std::expected<ScreenPicture, std::string> capture_screen_at(platform::Screen& screen,
                                                            const platform::Monitor& monitor) {
  const auto& f = monitor.frame;
  auto found = monitor_at_point({double(f.x), double(f.y), double(f.width), double(f.height)});
  if (!found) return std::unexpected(fmt::format("screen picture failed: {}", found.error()));
  auto captured = screen.capture(found->frame);
  if (!captured) return std::unexpected(fmt::format("screen picture failed: {}", captured.error()));
  ScreenPicture picture;
  picture.image = {std::move(captured->pixels), captured->width, captured->height};
  picture.scale = found->scale;
  return picture;
}

std::expected<void, std::string> begin_mark(shell::App& app) {
  std::lock_guard starting(start_mutex);
  const std::uint64_t run = ++mark_run;
  auto screen = platform::screen();
  const Front front = read_front(screen);

  auto window = open_mark_window(app);
  if (!window) return std::unexpected(window.error());
  shell::Window& mark = **window;
  wait_for_page(app);
  clear_own_windows(app, mark);

  auto monitor = monitor_under_cursor();
  if (!monitor) monitor = primary_monitor();
  if (!monitor) return std::unexpected(std::string("no screen found"));

  std::variant<std::monostate, SharedPicture, std::string> picture;
  if (auto preset = preset_picture(app)) {
    picture = preset;
  } else if (auto captured = capture_screen_at(*screen, *monitor)) {
    picture = std::make_shared<const ScreenPicture>(std::move(*captured));
  } else {
    log()->warn("mark: {}", captured.error());
    picture = captured.error();
  }
  if (const auto* taken = std::get_if<SharedPicture>(&picture))
    log()->info("mark: screen picture {}x{} (scale {})", (*taken)->image.width,
                (*taken)->image.height, monitor->scale);

  const auto& frame = monitor->frame;
  const MarkScreen placed{true,
                          frame.x,
                          frame.y,
                          std::uint32_t(std::max(frame.width, 0)),
                          std::uint32_t(std::max(frame.height, 0)),
                          monitor->scale};
  {
    auto& state = app.state<MarkState>();
    std::lock_guard lock(state.mutex);
    state.screen = placed;
    state.picture = picture;
  }
  MarkContext context;
  context.app = front.app;
  context.window = front.title;
  context.selection = front.selection;
  const std::string label = mark_context_label(context);
  if (!label.empty())
    log()->info("mark: in front: {} (selection: {})", context.app,
                context.selection.empty() ? "false" : "true");
  // The project behind an editor's window is looked for in the background; an earlier mark's
  // scan runs to its end on its own.
  std::optional<BlockingTask<MarkContext>> scan;
  if (!context.file.empty() || !file_name_from_title(context.window).empty())
    scan = spawn_blocking_task(app,
                               [&app, copy = context] { return scan_project_folders(app, copy); });
  ask_mark_begun(app, std::move(context), std::move(scan));

  (void)mark.set_click_through(false);
  // The page is drawn over a still of the monitor: the screen stays as it was captured, and no
  // compositing manager is needed for the page's transparency.
  if (const auto* taken = std::get_if<SharedPicture>(&picture))
    (void)mark.set_backdrop(shell::Backdrop{*taken, (*taken)->image.pixels.data(),
                                            int((*taken)->image.width),
                                            int((*taken)->image.height)});
  else
    (void)mark.set_backdrop(std::nullopt);
  const FloatRect rect{double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
  if (auto placed_window = set_window_rect(mark, rect, monitor->scale); !placed_window)
    return std::unexpected(placed_window.error());

  shell::Payload begun = shell::Payload::object();
  // Without a picture there is nothing to draw on: the page says why and what would mend it.
  if (const auto* failure = std::get_if<std::string>(&picture))
    begun["problem"] = problem_sentence(*failure);
  else
    begun["problem"] = nullptr;
  begun["context"] = label;
  begun["draft"] = take_draft();
  begun["run"] = run;
  // A page that has not answered in time is still loading: the mark goes on, as it does when the
  // page never reported ready.
  if (auto sent = app.emit_to_and_wait("mark", "mark-begin", begun, kMarkBeginSent); sent && !*sent)
    return std::unexpected(sent->error());
  // The page's view still holds the last mark's dim and ink: a transparent page's repaints are
  // laid over them. The page clears itself on "mark-begin"; its view repaints from clear then.
  (void)mark.repaint_afresh(kMarkRepaintAfresh);
  if (auto shown = mark.show(); !shown) return std::unexpected(shown.error());
  set_mark_rect_for_gesture(rect);
  (void)mark.set_focus();
  return {};
}

namespace {

// Marking starts still running, per app. A start runs on a thread of its own (the blocking pool
// may be taken by long transfers, and a mark is up within moments); the app waits for it before
// it goes, for the start uses the app's windows and states.
struct MarkStarts {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};
std::mutex starts_mutex;
std::map<shell::App*, std::shared_ptr<MarkStarts>> starts_by_app;

std::shared_ptr<MarkStarts> mark_starts(shell::App& app) {
  std::lock_guard lock(starts_mutex);
  auto& starts = starts_by_app[&app];
  if (starts) return starts;
  starts = std::make_shared<MarkStarts>();
  app.on_shutdown([&app, starts] {
    std::unique_lock wait(starts->mutex);
    starts->idle.wait(wait, [&] { return starts->running == 0; });
    wait.unlock();
    std::lock_guard forget(starts_mutex);
    starts_by_app.erase(&app);
  });
  return starts;
}

void start_ended(MarkStarts& starts) {
  std::lock_guard lock(starts.mutex);
  --starts.running;
  starts.idle.notify_all();
}

}  // namespace

void start_mark_thread(shell::App& app) {
  auto starts = mark_starts(app);
  {
    std::lock_guard lock(starts->mutex);
    ++starts->running;
  }
  try {
    std::thread([&app, starts] {
      if (auto begun = begin_mark(app); !begun)
        shell::logger("shortcut")->warn("marking: {}", begun.error());
      start_ended(*starts);
    }).detach();
  } catch (const std::system_error& error) {
    start_ended(*starts);
    shell::logger("shortcut")->warn("marking: {}", error.what());
  }
}

std::string cut_to_utf16_units(std::string_view utf8, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t needed = length == 4 ? 2 : 1;
    if (used + needed > units) {
      // Half a surrogate pair reads as an invalid unit, which becomes U+FFFD.
      if (used < units) return std::string(utf8.substr(0, i)) + "\xEF\xBF\xBD";
      break;
    }
    used += needed;
    i += length;
  }
  return std::string(utf8.substr(0, std::min(i, utf8.size())));
}

MarkRect mark_rect_of(std::span<const StrokePoint> points, const MarkScreen& screen,
                      double page_scale) {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  for (const auto& p : points) {
    if (!std::isnan(p.x)) min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    if (!std::isnan(p.y)) min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  const double s = page_scale;
  return {screen.x + (min_x - 6) * s, screen.y + (min_y - 6) * s, (max_x - min_x + 12) * s,
          (max_y - min_y + 12) * s};
}

void register_mark_commands() {
  // A saved answer or the sign-in form takes the screen: the marking window goes.
  set_marking_hider([](shell::App& app) { hide_mark_window(app, std::nullopt); });
  // A task's plan is made with what the app in front shows.
  set_task_screen_reader([] {
    const FrontAppContext front = detect_foreground_app();
    return TaskScreen{front.app, front.title, front.link, front.text, front.source};
  });
  set_panel_shortcut_label([] { return shortcut_label_in_effect(ShortcutKind::Ask); });
  register_command("start_marking", [](CommandCall& call) -> CommandResult {
    if (auto main = call.app.get_window("main")) {
      const bool shown = main->is_visible() && !main->is_minimized();
      (void)main->minimize();
      auto& state = call.app.state<MarkState>();
      std::lock_guard lock(state.mutex);
      state.main_to_restore = shown;
    }
    start_mark_thread(call.app);
    return nullptr;
  });
  register_command("mark_page_ready", [](CommandCall& call) -> CommandResult {
    auto& state = call.app.state<MarkState>();
    std::lock_guard lock(state.mutex);
    state.page_ready = true;
    return nullptr;
  });
  register_command("mark_done", [](CommandCall& call) { return mark_done(call.app, call.args); });
  register_command("mark_ask", [](CommandCall& call) { return mark_ask(call.app, call.args); });
  register_command("mark_hide", [](CommandCall& call) -> CommandResult {
    hide_mark_window(call.app, call.args.opt_number("run"));
    return nullptr;
  });
}

}  // namespace tw
