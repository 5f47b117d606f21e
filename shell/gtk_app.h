// The shell over GTK 3 and WebKitGTK 4.1: windows with web views, the page-call channel, events
// to pages, custom URI schemes and the main loop.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace shell {

// The scheme that serves the app's own pages ("tidewick://localhost/index.html").
inline constexpr const char* kAppScheme = "tidewick";
inline constexpr const char* kAppOrigin = "tidewick://localhost/";

struct ShellOptions {
  // Answers every request of the app scheme (pages, scripts, styles, fonts).
  SchemeHandler app_pages;
  // Schemes of the isolated context (the 3D stage): answered there and nowhere else. Its pages
  // load nothing else: every other load is blocked and its network goes to a proxy that does
  // not exist.
  std::vector<std::pair<std::string, SchemeHandler>> isolated_schemes;
  // Pages of the isolated context have no command bridge. Their one channel is
  // `window.webkit.messageHandlers.post.postMessage(message)`: each message becomes a call of
  // this command (permission-checked as usual) from the window it came on, with `msg` set to the
  // message. Empty: they cannot reach the app at all.
  std::string isolated_command;
  // Consulted before any app code: may this window call this command?
  PermissionHook permission;
  // App commands (keys without "plugin:"); returns false for an unknown command.
  CommandHandler commands;
  WindowEventHandler window_events;
  // Runs once when the loop is ready; a failure ends the process.
  SetupHandler setup;
  // Persistent page storage (localStorage) and cache of the app context; none: ephemeral.
  std::optional<std::filesystem::path> web_data_dir;
  std::optional<std::filesystem::path> web_cache_dir;
  // Applied to every GTK window as the default icon: RGBA rows from the top.
  std::optional<std::vector<std::uint8_t>> icon_rgba;
  int icon_width = 0, icon_height = 0;
  RuntimeOptions runtime;
  // On SIGTERM, SIGINT or SIGHUP (logout, shutdown, the end of the login) every page is asked to
  // finish its pending saves; the app ends with 0 when all have, or after this long.
  std::chrono::milliseconds quit_flush_limit{2000};
  // Once the app is asked to end, the loop has this long to do so (after the pages' flush, when
  // there is one); past it `stop_overrun` is called with the exit code, on a thread of its own.
  // Whatever the main thread is still waiting on, the process can end then. None: no budget.
  std::chrono::milliseconds stop_budget{0};
  std::function<void(int code)> stop_overrun;
};

class GtkApp final : public App {
 public:
  // Initialises GTK; fails when no display can be opened.
  static std::expected<std::unique_ptr<GtkApp>, std::string> create(ShellOptions options);
  ~GtkApp() override;

  // Runs the set-up once the loop is ready, then the loop until `exit`; returns the exit code.
  // A failed set-up prints "Failed to setup app: " and the error and returns 1.
  int run();

  std::shared_ptr<Window> get_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowConfig& config) override;
  Result destroy_window(std::string_view label) override;
  std::expected<std::shared_ptr<Tray>, std::string> create_tray(TrayConfig config) override;
  std::shared_ptr<Tray> find_tray(std::string_view id) const override;
  void emit_to(std::string_view label, std::string_view event, const Payload& payload,
               Sent sent = {}) override;
  void emit(std::string_view event, const Payload& payload) override;
  void run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  void quit(int code) override { flush_pages_then_exit(code); }
  bool ending() const override;
  void flush_pages(std::function<void()> done) override;
  // Asks every page to finish its pending saves, then ends the loop with `code` (at the latest
  // after `quit_flush_limit`). What the quit signals do.
  void flush_pages_then_exit(int code);

  // The window's GtkWindow, for tests that look at what GTK made of its settings.
  void* native_window(std::string_view label) const;

  void evaluate_script(std::string_view label, std::string script,
                       std::function<void(std::expected<std::string, std::string>)> done) override;

  // Writes a picture of a window's page (its visible part) to a PNG file (tests, exports).
  void snapshot(std::string_view label, std::filesystem::path png,
                std::function<void(std::expected<void, std::string>)> done);

  struct Impl;

 private:
  explicit GtkApp(ShellOptions options);
  // Starts the stop budget's count once: `grace` more for a flush that comes first.
  void arm_stop_budget(int code, std::chrono::milliseconds grace);
  std::unique_ptr<Impl> impl_;
};

// The version of the web engine the windows run on ("2.50.6").
std::string web_engine_version();

}  // namespace shell
