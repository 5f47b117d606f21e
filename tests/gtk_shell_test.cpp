// The shell with real web views: pages served from a custom scheme under a CSP header, page
// calls through the permission hook and the command handler, events to pages, exit codes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include "shell/gtk_app.h"

namespace {

using shell::Json;

constexpr const char* kPage = R"(<!doctype html>
<html><head><title>shell test</title><script type="module" src="/app.js"></script></head>
<body><script>window.inlineRan = true;</script></body></html>)";

// Exercises the channel the way the page bridge does, then reports everything in one call.
constexpr const char* kScript = R"(
const bridge = window.webkit.messageHandlers.tidewick;
const key = window.__TIDEWICK__.key;
const call = (cmd, args, k = key) => bridge.postMessage({cmd, args, key: k}).then(JSON.parse);
window.__tidewickEvent = (event, payload) => {
  if (event === 'ping') call('pong', {got: payload});
};
(async () => {
  await fetch('/enc%20oded.txt').catch(() => null);
  const results = {
    inlineRan: window.inlineRan === true,
    label: window.__TIDEWICK__.label,
    echo: await call('echo', {text: 'hi'}),
    asyncEcho: await call('async_echo', {n: 7}),
    denied: await call('denied', {}),
    unknown: await call('nope', {}),
    // The raw reply: nothing at all comes back for a call without this run's key.
    wrongKey: await bridge.postMessage({cmd: 'echo', args: {}, key: 'not-the-key'})
        .then((reply) => reply === undefined ? 'no answer' : reply),
    shellUnknown: await call('plugin:window|fly', {}),
    shellUnknownArea: await call('plugin:path|join', {}),
    hash: location.hash,
  };
  await call('report', results);
})();
)";

// Records every event; "done" reports them.
constexpr const char* kLateScript = R"(
const seen = [];
window.__tidewickEvent = (event, payload) => {
  if (event !== 'done') { seen.push(payload); return; }
  window.webkit.messageHandlers.tidewick.postMessage(
      {cmd: 'report', args: {seen, visible: document.visibilityState}, key: window.__TIDEWICK__.key});
};
)";

// Says "ready", then flushes on the shell's request as its URL asks: a save that takes a while,
// one that never ends, or no flush at all.
constexpr const char* kFlushScript = R"(
const call = (cmd, args) => window.webkit.messageHandlers.tidewick.postMessage(
    {cmd, args, key: window.__TIDEWICK__.key}).then(JSON.parse);
const kind = new URLSearchParams(location.search).get('kind');
if (kind === 'slow_save')
  window.__tidewickFlushPending = async () => {
    await new Promise((resolve) => setTimeout(resolve, 150));
    await call('saved', {});
  };
if (kind === 'never_ends') window.__tidewickFlushPending = () => new Promise(() => {});
call('ready', {});
)";

// Calls the app as fast as it can, from the first moment to the last.
constexpr const char* kBusyScript = R"(
const call = (cmd) => window.webkit.messageHandlers.tidewick.postMessage(
    {cmd, args: {}, key: window.__TIDEWICK__.key}).catch(() => null);
setInterval(() => call('tick'), 2);
call('ready');
)";

// Takes events and says "ready".
constexpr const char* kBridgedScript = R"(
window.__tidewickEvent = () => {};
window.webkit.messageHandlers.tidewick.postMessage(
    {cmd: 'ready', args: {}, key: window.__TIDEWICK__.key});
)";

// Pops a menu up at a page point, then reports what was chosen.
constexpr const char* kMenuScript = R"(
const call = (cmd, args) => window.webkit.messageHandlers.tidewick.postMessage(
    {cmd, args, key: window.__TIDEWICK__.key}).then(JSON.parse);
(async () => {
  const chosen = await call('plugin:menu|popup',
      {items: [{id: 'one', text: 'One'}, {id: '-', text: '-'}, {id: 'two', text: 'Two'}],
       x: 37, y: 52});
  await call('report', {chosen});
})();
)";

std::mutex served_mutex;
std::vector<std::string> served_paths;

shell::SchemeResponse serve(const shell::SchemeRequest& request) {
  {
    std::lock_guard lock(served_mutex);
    served_paths.push_back(request.path);
  }
  if (request.path == "/index.html")
    return {200,
            "text/html",
            {{"Content-Security-Policy", "default-src 'self'; script-src 'self'"}},
            kPage};
  if (request.path == "/app.js") return {200, "text/javascript", {}, kScript};
  if (request.path == "/late.html")
    return {200, "text/html", {}, "<!doctype html><script src=\"/late.js\"></script>"};
  if (request.path == "/late.js") return {200, "text/javascript", {}, kLateScript};
  if (request.path == "/flush.html")
    return {200, "text/html", {}, "<!doctype html><script src=\"/flush.js\"></script>"};
  if (request.path == "/flush.js") return {200, "text/javascript", {}, kFlushScript};
  if (request.path == "/bridged.html")
    return {200, "text/html", {}, "<!doctype html><script src=\"/bridged.js\"></script>"};
  if (request.path == "/bridged.js") return {200, "text/javascript", {}, kBridgedScript};
  if (request.path == "/menu.html")
    return {200, "text/html", {}, "<!doctype html><script src=\"/menu.js\"></script>"};
  if (request.path == "/menu.js") return {200, "text/javascript", {}, kMenuScript};
  if (request.path == "/busy.html")
    return {200, "text/html", {}, "<!doctype html><script src=\"/busy.js\"></script>"};
  if (request.path == "/busy.js") return {200, "text/javascript", {}, kBusyScript};
  return {404, "text/plain", {}, "missing"};
}

struct Recorded {
  std::mutex mutex;
  Json report;
  Json pong;
  std::vector<std::string> permission_checks;
};

// Runs the loop; a page that never reports ends it with 99 after 30 s.
int run_until_reported(shell::GtkApp& app) {
  g_timeout_add_seconds(
      30,
      [](gpointer data) -> gboolean {
        static_cast<shell::GtkApp*>(data)->exit(99);
        return G_SOURCE_REMOVE;
      },
      &app);
  return app.run();
}

bool have_display() {
  return gtk_init_check(nullptr, nullptr);
}

TEST(GtkShell, PageCallsPassPermissionAndDispatchAndEventsReachThePage) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Recorded recorded;
  shell::ShellOptions options;
  options.app_pages = serve;
  options.permission = [&](std::string_view window, std::string_view command,
                           bool own_page) -> shell::Result {
    std::lock_guard lock(recorded.mutex);
    recorded.permission_checks.push_back(std::string(window) + " " + std::string(command) +
                                         (own_page ? "" : " foreign"));
    if (command == "denied") return std::unexpected("refused: " + std::string(command));
    return {};
  };
  options.commands = [&](shell::App& app, shell::Invoke& call) {
    if (call.command == "echo") {
      call.responder.resolve(call.payload);
    } else if (call.command == "async_echo") {
      // Answered later from another thread.
      std::thread([payload = call.payload, r = std::move(call.responder)]() mutable {
        r.resolve(payload["n"].get<int>() * 2);
      }).detach();
    } else if (call.command == "report") {
      {
        std::lock_guard lock(recorded.mutex);
        recorded.report = call.payload;
      }
      call.responder.resolve(nullptr);
      app.emit_to("main", "ping", Json{{"n", 1}});
    } else if (call.command == "pong") {
      {
        std::lock_guard lock(recorded.mutex);
        recorded.pong = call.payload;
      }
      call.responder.resolve(nullptr);
      app.exit(0);
    } else {
      return false;
    }
    return true;
  };
  options.setup = [](shell::App& app) -> std::expected<void, std::string> {
    shell::WindowConfig config;
    config.label = "main";
    // The page reads its fragment itself ("pill.html#zone"); the page service never sees it.
    config.url = "index.html#zone";
    config.width = 400;
    config.height = 300;
    auto window = app.create_window(config);
    if (!window) return std::unexpected(window.error());
    return {};
  };
  {
    std::lock_guard lock(served_mutex);
    served_paths.clear();
  }
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ(run_until_reported(**app), 0) << "the page never reported";

  const Json& r = recorded.report;
  EXPECT_FALSE(r["inlineRan"].get<bool>()) << "the CSP header must block inline scripts";
  EXPECT_EQ(r["label"], "main");
  EXPECT_EQ(r["echo"], (Json{{"ok", true}, {"value", {{"text", "hi"}}}}));
  EXPECT_EQ(r["asyncEcho"], (Json{{"ok", true}, {"value", 14}}));
  // The refusal is the permission check's own text.
  EXPECT_EQ(r["denied"], (Json{{"ok", false}, {"error", "refused: denied"}}));
  EXPECT_EQ(r["unknown"], (Json{{"ok", false}, {"error", "Command nope not found"}}));
  EXPECT_EQ(r["wrongKey"], "no answer");
  EXPECT_EQ(r["shellUnknown"], (Json{{"ok", false}, {"error", "Command fly not found"}}));
  EXPECT_EQ(r["shellUnknownArea"], (Json{{"ok", false}, {"error", "plugin path not found"}}));
  EXPECT_EQ(r["hash"], "#zone");
  EXPECT_EQ(recorded.pong, (Json{{"got", {{"n", 1}}}}));
  // The page service decodes paths itself: the shell hands them over as they stand in the URI.
  std::lock_guard lock(served_mutex);
  EXPECT_NE(std::find(served_paths.begin(), served_paths.end(), "/enc%20oded.txt"),
            served_paths.end());
  EXPECT_EQ(std::count(served_paths.begin(), served_paths.end(), "/index.html"), 1);
  for (const auto& path : served_paths) EXPECT_EQ(path.find('#'), std::string::npos) << path;
  // A call with the wrong key never reaches the permission check or app code.
  const auto& checks = recorded.permission_checks;
  EXPECT_EQ(std::count(checks.begin(), checks.end(), "main echo"), 1);
}

// Whether each send reached a page's script: a page with the bridge, one without it, and a
// window that does not exist.
TEST(GtkShell, ASendSaysWhetherThePagesScriptRanIt) {
  if (!have_display()) GTEST_SKIP() << "no display";
  std::mutex mutex;
  std::map<std::string, shell::Result> outcomes;
  shell::GtkApp* running = nullptr;
  auto note = [&](std::string what) {
    return [&, what](shell::Result sent) {
      std::lock_guard lock(mutex);
      outcomes.insert_or_assign(what, std::move(sent));
      if (outcomes.size() == 3) running->exit(0);
    };
  };
  shell::ShellOptions options;
  options.app_pages = serve;
  options.permission = [](std::string_view, std::string_view, bool) { return shell::Result{}; };
  options.commands = [&](shell::App& app, shell::Invoke& call) {
    if (call.command != "ready") return false;
    call.responder.resolve(nullptr);
    if (call.window == "bridged") {
      app.emit_to("bridged", "hello", 1, note("bridged"));
      app.emit_to("nowhere", "hello", 1, note("nowhere"));
    } else {
      app.emit_to("plain", "hello", 1, note("plain"));
    }
    return true;
  };
  options.setup = [](shell::App& app) -> std::expected<void, std::string> {
    for (auto [label, url] :
         {std::pair{"bridged", "bridged.html"}, std::pair{"plain", "flush.html"}}) {
      shell::WindowConfig config;
      config.label = label;
      config.url = url;
      config.width = 200;
      config.height = 100;
      if (auto window = app.create_window(config); !window) return std::unexpected(window.error());
    }
    return {};
  };
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  running = app->get();
  const int code = run_until_reported(**app);
  std::lock_guard lock(mutex);
  ASSERT_EQ(code, 0) << "a send was never told";
  EXPECT_TRUE(outcomes["bridged"]) << outcomes["bridged"].error();
  ASSERT_FALSE(outcomes["plain"]);
  EXPECT_EQ(outcomes["plain"].error(), "the page has no event bridge");
  ASSERT_FALSE(outcomes["nowhere"]);
  EXPECT_EQ(outcomes["nowhere"].error(), "no window labelled nowhere");
}

TEST(GtkShell, ExitRequestEndsTheLoopWithItsCode) {
  if (!have_display()) GTEST_SKIP() << "no display";
  shell::ShellOptions options;
  options.app_pages = serve;
  options.setup = [](shell::App& app) -> std::expected<void, std::string> {
    app.runtime().after(std::chrono::milliseconds(50), [&app] { app.exit(7); });
    return {};
  };
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ((*app)->run(), 7);
}

// A quit is bounded whatever the main thread is still waiting on: past the budget the overrun
// ends the process with the quit's code. Here the main thread waits 30 s once asked to end.
[[noreturn]] void quit_while_the_main_thread_waits() {
  shell::ShellOptions options;
  options.app_pages = serve;
  options.stop_budget = std::chrono::milliseconds(200);
  options.stop_overrun = [](int code) { std::_Exit(code); };
  options.setup = [](shell::App& app) -> std::expected<void, std::string> {
    app.exit(5);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::_Exit(3);
  };
  auto app = shell::GtkApp::create(std::move(options));
  if (!app) std::_Exit(2);
  std::_Exit((*app)->run() == 5 ? 4 : 2);
}

TEST(GtkShellDeathTest, AQuitEndsWithinItsStopBudgetWhileTheMainThreadWaits) {
  if (!have_display()) GTEST_SKIP() << "no display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_while_the_main_thread_waits(), ::testing::ExitedWithCode(5), "");
}

// Once the loop has ended nobody turns it: work posted from a worker must not run there (WebKit
// and GTK abort off the main thread), and a worker waiting for an answer gets one.
TEST(GtkShell, WorkPostedAfterTheLoopEndedNeverRunsOnThePostingThread) {
  if (!have_display()) GTEST_SKIP() << "no display";
  shell::ShellOptions options;
  options.app_pages = serve;
  options.setup = [](shell::App& app) -> std::expected<void, std::string> {
    app.exit(0);
    return {};
  };
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ((*app)->run(), 0);

  std::atomic<bool> ran_on_worker{false};
  std::string script_answer;
  std::string window_answer;
  std::thread worker([&] {
    (*app)->run_on_main([&] {
      if (!(*app)->on_main_thread()) ran_on_worker = true;
    });
    (*app)->evaluate_script("main", "return 1;", [&](std::expected<std::string, std::string> r) {
      script_answer = r ? *r : r.error();
    });
    shell::WindowConfig config;
    config.label = "late";
    config.url = "/index.html";
    auto made = (*app)->create_window(config);
    window_answer = made ? "made" : made.error();
  });
  worker.join();
  EXPECT_FALSE(ran_on_worker);
  EXPECT_EQ(script_answer, "The app is closing.");
  EXPECT_EQ(window_answer, "The app is closing.");
  EXPECT_EQ((*app)->get_window("late"), nullptr);
  app->reset();
  EXPECT_FALSE(ran_on_worker);
}

TEST(GtkShell, FailedSetupEndsWithNonZeroCode) {
  if (!have_display()) GTEST_SKIP() << "no display";
  shell::ShellOptions options;
  options.setup = [](shell::App&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no tray"));
  };
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  testing::internal::CaptureStderr();
  EXPECT_NE((*app)->run(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to setup app: no tray"),
            std::string::npos);
}

TEST(GtkShell, ClosingAWindowOnlyHidesIt) {
  if (!have_display()) GTEST_SKIP() << "no display";
  shell::ShellOptions options;
  options.app_pages = serve;
  std::vector<std::string> events;
  options.window_events = [&](shell::App&, const shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::CloseRequested) events.push_back(event.label);
  };
  bool visible_after_close = true;
  bool still_there = false;
  options.setup = [&](shell::App& app) -> std::expected<void, std::string> {
    shell::WindowConfig config;
    config.label = "card";
    config.url = "index.html";
    auto window = app.create_window(config);
    if (!window) return std::unexpected(window.error());
    gtk_window_close(GTK_WINDOW(gtk_window_list_toplevels()->data));
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* app = static_cast<shell::App*>(data);
          app->exit(0);
          return G_SOURCE_REMOVE;
        },
        &app);
    return {};
  };
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ((*app)->run(), 0);
  auto window = (*app)->get_window("card");
  still_there = window != nullptr;
  if (window) visible_after_close = window->is_visible();
  EXPECT_TRUE(still_there);
  EXPECT_FALSE(visible_after_close);
  EXPECT_EQ(events, std::vector<std::string>{"card"});
}

// A window whose page loads on first show costs nothing before it: the page is not fetched until
// the window is shown, yet every event sent to it meanwhile arrives, in order, once it has loaded.
TEST(GtkShell, APageLoadedOnFirstShowGetsTheEventsSentBeforeItInOrder) {
  if (!have_display()) GTEST_SKIP() << "no display";
  shell::ShellOptions options;
  options.app_pages = serve;
  Json report;
  bool fetched_before_show = true;
  std::optional<bool> visible_before_load, on_screen_before_load;
  options.permission = [](std::string_view, std::string_view, bool) { return shell::Result{}; };
  options.commands = [&](shell::App& app, shell::Invoke& call) {
    if (call.command != "report") return false;
    report = call.payload;
    call.responder.resolve(nullptr);
    app.exit(0);
    return true;
  };
  options.setup = [&](shell::App& app) -> std::expected<void, std::string> {
    {
      std::lock_guard lock(served_mutex);
      served_paths.clear();
    }
    shell::WindowConfig config;
    config.label = "later";
    config.url = "late.html";
    config.visible = false;
    config.load_on_show = true;
    auto window = app.create_window(config);
    if (!window) return std::unexpected(window.error());
    for (int n = 1; n <= 3; ++n) app.emit_to("later", "step", n);
    app.emit_to("later", "done", nullptr);
    // Asked to show on the main loop's turn, its page cannot have loaded yet.
    auto other = app.create_window(
        {.label = "unloaded", .url = "flush.html", .visible = false, .load_on_show = true});
    if (!other) return std::unexpected(other.error());
    (void)(*other)->show();
    visible_before_load = (*other)->is_visible();
    on_screen_before_load = (*other)->is_on_screen();
    app.runtime().after(std::chrono::milliseconds(300), [&app, &fetched_before_show] {
      {
        std::lock_guard lock(served_mutex);
        fetched_before_show = std::ranges::find(served_paths, "/late.html") != served_paths.end();
      }
      (void)app.get_window("later")->show();
    });
    return {};
  };
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ(run_until_reported(**app), 0) << "the page never reported";
  EXPECT_FALSE(fetched_before_show);
  EXPECT_EQ(visible_before_load, true) << "asked to show, it shows once loaded";
  EXPECT_EQ(on_screen_before_load, false) << "a window whose page has not loaded is not on screen";
  EXPECT_EQ(report["seen"], (Json{1, 2, 3}));
  EXPECT_TRUE((*app)->get_window("later")->is_visible());
  EXPECT_TRUE((*app)->get_window("later")->is_on_screen());
}

GtkWidget* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next)
    found = find_web_view(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// The menu's top left lands on the point the page gives (a button's bottom edge, say), wherever
// the pointer is.
TEST(GtkShell, AMenuPopsUpWhereThePageSays) {
  if (!have_display()) GTEST_SKIP() << "no display";
  shell::ShellOptions options;
  options.app_pages = serve;
  options.permission = [](std::string_view, std::string_view, bool) { return shell::Result{}; };
  Json report;
  options.commands = [&](shell::App& app, shell::Invoke& call) {
    if (call.command != "report") return false;
    report = call.payload;
    call.responder.resolve(nullptr);
    app.exit(0);
    return true;
  };
  struct Seen {
    std::optional<std::pair<int, int>> offset;  // the menu's place from the view's top left
  } seen;
  options.setup = [&](shell::App& app) -> std::expected<void, std::string> {
    auto window = app.create_window(
        {.label = "pill", .url = "menu.html", .width = 300, .height = 200, .x = 200, .y = 150});
    if (!window) return std::unexpected(window.error());
    (void)(*window)->show();
    // Waits for the menu on screen, notes where it is and closes it.
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto& seen = *static_cast<Seen*>(data);
          GList* toplevels = gtk_window_list_toplevels();
          GtkWidget* menu = nullptr;
          GtkWidget* app_window = nullptr;
          for (GList* item = toplevels; item; item = item->next) {
            GtkWidget* widget = GTK_WIDGET(item->data);
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
            if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child))
              menu = child;
            else if (gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL)
              app_window = widget;
          }
          g_list_free(toplevels);
          if (!menu || !app_window) return G_SOURCE_CONTINUE;
          int menu_x = 0, menu_y = 0, window_x = 0, window_y = 0, view_x = 0, view_y = 0;
          gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &menu_x,
                                &menu_y);
          gdk_window_get_origin(gtk_widget_get_window(app_window), &window_x, &window_y);
          GtkWidget* view = find_web_view(app_window);
          if (!view || !gtk_widget_translate_coordinates(view, app_window, 0, 0, &view_x, &view_y))
            return G_SOURCE_CONTINUE;
          seen.offset.emplace(menu_x - window_x - view_x, menu_y - window_y - view_y);
          gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
          return G_SOURCE_REMOVE;
        },
        &seen);
    return {};
  };
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ(run_until_reported(**app), 0) << "the page never reported";
  ASSERT_TRUE(seen.offset);
  EXPECT_EQ(*seen.offset, (std::pair<int, int>{37, 52}));
  EXPECT_EQ(report["chosen"], (Json{{"ok", true}, {"value", nullptr}})) << "closed: nothing chosen";
}

// A floating window is made at one size and then fitted to what its page shows, smaller or larger.
TEST(GtkShell, AWindowTheUserCannotResizeTakesTheSizeItIsGiven) {
  if (!have_display()) GTEST_SKIP() << "no display";
  shell::ShellOptions options;
  options.app_pages = serve;
  std::vector<shell::Size> sizes;
  options.setup = [&](shell::App& app) -> std::expected<void, std::string> {
    auto window = app.create_window(
        {.label = "card", .url = "index.html", .width = 700, .height = 600, .resizable = false});
    if (!window) return std::unexpected(window.error());
    (void)(*window)->show();
    const std::vector<shell::Size> asked = {{555, 420}, {900, 640}, {320, 200}};
    // The window manager takes its time under load: each size is awaited (within 5 s), and the
    // size the window really has on the screen is what is recorded, not only the one asked for.
    auto step = std::make_shared<std::function<void(std::size_t, int)>>();
    *step = [&app, &sizes, window = *window, asked, step](std::size_t i, int polls) {
      if (i == asked.size()) {
        app.exit(0);
        return;
      }
      if (polls == 0) (void)window->set_size(asked[i]);
      const auto size = window->size();
      const bool taken = size && size->width == asked[i].width && size->height == asked[i].height;
      if (taken || polls == 250) {
        if (size) sizes.push_back(*size);
        app.runtime().after(std::chrono::milliseconds(20), [step, i] { (*step)(i + 1, 0); });
        return;
      }
      app.runtime().after(std::chrono::milliseconds(20),
                          [step, i, polls] { (*step)(i, polls + 1); });
    };
    app.runtime().after(std::chrono::milliseconds(200), [step] { (*step)(0, 0); });
    return {};
  };
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ((*app)->run(), 0);
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[0].width, 555);
  EXPECT_EQ(sizes[0].height, 420);
  EXPECT_EQ(sizes[1].width, 900);
  EXPECT_EQ(sizes[1].height, 640);
  EXPECT_EQ(sizes[2].width, 320);
  EXPECT_EQ(sizes[2].height, 200);
}

// While the app ends, its runtime goes away: a page's call that still came in then reached the
// commands and crashed on the missing runtime. Calls are refused from the start of the end.
// Posts to the app's isolated channel as fast as it can, from the first moment to the last.
constexpr const char* kBusyIsolatedPage = R"(<!doctype html><script>
const post = (t) => window.webkit.messageHandlers.post.postMessage({t});
setInterval(() => post('tick'), 2);
post('ready');
</script>)";

struct EndingCase {
  const char* name;
  const char* url;
  shell::WebContextKind context;
};

class GtkShellEnding : public ::testing::TestWithParam<EndingCase> {};

// Neither an app page's call nor an isolated page's message reaches the commands once the app
// ends: the runtime they would run on is going.
TEST_P(GtkShellEnding, NoPageMessageReachesTheCommandsWhileTheAppEnds) {
  if (!have_display()) GTEST_SKIP() << "no display";
  shell::ShellOptions options;
  options.app_pages = serve;
  options.isolated_schemes.emplace_back("twbusy", [](const shell::SchemeRequest&) {
    return shell::SchemeResponse{200, "text/html", {}, kBusyIsolatedPage};
  });
  options.isolated_command = "iso";
  options.permission = [](std::string_view, std::string_view, bool) { return shell::Result{}; };
  std::atomic<bool> ending{false};
  std::atomic<int> ticks{0}, late{0};
  options.commands = [&](shell::App& app, shell::Invoke& call) {
    if (ending) ++late;
    const std::string kind =
        call.command == "iso" ? call.payload.value("msg", Json::object()).value("t", std::string())
                              : call.command;
    if (kind == "ready") app.exit(0);
    if (kind == "tick") ++ticks;
    call.responder.resolve(nullptr);
    return true;
  };
  options.setup = [&](shell::App& app) -> std::expected<void, std::string> {
    // Runs as the app ends, before the runtime goes: a page that goes on calling has the time
    // to be heard.
    app.on_shutdown([&] {
      ending = true;
      const int before = ticks;
      for (int i = 0; i < 100 && late == 0 && ticks == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    auto window =
        app.create_window({.label = "main", .url = GetParam().url, .context = GetParam().context});
    if (!window) return std::unexpected(window.error());
    return {};
  };
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(run_until_reported(**app), 0);
  app->reset();
  EXPECT_TRUE(ending);
  EXPECT_EQ(late, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, GtkShellEnding,
    ::testing::Values(EndingCase{"app_page_call", "busy.html", shell::WebContextKind::App},
                      EndingCase{"isolated_page_message", "twbusy://localhost/busy.html",
                                 shell::WebContextKind::Isolated}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuitCase {
  const char* name;
  int signal;
  const char* page;  // the kind of flush the page has
  bool saved;        // the page's save reached the app before the end
};

class GtkShellQuit : public ::testing::TestWithParam<QuitCase> {};

// Logout, shutdown or Ctrl+C: the app asks its pages to save what is pending, waits (for a bounded
// time) and ends with 0, instead of dying with the signal.
TEST_P(GtkShellQuit, PagesFlushTheirSavesBeforeTheAppEnds) {
  if (!have_display()) GTEST_SKIP() << "no display";
  const auto& param = GetParam();
  shell::ShellOptions options;
  options.app_pages = serve;
  options.quit_flush_limit = std::chrono::milliseconds(500);
  options.permission = [](std::string_view, std::string_view, bool) { return shell::Result{}; };
  bool saved = false;
  options.commands = [&](shell::App&, shell::Invoke& call) {
    if (call.command == "ready") {
      call.responder.resolve(nullptr);
      std::raise(param.signal);
    } else if (call.command == "saved") {
      saved = true;
      call.responder.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  };
  options.setup = [&](shell::App& app) -> std::expected<void, std::string> {
    auto window =
        app.create_window({.label = "main", .url = std::string("flush.html?kind=") + param.page});
    if (!window) return std::unexpected(window.error());
    return {};
  };
  auto app = shell::GtkApp::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(run_until_reported(**app), 0);
  EXPECT_EQ(saved, param.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GtkShellQuit,
    ::testing::Values(QuitCase{"term_slow_save", SIGTERM, "slow_save", true},
                      QuitCase{"interrupt_slow_save", SIGINT, "slow_save", true},
                      QuitCase{"hang_up_slow_save", SIGHUP, "slow_save", true},
                      QuitCase{"term_flush_never_ends", SIGTERM, "never_ends", false},
                      QuitCase{"term_no_flush", SIGTERM, "none", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
