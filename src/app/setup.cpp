#include "src/app/setup.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "shell/deep_link.h"
#include "shell/desktop_entry.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "src/account/account.h"
#include "src/account/login.h"
#include "src/agent/taskcard.h"
#include "src/ai/clerk.h"
#include "src/app/lib.h"
#include "src/backups/backups.h"
#include "src/card/card.h"
#include "src/card/overlay.h"
#include "src/card/panel.h"
#include "src/card/pointer.h"
#include "src/card/share.h"
#include "src/core/config.h"
#include "src/core/download_names.h"
#include "src/core/main_window.h"
#include "src/core/notification_icon.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/core/store_folder.h"
#include "src/core/switches.h"
#include "src/core/sync_requests.h"
#include "src/core/tray_refresh.h"
#include "src/diagrams/diagrams.h"
#include "src/mark/gesture.h"
#include "src/mark/mark.h"
#include "src/mark/mark_text.h"
#include "src/mark/shortcut.h"
#include "src/notch/pill.h"
#include "src/platform/notify.h"
#include "src/platform/package.h"
#include "src/selftest/selftest.h"
#include "src/stores/explanations.h"
#include "src/stores/history.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/syncrun/run.h"
#include "src/system/platform_info.h"
#include "src/system/preferences.h"
#include "src/system/updater.h"
#include "src/tour/tour.h"
#include "src/tray/tray.h"
#include "src/util/files.h"
#include "src/util/paths.h"

namespace tw {
namespace {

std::atomic<shell::App*> app_handle{nullptr};

using Made = std::expected<std::shared_ptr<shell::Window>, std::string>;
using Step = std::expected<void, std::string>;

Step made(const Made& window) {
  if (!window) return std::unexpected(window.error());
  return {};
}

// Other users of the computer never read the notes, the history or the settings.
void make_data_folder_private(const std::vector<std::string>& args) {
  if (selftest_arg(args)) return;
  if (auto data = app_data_dir())
    if (auto made = make_private_folder(*data); !made)
      shell::logger("")->warn("data folder {} not made private: {}", data->string(), made.error());
}

void register_for_notifications(shell::App& app) {
  (void)toast_app_id();
  register_for_toasts(app);
}

void setup_sync(shell::App& app, const std::vector<std::string>& args) {
  if (fill_sync_setup(store_folder(args, "sync", "Sync", "tidewick-sync").path) &&
      !sync_switched_off())
    sync::start_sync_timer(app);
}

Step create_main_window(shell::App& app, const std::vector<std::string>& args) {
  const shell::WindowConfig* entry = configured_window(app.state<AppContext>().config, "main");
  if (!entry) return std::unexpected(std::string("the configuration has no main window"));
  shell::WindowConfig config = *entry;
  // Shown at the end of the start, so its page loads first, beside the rest of the set-up; a
  // start at login leaves it hidden until it is opened.
  config.load_on_show = launched_at_login(args);
  return made(app.create_window(config));
}

void register_schemes(const AppConfig& config);

void setup_deep_links(shell::App& app, const std::vector<std::string>& args) {
  const auto& config = app.state<AppContext>().config;
  // A system package brings its own handler entry. A self-test registers like any start: its
  // sign-in check opens a link through the system.
  if (!platform::is_packaged()) register_schemes(config);
  // Links opened while the app runs arrive through the single-instance hand-over.
  if (auto link = shell::deep_link_from_args(args, config.deep_link.schemes))
    handle_sign_in_link(app, *link);
}

void register_schemes(const AppConfig& config) {
  auto program = shell::program_path();
  auto registered = program ? shell::register_url_schemes({.identifier = config.identifier,
                                                           .name = config.product_name,
                                                           .program = *program,
                                                           .schemes = config.deep_link.schemes})
                            : std::unexpected(program.error());
  if (!registered) shell::logger("")->warn("deep link: {}", registered.error());
}

Step create_answer_windows(shell::App& app) {
  for (auto create :
       {ensure_card_window, build_task_window, open_overlay_window, open_panel_window})
    if (auto step = made(create(app)); !step) return step;
  setup_pill_windows(app);
  return {};
}

Step create_marking_windows(shell::App& app) {
  if (auto step = made(open_mark_window(app)); !step) return step;
  warm_text_recognition(app);
  return made(open_pointer_window(app));
}

void end_of_start(shell::App& app, const std::vector<std::string>& args) {
  account_refresh_task(app);
  apply_mark_with_drag_at_start(app);
  sync_login_item(app);
  if (auto at = play_sample_arg(args); at && *at + 1 < args.size())
    start_sample_player(app, args[*at + 1]);
}

}  // namespace

void start_reminder_thread(shell::App& app, const ThreadStarter& start) {
  // Without the thread no alert shows, and the rest of the app still works: not a reason to stop.
  std::shared_ptr<std::jthread> thread;
  try {
    thread = std::make_shared<std::jthread>(
        start([&app](std::stop_token stop) { run_reminder_alerts(app, stop); }));
  } catch (const std::system_error& error) {
    shell::logger("reminders")->warn("reminders: no alerts this run ({})", error.what());
    return;
  }
  pthread_setname_np(thread->native_handle(), "reminders");
  app.on_shutdown([thread] {
    thread->request_stop();
    thread->join();
  });
}

void load_stores(shell::App& app, const std::vector<std::string>& args) {
  load_history(app, store_folder(args, "history", "history", "tidewick-history"));
  load_notes(app, store_folder(args, "notes", "Notes", "tidewick-notes").path);
  load_explanations(app);
  app.manage(std::make_shared<ShareState>());
  load_diagrams(app, notes_folder_path(app), selftest_mode());
  load_snippets(app);
  load_reminders(app);
}

shell::App* app_handle_cell() {
  return app_handle.load();
}

namespace {

void say_unkept_sign_ins(shell::App& app) {
  // Without this the sign-in is simply gone at the next start. The notice waits on the session
  // bus, so it is not shown on the thread that signs in.
  set_sign_in_unkept_notice([&app](const std::string& text) {
    app.runtime().spawn_blocking([text] {
      auto shown = platform::desktop_notifier("tidewick")
                       ->show(platform::Notification{"tidewick", text, {}, {}, {}}, {});
      if (!shown) shell::logger("")->info("sign-in notice not shown: {}", shown.error());
    });
  });
}

}  // namespace

void apply_mark_with_drag_at_start(shell::App& app) {
  if (load_settings(app).mark_with_drag) set_mark_with_drag(app, true);
}

// Steps whose subsystems come later are named where they belong: the reminders thread after
// the notification registration, the sync timer with the sync cell, the global shortcuts after
// the tray, the first-run tour, the update loop and the "backups" thread after the answer
// windows (outside the self-test), and the self-test or the account refresh at the end.
std::expected<void, std::string> setup_app(shell::App& app, const std::vector<std::string>& args) {
  shell::logger("")->info("tidewick {} on Linux {} starting",
                          app.state<AppContext>().config.version, machine_architecture());
  make_data_folder_private(args);
  // A self-test that ended part-way left the user's start-at-login entry switched.
  if (auto put_back = put_back_login_entry(); !put_back)
    shell::logger("login")->warn("login: the entry of a self-test run was not put back: {}",
                                 put_back.error());
  load_stores(app, args);
  // Reading the stores on several threads left each thread's parsing memory behind.
  shell::release_free_memory_when_idle();
  register_for_notifications(app);
  say_unkept_sign_ins(app);
  start_reminder_thread(app);
  // Downloads cut short by an ended process leave their hidden temporary files behind.
  if (auto downloads = downloads_dir())
    app.runtime().spawn_blocking([folder = *downloads] {
      if (const auto removed = remove_stale_temporary_downloads(
              folder, std::filesystem::file_time_type::clock::now()))
        shell::logger("")->info("downloads: {} unfinished files removed", removed);
    });
  setup_sync(app, args);
  if (auto step = create_main_window(app, args); !step) return step;
  if (platform::is_packaged())
    shell::logger("platform::linux")
        ->info("System package build ({}): the system's package manager brings updates",
               platform::packaged_app_id().value_or(""));
  setup_deep_links(app, args);
  shell::App* empty = nullptr;
  app_handle.compare_exchange_strong(empty, &app);
  set_tray_tour_opener([](shell::App& app) { open_tour_window(app); });
  set_tray_update_installer([](shell::App& app) -> std::expected<void, std::string> {
    spawn_update_install(app);
    return {};
  });
  if (auto step = setup_tray(app); !step) return step;
  setup_shortcuts(app);
  if (auto step = create_answer_windows(app); !step) return step;
  if (!selftest_mode() && !load_settings(app).tour_shown) start_first_run_tour(app);
  if (!selftest_mode()) start_backup_thread(app);
  if (!selftest_mode() && !platform::is_packaged()) update_loop(app);
  if (auto step = create_marking_windows(app); !step) return step;
  if (!launched_at_login(args)) show_main_window(app);
  if (auto folder = selftest_arg(args))
    return run_selftest(app, std::filesystem::absolute(*folder));
  end_of_start(app, args);
  return {};
}

}  // namespace tw
