#include "src/app/lib.h"

#include <pthread.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/deep_link.h"
#include "shell/gtk_app.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "shell/single_instance.h"
#include "src/account/account.h"
#include "src/account/login.h"
#include "src/account/plan.h"
#include "src/account/referrals.h"
#include "src/agent/notion.h"
#include "src/agent/taskcard.h"
#include "src/ai/clerk.h"
#include "src/app/setup.h"
#include "src/app/window_events.h"
#include "src/ask/ask.h"
#include "src/ask/ask_history.h"
#include "src/ask/askmode.h"
#include "src/ask/explain.h"
#include "src/ask/explanation_notes.h"
#include "src/ask/quiz.h"
#include "src/backups/backups.h"
#include "src/card/card.h"
#include "src/card/explain.h"
#include "src/card/overlay.h"
#include "src/card/panel.h"
#include "src/card/pointer.h"
#include "src/card/sample.h"
#include "src/card/stage.h"
#include "src/core/config.h"
#include "src/core/data_lock.h"
#include "src/core/dispatch.h"
#include "src/core/main_window.h"
#include "src/core/permissions.h"
#include "src/core/selftest_flag.h"
#include "src/core/switches.h"
#include "src/core/version.h"
#include "src/diagrams/diagram_commands.h"
#include "src/diagrams/library.h"
#include "src/export/export.h"
#include "src/export/share.h"
#include "src/mark/gesture.h"
#include "src/mark/mark.h"
#include "src/mark/mark_text.h"
#include "src/mark/shortcut.h"
#include "src/notch/pill.h"
#include "src/selftest/selftest_hooks.h"
#include "src/stores/history.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/stores/snippets.h"
#include "src/sync/sync_status.h"
#include "src/syncrun/run.h"
#include "src/system/permission_commands.h"
#include "src/system/platform_info.h"
#include "src/system/preferences.h"
#include "src/system/updater.h"
#include "src/system/wrenfold_import.h"
#include "src/tour/tour.h"
#include "src/util/files.h"
#include "src/util/paths.h"

namespace tw {
namespace {

// A quit is over within this, whatever is still running.
constexpr std::chrono::milliseconds kStopBudget{750};

[[noreturn]] void end_process(int code) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& log) { log->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads of the runtime and of WebKit may still run; the process ends here without
  // unwinding them.
  std::_Exit(code);
}

// Builds the configuration on a thread with an 8 MiB stack while the caller waits.
AppContext build_context_on_big_stack() {
  struct Job {
    AppContext result;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int failed = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result = build_context(embedded_asset_index());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(failed));
    end_process(1);
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

// A process started by the permission restart waits (at most 10 s) until the one that started
// it has ended, so that it can take the single-instance name.
void wait_for_restarting_process() {
  const char* waited = std::getenv(kRestartWaitVariable);
  if (!waited) return;
  const pid_t pid = static_cast<pid_t>(std::atol(waited));
  unsetenv(kRestartWaitVariable);
  if (pid <= 1 || pid == getpid()) return;
  // An ended process stays a zombie until its parent reaps it: that counts as ended too.
  auto running = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return kill(pid, 0) == 0 && close != std::string::npos && close + 2 < text.size() &&
           text[close + 2] != 'Z';
  };
  for (int i = 0; i < 200 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void register_state_objects(shell::App& app) {
  app.manage(std::make_shared<UpdateState>());
  app.manage(std::make_shared<CardState>());
  app.manage(std::make_shared<OverlayState>());
  app.manage(std::make_shared<StageState>());
  app.manage(std::make_shared<PanelState>());
  app.manage(std::make_shared<ExplainState>());
  // The `twhq` scheme comes here in the order of registration; it is part of the shell options.
  app.manage(std::make_shared<MarkState>());
  app.manage(std::make_shared<PointerState>());
  manage_ask_state(app);
  app.manage(std::make_shared<TaskState>());
  app.manage(std::make_shared<PlanState>());
  app.manage(std::make_shared<ExportState>());
  app.manage(std::make_shared<Status>());
}

}  // namespace

void single_instance_callback(shell::App& app, const std::vector<std::string>& args,
                              const std::string& /*cwd*/) {
  if (auto link =
          shell::deep_link_from_args(args, app.state<AppContext>().config.deep_link.schemes))
    handle_sign_in_link(app, *link);
  show_main_window(app);
}

void register_app_commands() {
  register_account_commands();
  register_backup_commands();
  register_preference_commands();
  register_login_commands();
  register_gesture_commands();
  register_mark_commands();
  register_platform_info_commands();
  register_permission_commands();
  register_card_commands();
  register_task_commands();
  register_notion_commands();
  register_askmode_commands();
  register_ask_history_commands();
  register_explain_commands();
  register_quiz_commands();
  register_explanation_commands();
  register_mark_text_commands();
  register_shortcut_commands();
  register_history_commands();
  register_pointer_commands();
  register_overlay_commands();
  register_panel_commands();
  register_selftest_commands();
  register_export_commands();
  register_share_commands();
  register_referral_commands();
  register_stage_commands();
  register_pill_commands();
  register_update_commands();
  register_tour_commands();
  register_diagrams_commands();
  register_library_commands();
}

int run_app(const std::vector<std::string>& args, StartHooks hooks) {
  shell::keep_large_blocks_off_the_heap();
  shell::collect_page_garbage_in_full();
  wait_for_restarting_process();
  const auto selftest_folder = selftest_arg(args);

  // 1. Single instance: a second start hands its arguments over and ends with 0, whatever its
  // switches ask (also "--selftest": the running instance only brings its window forward). The
  // self-test takes the instance too, so that links the system opens reach it.
  shell::App* running = nullptr;
  std::optional<shell::SingleInstance> instance;
  {
    char cwd[4096] = "";
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    auto acquired = shell::SingleInstance::acquire(
        shell::SingleInstance::Options{
            .identifier = std::string(kAppIdentifierName), .args = args, .working_dir = cwd},
        [&running](std::vector<std::string> forwarded, std::string working_dir) {
          if (running) single_instance_callback(*running, forwarded, working_dir);
        });
    const bool primary = acquired && acquired->role() == shell::SingleInstance::Role::Primary;
    // An instance runs (it may not have taken the arguments in time): never start a second.
    if (!primary) return 0;
    instance = std::move(*acquired);
  }

  if (selftest_folder) {
    // An empty folder would make the stores use (and empty) folders in the working folder.
    if (selftest_folder->empty()) {
      std::fprintf(stderr, "--selftest needs a folder name; an empty one is refused\n");
      return 2;
    }
    if (auto refused = selftest_folder_refusal(std::filesystem::absolute(*selftest_folder))) {
      std::fprintf(stderr, "%s\n", refused->c_str());
      return 2;
    }
    set_selftest_mode();
  }

  // One process per data folder (the self-test has its own); a second one ends before it reads
  // or writes anything there.
  std::optional<Fd> data_lock;
  if (auto folder = selftest_folder ? std::optional(std::filesystem::absolute(*selftest_folder))
                                    : app_data_dir()) {
    auto locked = lock_data_folder(*folder);
    if (!locked) {
      std::fprintf(stderr, "tidewick does not start: %s\n", locked.error().c_str());
      return 1;
    }
    data_lock.emplace(std::move(*locked));
  }

  // 2. Logging.
  shell::LogOptions log_options;
  if (auto folder = log_dir()) log_options.file = *folder / "tidewick.log";
  shell::init_logging(log_options);
  shell::route_glib_logs();

  // 3.–9. Deep links, global shortcuts, opener, clipboard, start at login and
  // "tw-notifications" need no start of their own; the updater is driven by its loop.

  // Command bodies are in place before any page can call.
  register_notes_commands();
  register_snippets_commands();
  register_reminders_commands();
  sync::register_sync_commands();
  sync::register_sync_run_commands();

  AppContext context = build_context_on_big_stack();
  register_app_commands();

  shell::ShellOptions options;
  auto shared_context = std::make_shared<const AppContext>(std::move(context));
  options.app_pages = [shared_context](const shell::SchemeRequest& request) {
    return serve_app_page(shared_context->assets, request.path, shared_context->config.policy);
  };
  options.isolated_schemes.emplace_back("twhq", serve_stage_scheme);
  options.isolated_command = "hq_event";
  options.permission = [shared_context](std::string_view window, std::string_view command,
                                        bool own_page) -> shell::Result {
    // Every grant is for the app's own pages: a page from elsewhere holds none.
    if (own_page && shared_context->permissions.table.allows(window, command)) return {};
    return std::unexpected(acl_refusal(command));
  };
  options.commands = [](shell::App& app, shell::Invoke& call) {
    return dispatch_command(app, call);
  };
  options.window_events = [hook = hooks.on_window_event](shell::App& app,
                                                         const shell::WindowEvent& event) {
    on_window_event(app, event);
    if (hook) hook(app, event);
  };
  options.setup = [args, after = hooks.after_setup](shell::App& app) {
    auto done = setup_app(app, args);
    if (done && after) after(app);
    return done;
  };
  if (auto data = app_data_dir()) options.web_data_dir = *data / "webview";
  if (selftest_folder)
    options.web_data_dir = std::filesystem::absolute(*selftest_folder) / "webview";
  if (hooks.stop_overrun) {
    options.stop_budget = kStopBudget;
    options.stop_overrun = hooks.stop_overrun;
  }
  if (options.web_data_dir) {
    // Made here so that it is the user's own whatever the umask WebKit would make it under.
    std::error_code ignored;
    create_private_folders(*options.web_data_dir, ignored);
  }
  if (const auto& icon = shared_context->default_window_icon) {
    options.icon_rgba = icon->rgba;
    options.icon_width = icon->width;
    options.icon_height = icon->height;
  }

  auto built = shell::GtkApp::create(std::move(options));
  if (!built) {
    std::fprintf(stderr, "tidewick could not start: %s\n", built.error().c_str());
    return 1;
  }
  shell::GtkApp& app = **built;
  app.manage(std::const_pointer_cast<AppContext>(shared_context));
  register_state_objects(app);
  set_shortcut_facility(make_keybinder_facility(app));
  running = &app;
  const int code = app.run();
  running = nullptr;
  set_shortcut_facility(nullptr);
  if (hooks.after_loop) hooks.after_loop(code);
  // The process goes on (a test): nothing may refer to the app once it is gone.
  stop_gesture_hook();
  set_sign_in_unkept_notice(nullptr);
  return code;
}

void run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto folder = import_check_arg(args)) end_process(wrenfold_import_check(*folder));
  // The process ends as soon as the loop does: tasks still running (a transfer waiting on the
  // network) must not hold the exit up.
  // Nor may anything the main thread still waits on once the user has asked it to end.
  end_process(run_app(args, {.after_loop = [](int code) { end_process(code); },
                             .stop_overrun = [](int code) { end_process(code); }}));
}

void start_sample_player(shell::App& app, std::string name) {
  // A runtime timer and the blocking pool rather than a thread of its own: neither outlives the
  // app, and the run's seconds of pacing keep no async worker from its timers and commands.
  app.runtime().after(std::chrono::milliseconds(1500), [&app, name = std::move(name)]() mutable {
    app.runtime().spawn_blocking([&app, name = std::move(name)] {
      if (auto played = play_demo_card(app, name); !played) {
        std::fprintf(stderr, "--play-sample: %s\n", played.error().c_str());
        std::fflush(stderr);
      }
    });
  });
}

}  // namespace tw
