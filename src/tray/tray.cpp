/*
 * Makes the tray icon, fills its menu from the app's current state and turns the id of a chosen
 * item into an action. Facts are copied out of each module's state under that state's own mutex
 * and then handed to the menu builder. A chosen id is tried against the fixed items first and then
 * against prefixes that carry a value. Several actions ask for a refresh, which comes back to the
 * rebuild through the callback registered at set-up. The tour and the update installer are reached
 * through hooks set from outside.
 */
#include "src/tray/tray.h"

#include <mutex>
#include <utility>

#include "embedded/tray_icon.h"
#include "shell/clipboard.h"
#include "shell/log.h"
#include "shell/opener.h"
#include "src/account/account.h"
#include "src/account/plan.h"
#include "src/ask/ask_history.h"
#include "src/card/sample.h"
#include "src/core/config.h"
#include "src/core/main_window.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/core/tray_refresh.h"
#include "src/core/version.h"
#include "src/mark/gesture.h"
#include "src/mark/mark.h"
#include "src/mark/shortcut.h"
#include "src/notch/pill.h"
#include "src/platform/notify.h"
#include "src/system/preferences.h"
#include "src/system/updater.h"
#include "src/util/text.h"

namespace tw {
namespace {

auto log() {
  return shell::logger("tray");
}

// Guards both hooks below. Callers copy the function out and release the lock before running it,
// so a hook may take its time, or set a hook itself, without a deadlock.
std::mutex hooks_mutex;
std::function<void(shell::App&)> tour_opener;
std::function<std::expected<void, std::string>(shell::App&)> update_installer;

// Runs `copy` with the state's mutex held and returns its result by value, so nothing returned may
// point into the state. A state that is not registered gives an empty result, which is why the
// result type needs a default constructor. `copy` must not lock the same mutex again.
template <class State, class Copy>
auto copy_under_lock(shell::App& app, Copy copy) -> decltype(copy(std::declval<State&>())) {
  auto* state = app.try_state<State>();
  if (!state) return {};
  std::lock_guard lock(state->mutex);
  return copy(*state);
}

// Only the due ones are copied: the rest never reach the menu or the tooltip.
std::vector<Reminder> due_reminder_snapshot(shell::App& app, UtcTime now) {
  return copy_under_lock<RemindersState>(app, [now](RemindersState& s) {
    std::vector<Reminder> due;
    for (auto& entry : due_reminders(s.reminders, now)) due.push_back(std::move(entry.reminder));
    return due;
  });
}

bool notch_on(shell::App& app) {
  return load_settings(app).pill_on;
}

void play_sample(shell::App& app, std::string name) {
  // The name is moved into the task because the task can outlive this call.
  app.runtime().spawn_blocking([&app, name = std::move(name)] {
    if (auto played = play_demo_card(app, name); !played) log()->warn("tray: {}", played.error());
  });
}

void sign_in(shell::App& app) {
  app.runtime().spawn_blocking([&app] {
    if (auto started = start_google_sign_in(shell::open_url); !started) {
      log()->warn("tray: sign in: {}", started.error());
      // This lambda runs on a worker, so showing the settings page is passed back to the main
      // thread.
      app.run_on_main([&app] { show_page(app, "settings"); });
    }
  });
}

// With an update ready, the installer runs and no page opens. Otherwise the settings page opens
// first and, where the updater may run, a check follows in the background.
void check_or_install_update(shell::App& app) {
  // Stays empty in a self-test or without an UpdateState; both cases are tested again below before
  // a check is started.
  std::string state;
  if (!selftest_mode() && app.try_state<UpdateState>()) {
    const auto status = update_status(app);
    state = status.value("state", "");
    if (state == "ready") {
      std::function<std::expected<void, std::string>(shell::App&)> install;
      {
        std::lock_guard lock(hooks_mutex);
        install = update_installer;
      }
      // An unset hook becomes an ordinary error, so it is logged the same way as a failed install.
      auto installed =
          install ? install(app) : std::unexpected(std::string("this build cannot install it"));
      if (!installed) log()->warn("tray: update: {}", installed.error());
      return;
    }
  }
  show_page(app, "settings");
  // "off" and "store": the updater is not ours to run here (self-test, system package).
  if (selftest_mode() || state == "off" || state == "store" || !app.try_state<UpdateState>())
    return;
  app.runtime().spawn_blocking([&app] {
    run_update(app);
    schedule_tray_refresh();
    // The user asked from the tray: the answer comes back there too, not only on a page that
    // may be scrolled elsewhere or covered.
    const auto status = update_status(app);
    // The status is read again after run_update returns, not reused from the earlier look. A null
    // or missing version leaves this empty.
    std::optional<std::string> version;
    if (auto it = status.find("version"); it != status.end() && it->is_string())
      version = it->get<std::string>();
    auto [title, body] = update_check_notice(status.value("state", ""), version, kAppVersion);
    auto shown =
        platform::desktop_notifier("tidewick")
            ->show(platform::Notification{std::move(title), std::move(body), {}, {}, {}}, {});
    if (!shown) log()->info("tray: update notice not shown: {}", shown.error());
  });
}

// Text of nothing but white space opens the snippets page and creates nothing. Trimming serves
// only that test: "  x" is saved with its leading spaces.
void snippet_from_text(shell::App& app, const std::string& text) {
  if (trim_white_space(text).empty()) {
    show_page(app, "snippets");
    return;
  }
  snippets::Edit edit;
  edit.code = text;
  // On failure the function stops here, so neither the window nor the page is told of a snippet
  // that does not exist.
  if (auto made = create_snippet(app, edit); !made) {
    log()->warn("tray: snippet: {}", made.error());
    return;
  }
  show_main_window(app);
  app.emit_to("main", "snippets-changed", true);
  schedule_tray_refresh();
}

// The clipboard's owner answers through the main loop: read without a loop of our own inside
// this handler, where other events would run half way through it.
void new_snippet_from_clipboard(shell::App& app) {
  shell::clipboard::read_text_async([&app](std::expected<std::string, std::string> text) {
    // A failed clipboard read counts as empty text and so ends at the snippets page.
    snippet_from_text(app, text.value_or(std::string()));
  });
}

// With the notch on, it is opened and focused before the command naming the note is sent. With it
// off, the main window is shown and the id travels in the notes-changed event.
void open_note(shell::App& app, const std::string& id) {
  if (notch_on(app)) {
    open_pill(app);
    focus_pill(app);
    send_pill_command(app, {{"kind", "note"}, {"id", id}});
    return;
  }
  show_main_window(app);
  emit_notes_changed(app, id);
}

// True means the id was one of the fixed ones, even if its action failed and was only logged;
// false sends the caller on to the prefixed ids. Items that work in the notch fall back to the
// main window or one of its pages when the notch is off.
bool on_fixed_item(shell::App& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "ask") {
    start_mark_thread(app);
  } else if (id == "drag") {
    // Flips the saved value, then tells both the main window and the tray menu, since each shows
    // it.
    set_mark_with_drag(app, !load_settings(app).mark_with_drag);
    app.emit_to("main", "info-changed", nullptr);
    schedule_tray_refresh();
  } else if (id == "tour") {
    std::function<void(shell::App&)> open;
    {
      std::lock_guard lock(hooks_mutex);
      open = tour_opener;
    }
    if (open)
      open(app);
    else
      log()->warn("tray: the tour cannot be shown in this build");
  } else if (id == "quit") {
    app.quit(0);
  } else if (id == "notch") {
    if (notch_on(app))
      pill_command(app, "ask");
    else
      show_main_window(app);
  } else if (id == "history") {
    show_page(app, "history");
  } else if (id == "sign-in") {
    sign_in(app);
  } else if (id == "updates") {
    check_or_install_update(app);
  } else if (id == "settings" || id == "sign-out") {
    // Choosing "sign-out" only opens the settings page; nobody is signed out from here.
    show_page(app, "settings");
  } else if (id == "new-note") {
    if (notch_on(app))
      pill_command(app, "newNote");
    else
      show_page(app, "notes");
  } else if (id == "new-reminder") {
    if (notch_on(app))
      pill_command(app, "reminders");
    else
      show_page(app, "reminders");
  } else if (id == "manage-notes") {
    show_page(app, "notes");
  } else if (id == "all-reminders") {
    show_page(app, "reminders");
  } else if (id == "manage-snippets") {
    show_page(app, "snippets");
  } else if (id == "notes-folder") {
    if (auto opened = shell::open_path(notes_folder_path(app)); !opened)
      log()->warn("tray: notes folder: {}", opened.error());
  } else if (id == "snip-new") {
    new_snippet_from_clipboard(app);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The states are locked one after another, not together, so the facts may straddle a change made
// in between. A part whose state is not registered keeps its default.
TrayMenuFacts read_tray_facts(shell::App& app, UtcTime now) {
  TrayMenuFacts facts;
  const Settings settings = load_settings(app);
  if (settings.shortcuts_on)
    facts.ask_shortcut = shortcut_label(current_shortcut(ShortcutKind::Ask));
  facts.mark_with_drag = settings.mark_with_drag;
  facts.recent = copy_under_lock<HistoryState>(
      app, [](HistoryState& s) { return newest_history_entries(s.entries, kTrayRecentAnswers); });
  facts.reminders = due_reminder_snapshot(app, now);
  facts.notes =
      copy_under_lock<NotesState>(app, [](NotesState& s) { return pick_menu_notes(s.notes); });
  facts.snippets = copy_under_lock<SnippetsState>(
      app, [](SnippetsState& s) { return pick_menu_snippets(s.snippets); });
  if (app.try_state<PlanState>()) facts.plan_line = plan_tray_line(app);
  // Not `account_snapshot`: its keyring read would hold up the main thread at every start.
  facts.person = signed_in_person();
  if (app.try_state<UpdateState>()) {
    // The version is passed on only when the state is "ready" and the version is a string. The
    // `contains` test must come first, because indexing a const JSON object with an absent key is
    // undefined.
    const auto update = update_status(app);
    if (update.value("state", "") == "ready" && update.contains("version") &&
        update["version"].is_string())
      facts.update_to = update["version"].get<std::string>();
  }
  if (auto* context = app.try_state<AppContext>()) facts.version = context->config.version;
  return facts;
}

void update_tray_tooltip(shell::App& app) {
  auto tray = app.find_tray(kTrayId);
  if (!tray) return;
  const UtcTime now = utc_now();
  // The snapshot holds bare reminders, so they go through due_reminders again to get the entries
  // the tooltip takes. Both passes use the same `now`, so the two judge by one moment.
  const auto due = due_reminders(due_reminder_snapshot(app, now), now);
  (void)tray->set_tooltip(tray_tooltip(due, load_settings(app).reminder_badge));
}

void rebuild_tray(shell::App& app) {
  if (auto tray = app.find_tray(kTrayId)) {
    // One `now` serves both the facts and the menu built from them. A menu that cannot be set is
    // logged, and the tooltip is still updated.
    const UtcTime now = utc_now();
    if (auto set = tray->set_menu(build_tray_menu(read_tray_facts(app, now), now)); !set)
      log()->warn("tray: menu not built: {}", set.error());
  }
  update_tray_tooltip(app);
}

// Ids that are not fixed are a prefix and a value, and each substr skips exactly the prefix:
// "note:42" opens note "42". An id matching nothing is ignored.
void on_tray_menu_event(shell::App& app, std::string_view id) {
  if (on_fixed_item(app, id)) return;
  if (id.starts_with("sample:")) {
    play_sample(app, std::string(id.substr(7)));
  } else if (id.starts_with("saved:")) {
    if (auto opened = open_saved_answer(app, id.substr(6)); !opened)
      log()->warn("tray: {}", opened.error());
  } else if (id.starts_with("note:")) {
    open_note(app, std::string(id.substr(5)));
  } else if (id.starts_with("snip:")) {
    if (auto copied = copy_snippet(app, id.substr(5)); !copied)
      log()->warn("tray: {}", copied.error());
  } else if (id.starts_with("rem:")) {
    // A reminder item that does not parse does nothing, not even a refresh.
    if (auto item = parse_reminder_item(id.substr(4))) {
      run_reminder_action(app, item->first, item->second);
      schedule_tray_refresh();
    }
  }
}

// Needs AppContext to be registered already. If the icon cannot be made, the error is returned
// before the rebuild callback is set or the refresh loop started.
std::expected<void, std::string> setup_tray(shell::App& app) {
  shell::TrayConfig tray;
  tray.id = std::string(kTrayId);
  tray.title = app.state<AppContext>().config.product_name;
  tray.tooltip = "tidewick";
  tray.icon_png = std::string(embedded_tray_icon());
  const UtcTime now = utc_now();
  // Built before the icon exists, so the tray starts with a full menu instead of waiting for the
  // first refresh.
  tray.menu = build_tray_menu(read_tray_facts(app, now), now);
  tray.on_menu = [&app](const std::string& item) { on_tray_menu_event(app, item); };
  tray.on_activate = [&app](int, int) { show_main_window(app); };
  // Fresh items when the menu opens, as a desktop that reports the pointer would get on hover.
  tray.on_menu_opening = [] { schedule_tray_refresh(); };
  auto icon = app.create_tray(std::move(tray));
  if (!icon) return std::unexpected(icon.error());
  // Comes after create_tray, so the preference to hide the icon is applied to one that exists.
  if (!load_settings(app).show_menu_bar_icon) apply_presence_prefs(app, false);
  update_tray_tooltip(app);
  // The callback hops to the main thread, so a refresh may fire from another one.
  set_tray_rebuild([&app] { app.run_on_main([&app] { rebuild_tray(app); }); });
  // A coalesced rebuild still waiting when the app goes must find nothing to run.
  app.on_shutdown([] { set_tray_rebuild(nullptr); });
  start_tray_refresh_loop(app);
  return {};
}

// Replaces any earlier opener. An empty function is allowed: the tour item then only logs that the
// tour cannot be shown.
void set_tray_tour_opener(std::function<void(shell::App&)> open_tour) {
  std::lock_guard lock(hooks_mutex);
  tour_opener = std::move(open_tour);
}

// An empty function here makes the choice of a ready update log an error instead of installing.
void set_tray_update_installer(
    std::function<std::expected<void, std::string>(shell::App&)> install_update) {
  std::lock_guard lock(hooks_mutex);
  update_installer = std::move(install_update);
}

}  // namespace tw
