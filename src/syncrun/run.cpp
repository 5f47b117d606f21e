#include "src/syncrun/run.h"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "shell/log.h"
#include "src/account/account.h"
#include "src/core/commands.h"
#include "src/core/sync_requests.h"
#include "src/sync/sync_shared.h"
#include "src/sync/sync_status.h"
#include "src/syncrun/pass.h"
#include "src/util/clock.h"

namespace tw::sync {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> log() {
  return shell::logger("sync");
}

std::atomic<bool> quiet_run_logged{false};

std::string shown_code(const std::optional<std::string>& code) {
  return code ? fmt::format("Some(\"{}\")", *code) : std::string("None");
}

bool cancelled(const shell::CancelToken* cancel) {
  return cancel && cancel->cancelled();
}

// A status change that a dropped run never makes; checked under the status lock, where the
// sign-out check drops the run.
void run_status(shell::App& app, const shell::CancelToken* cancel,
                const std::function<void(SyncStatus&)>& change) {
  update_sync_status(app, [&](SyncStatus& status) {
    if (!cancelled(cancel)) change(status);
  });
}

SyncResult<std::string> user_id_for(SyncContext& context, const SyncCaller& caller,
                                    const shell::CancelToken* cancel) {
  if (context.state.user_id && !context.state.user_id->empty()) return *context.state.user_id;
  auto me = sync_request("GET", "v1/me", caller, std::nullopt, cancel);
  if (!me) return std::unexpected(me.error());
  const Json* id = nullptr;
  if (me->is_object())
    if (auto user = me->find("user"); user != me->end() && user->is_object())
      if (auto it = user->find("id"); it != user->end() && it->is_string()) id = &*it;
  if (!id || id->get_ref<const std::string&>().empty())
    return std::unexpected(ServerError{"GET v1/me", "no_user_id", 200});
  context.state.user_id = id->get<std::string>();
  return *context.state.user_id;
}

}  // namespace

RunResult sync_task(shell::App& app, const shell::CancelToken* cancel) {
  if (!sync_is_set_up() || sync_switched_off()) return std::string("Sync is off.");
  std::optional<ServerError> failure;
  PassCounts counts;
  MonotonicTime start;
  std::optional<std::int64_t> synced_at;
  {
    auto guard = lock_sync_context();
    if (cancelled(cancel)) return std::string("The last sync took too long.");
    if (!guard.context()) return std::string("Not signed in.");
    SyncContext& context = *guard.context();
    set_last_sync_started(monotonic_now());
    const bool first = !context.state.synced_at;
    run_status(app, cancel, [&](SyncStatus& status) {
      status.running = true;
      status.first = first;
      status.notes_total = status.notes_done = 0;
    });
    start = monotonic_now();
    auto caller = sync_session_token();
    std::optional<SyncResult<std::string>> user;
    if (!caller) {
      failure = caller.error();
    } else if (user = user_id_for(context, *caller, cancel); !*user) {
      failure = user->error();
    } else {
      PassContext pass{app, *caller, context, **user};
      pass.cancel = cancel;
      auto passed = sync_pass(pass);
      if (cancelled(cancel)) return std::string("The last sync took too long.");
      notify_pulled_changes(pass.changes, app);
      counts = pass.counts;
      if (passed)
        context.state.synced_at = unix_millis(wall_now());
      else
        failure = passed.error();
    }
    if (cancelled(cancel)) return std::string("The last sync took too long.");
    save_sync_state(context);
    synced_at = context.state.synced_at;
  }
  if (cancelled(cancel)) return std::string("The last sync took too long.");
  if (failure) {
    log()->warn("sync: failed: {} {} {}", failure->status, shown_code(failure->code),
                failure->message);
    std::string text = sync_error_message(*failure);
    run_status(app, cancel, [&](SyncStatus& status) {
      status.running = false;
      status.first = false;
      status.error = text;
    });
    return text;
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now() - start).count();
  if (counts.total() > 0) {
    log()->info(
        "sync: {} in, {} out, {} deleted, {} newer there, {} explanations, {} 3D diagrams "
        "({} ms)",
        counts.in, counts.out, counts.deleted, counts.newer_there, counts.explanations_sent,
        counts.diagrams_sent, took);
  } else if (!quiet_run_logged.exchange(true)) {
    log()->info("sync: up to date ({} ms)", took);
  }
  run_status(app, cancel, [&](SyncStatus& status) {
    status.running = false;
    status.first = false;
    status.synced_at = synced_at;
    status.error.reset();
  });
  return counts;
}

Clock::time_point next_sync_target(Clock::time_point next,
                                   std::optional<Clock::time_point> pending) {
  return pending && *pending <= next ? *pending : next;
}

void start_sync_timer(shell::App& app) {
  SyncSetup* setup = sync_setup();
  if (!setup || sync_switched_off()) return;
  struct Timer {
    shell::CancelToken stop;
    std::jthread thread;
  };
  auto timer = std::make_shared<Timer>();
  timer->thread = std::jthread([&app, setup, raw = timer.get()] {
    auto next = monotonic_now() + kTimerPeriod;
    std::unique_lock lock(setup->mutex);
    while (!raw->stop.cancelled()) {
      const auto target = next_sync_target(next, setup->pending);
      if (monotonic_now() < target) {
        setup->wake.wait_until(lock, target, [&] { return setup->woken || raw->stop.cancelled(); });
        if (setup->woken) {
          setup->woken = false;
          continue;
        }
        if (monotonic_now() < target) continue;
      }
      setup->pending.reset();
      setup->woken = false;
      next = monotonic_now() + kTimerPeriod;
      lock.unlock();
      (void)sync_task(app, &raw->stop);
      lock.lock();
    }
  });
  pthread_setname_np(timer->thread.native_handle(), "sync");
  app.on_shutdown([timer, setup] {
    {
      std::lock_guard lock(setup->mutex);
      timer->stop.cancel();
    }
    setup->wake.notify_all();
    timer->thread.join();
  });
}

void register_sync_run_commands() {
  set_account_sync_hooks(
      AccountSyncHooks{[](shell::App& app, std::optional<std::string> user_id) {
                         app.runtime().spawn_blocking([&app, user_id = std::move(user_id)] {
                           sync_account_changed_task(app, user_id);
                         });
                       },
                       [](shell::App& app, bool wipe) { forget_synced_items(app, wipe); }});
  register_command("sync_now", [](CommandCall&) -> CommandResult {
    sync_now();
    return Json(nullptr);
  });
  register_command("sync_sign_out_check", [](CommandCall& call) -> CommandResult {
    return sign_out_check_json(prepare_sign_out(call.app));
  });
}

}  // namespace tw::sync
