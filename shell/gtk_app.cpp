#include "shell/gtk_app.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/glib_ptr.h"
#include "shell/gtk_internal.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "src/util/blocking_check.h"
#include "src/util/json_strict.h"

namespace shell {
namespace {

// An answer this large (every note of a heavy user) leaves freed memory worth giving back.
constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;

std::string random_key() {
  GCharPtr a(g_uuid_string_random());
  GCharPtr b(g_uuid_string_random());
  std::string key = std::string(a.get()) + b.get();
  std::erase(key, '-');
  return key;
}

}  // namespace

void GtkApp::Impl::handle_isolated_message(GtkWindowHandle& window, JSCValue* message) {
  // As for page calls: the runtime the commands run on goes away while the app ends.
  if (closing) return;
  GCharPtr raw(jsc_value_to_json(message, 0));
  Json msg = raw ? tw::parse_json_or_discarded(raw.get()) : Json();
  if (msg.is_discarded()) msg = nullptr;
  const std::string& command = options.isolated_command;
  if (!options.permission || !options.permission(window.label(), command)) {
    log()->warn("shell: a message from {} was refused", window.label());
    return;
  }
  // Nobody waits for an answer: the page learns what it needs through the app's own calls.
  Invoke call{window.label(), command, Json{{"msg", std::move(msg)}}, std::nullopt,
              Responder([label = window.label()](std::expected<Json, std::string> result) {
                if (!result) log()->debug("shell: a message from {}: {}", label, result.error());
              })};
  if (options.commands) options.commands(*self, call);
}

void GtkApp::Impl::handle_call(GtkWindowHandle& window, JSCValue* message,
                               WebKitScriptMessageReply* reply) {
  // The reply must be answered on the main thread, in the context the call came from.
  JSCContext* js = jsc_value_get_context(message);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  Responder responder([this, js, reply](std::expected<Payload, std::string> result) {
    // Sent as text the page parses: parsed here, a large answer (every note, say) became an
    // object graph in this process's JavaScript heap that stayed until its next collection.
    self->run_on_main([js, reply, text = answer_text(result)] {
      JSCValue* value = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
      if (text.size() >= kLargeReplyBytes) release_free_memory_when_idle();
    });
  });

  // The runtime the commands run on goes away while the app ends.
  if (closing) {
    responder.reject(std::string(kClosing));
    return;
  }
  const char* current = webkit_web_view_get_uri(window.view());
  if (!current || !std::string_view(current).starts_with(kAppOrigin)) {
    log()->warn("shell: a call from a page outside the app was refused ({})", window.label());
    responder.reject("This page may not call the app.");
    return;
  }
  GCharPtr raw(jsc_value_to_json(message, 0));
  Json request = raw ? tw::parse_json_or_discarded(raw.get()) : Json();
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    responder.reject("invalid invoke message");
    return;
  }
  const std::string command = request["cmd"].get<std::string>();
  const auto key = request.find("key");
  if (key == request.end() || !key->is_string() || key->get<std::string>() != invoke_key) {
    // Never log the key itself.
    log()->warn("shell: a call to {} from {} carried the wrong invoke key", command,
                window.label());
    responder.reject("invalid invoke key");
    return;
  }
  if (!options.permission || !options.permission(window.label(), command)) {
    responder.reject(fmt::format("Command {} not allowed by ACL", command));
    return;
  }
  Invoke call{window.label(), command, Json::object(), std::nullopt, std::move(responder)};
  if (auto args = request.find("args"); args != request.end() && !args->is_null())
    call.payload = std::move(*args);
  if (command.starts_with("plugin:")) {
    handle_plugin(window, call);
    return;
  }
  if (!options.commands || !options.commands(*self, call)) {
    if (!call.responder.answered())
      call.responder.reject(fmt::format("Command {} not found", command));
  }
}

namespace {

struct MenuChoice {
  Responder responder;
};

void popup_menu(GtkWidget* anchor, const Json& items, Responder responder) {
  GtkWidget* menu = gtk_menu_new();
  auto choice = std::make_shared<MenuChoice>(MenuChoice{std::move(responder)});
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const std::string text = item.value("text", "");
    GtkWidget* entry;
    if (text.empty() || text == "-") {
      entry = gtk_separator_menu_item_new();
    } else if (item.contains("checked") && item["checked"].is_boolean()) {
      entry = gtk_check_menu_item_new_with_label(text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item["checked"].get<bool>());
    } else {
      entry = gtk_menu_item_new_with_label(text.c_str());
    }
    gtk_widget_set_sensitive(entry, item.value("enabled", true));
    auto* id = new Json(item.contains("id") ? item["id"] : Json());
    auto* holder = new std::shared_ptr<MenuChoice>(choice);
    g_object_set_data_full(G_OBJECT(entry), "tw-id", id,
                           [](gpointer p) { delete static_cast<Json*>(p); });
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
          auto& chosen = *static_cast<std::shared_ptr<MenuChoice>*>(data);
          chosen->responder.resolve(
              *static_cast<Json*>(g_object_get_data(G_OBJECT(item), "tw-id")));
        }),
        holder, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<MenuChoice>*>(p); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  auto* holder = new std::shared_ptr<MenuChoice>(choice);
  g_signal_connect_data(
      menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
        // An item's activate comes after deactivate: answer "nothing chosen" on the next turn.
        auto* later =
            new std::shared_ptr<MenuChoice>(*static_cast<std::shared_ptr<MenuChoice>*>(data));
        g_idle_add(
            +[](gpointer p) -> gboolean {
              std::unique_ptr<std::shared_ptr<MenuChoice>> chosen(
                  static_cast<std::shared_ptr<MenuChoice>*>(p));
              (*chosen)->responder.resolve(nullptr);
              return G_SOURCE_REMOVE;
            },
            later);
        g_idle_add(
            +[](gpointer w) -> gboolean {
              gtk_widget_destroy(GTK_WIDGET(w));
              return G_SOURCE_REMOVE;
            },
            shell);
      }),
      holder, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<MenuChoice>*>(p); },
      GConnectFlags(0));
  gtk_menu_attach_to_widget(GTK_MENU(menu), anchor, nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

}  // namespace

void GtkApp::Impl::handle_plugin(GtkWindowHandle& window, Invoke& call) {
  const std::string& command = call.command;
  const Json& args = call.payload;
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  auto answer = [&](Result result) {
    if (result)
      call.responder.resolve(nullptr);
    else
      call.responder.reject(result.error());
  };
  if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
    auto event = text_arg("event");
    if (!event) return call.responder.reject("invalid args `event` for command `emit`");
    Payload payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
    if (command == "plugin:event|emit") {
      self->emit(*event, payload);
    } else {
      auto target = text_arg("target");
      if (!target) return call.responder.reject("invalid args `target` for command `emit_to`");
      self->emit_to(*target, *event, payload);
    }
    return call.responder.resolve(nullptr);
  }
  if (command == "plugin:window|start_dragging") return answer(window.start_dragging());
  if (command == "plugin:window|hide") return answer(window.hide());
  if (command == "plugin:window|show") return answer(window.show());
  if (command == "plugin:window|set_focus") return answer(window.set_focus());
  if (command == "plugin:window|close") {
    gtk_window_close(GTK_WINDOW(window.widget()));
    return call.responder.resolve(nullptr);
  }
  if (command == "plugin:menu|popup") {
    Json items = args.is_object() && args.contains("items") ? args["items"] : Json::array();
    if (!items.is_array()) return call.responder.reject("invalid args `items` for command `popup`");
    popup_menu(window.widget(), items, std::move(call.responder));
    return;
  }
  call.responder.reject(fmt::format("Command {} not found", command));
}

void GtkApp::Impl::send_event(GtkWindowHandle& window, std::string_view event,
                              const std::string& payload, Sent sent) {
  if (window.hold_until_loaded(event, payload, sent)) return;
  if (window.page_gone()) {
    if (sent) sent(std::unexpected(std::string("the page's process has ended")));
    return;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "e", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&builder, "{sv}", "p", g_variant_new_string(payload.c_str()));
  // The script's own answer says whether the page has the app's bridge to hand the event to.
  webkit_web_view_call_async_javascript_function(
      window.view(),
      "if (typeof window.__tidewickEvent !== 'function') return false;"
      " window.__tidewickEvent(e, JSON.parse(p)); return true;",
      -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        Result outcome;
        if (!value)
          outcome =
              std::unexpected(std::string(error ? error->message : "the page did not run it"));
        else if (!jsc_value_is_boolean(value) || !jsc_value_to_boolean(value))
          outcome = std::unexpected(std::string("the page has no event bridge"));
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        if (sent && *sent) (*sent)(std::move(outcome));
      },
      sent ? new Sent(std::move(sent)) : nullptr);
}

GtkApp::GtkApp(ShellOptions options) : App(options.runtime), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->options = std::move(options);
  impl_->main_thread = std::this_thread::get_id();
  impl_->invoke_key = random_key();
}

GtkApp::~GtkApp() {
  impl_->closing = true;
  *impl_->loop_ended = true;
  if (impl_->quit_flush) impl_->quit_flush->app = nullptr;
  // A task may be waiting for the main thread while the runtime joins it: keep the loop turning.
  std::atomic<bool> stopped{false};
  std::thread stopper([this, &stopped] {
    stop_runtime();
    stopped = true;
  });
  while (!stopped) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stopper.join();
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows;
  {
    std::lock_guard lock(impl_->windows_mutex);
    windows.swap(impl_->windows);
  }
  for (auto& [label, window] : windows) gtk_widget_destroy(window->widget());
  {
    std::lock_guard lock(impl_->windows_mutex);
    impl_->trays.clear();
  }
  impl_->related_view.reset();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  if (!impl_->filter_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->filter_dir, ignored);
  }
}

std::expected<std::unique_ptr<GtkApp>, std::string> GtkApp::create(ShellOptions options) {
  // WebKit's DMA-BUF renderer probes the graphics devices when the first web context is made:
  // 60 to 160 ms of every start. The app's pages draw without acceleration, and the stage's WebGL
  // shows as well through WebKit's other path on X11. Set before any thread of ours reads the
  // environment; a value the user set wins.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(
        std::string("cannot open the display (is DISPLAY set to an X11 server?)"));
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(options)));
  Impl& impl = *app->impl_;

  impl.make_app_context();

  if (impl.options.icon_rgba && impl.options.icon_width > 0 && impl.options.icon_height > 0) {
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
        impl.options.icon_rgba->data(), GDK_COLORSPACE_RGB, TRUE, 8, impl.options.icon_width,
        impl.options.icon_height, impl.options.icon_width * 4, nullptr, nullptr));
    gtk_window_set_default_icon(icon.get());
  }
  return app;
}

namespace {

gboolean on_quit_signal(gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  log()->info("asked to end: pending saves first");
  app->flush_pages_then_exit(0);
  return G_SOURCE_CONTINUE;
}

// Runs in every page; settles once its pending saves have.
constexpr const char* kFlushPendingScript =
    "if (typeof window.__tidewickFlushPending === 'function') "
    "await window.__tidewickFlushPending(); return true;";

}  // namespace

namespace {

// One request for the pages' pending saves (main thread).
struct PageFlush {
  std::function<void()> done;
  std::size_t waiting = 0;
  guint timer = 0;
  void finish() {
    if (timer != 0) g_source_remove(std::exchange(timer, 0));
    if (auto ending = std::exchange(done, nullptr)) ending();
  }
};

}  // namespace

void GtkApp::flush_pages(std::function<void()> done) {
  run_on_main([this, done = std::move(done)]() mutable {
    auto flush = std::make_shared<PageFlush>();
    flush->done = std::move(done);
    std::vector<std::string> labels;
    {
      std::lock_guard lock(impl_->windows_mutex);
      for (const auto& [label, window] : impl_->windows)
        if (window->config().context == WebContextKind::App) labels.push_back(label);
    }
    flush->waiting = labels.size();
    if (labels.empty()) return flush->finish();
    auto* timed_out = new std::shared_ptr<PageFlush>(flush);
    flush->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(impl_->options.quit_flush_limit.count()),
        [](gpointer data) -> gboolean {
          auto& flush = **static_cast<std::shared_ptr<PageFlush>*>(data);
          flush.timer = 0;
          if (flush.done) log()->warn("the pages did not finish their saves in time");
          flush.finish();
          return G_SOURCE_REMOVE;
        },
        timed_out, [](gpointer data) { delete static_cast<std::shared_ptr<PageFlush>*>(data); });
    for (const auto& label : labels) {
      evaluate_script(label, kFlushPendingScript,
                      [flush](const std::expected<std::string, std::string>&) {
                        if (flush->waiting > 0 && --flush->waiting == 0) flush->finish();
                      });
    }
  });
}

void GtkApp::flush_pages_then_exit(int code) {
  run_on_main([this, code] {
    // A second request while the pages flush ends the app at once.
    if (impl_->quit_flush) {
      if (auto* app = std::exchange(impl_->quit_flush->app, nullptr)) app->exit(code);
      return;
    }
    auto flush = std::make_shared<Impl::QuitFlush>();
    impl_->quit_flush = flush;
    flush->app = this;
    flush->code = code;
    flush_pages([flush] {
      if (auto* app = std::exchange(flush->app, nullptr)) app->exit(flush->code);
    });
  });
}

int GtkApp::run() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    impl_->quit_signals.push_back(g_unix_signal_add(signal, on_quit_signal, this));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkApp*>(data);
        if (self->impl_->options.setup) {
          if (auto done = self->impl_->options.setup(*self); !done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
            std::fflush(stderr);
            self->exit(1);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  impl_->loop_running = true;
  const auto role = tw::thread_role();
  tw::set_thread_role(tw::ThreadRole::Main);
  if (!impl_->exit_requested) gtk_main();
  tw::set_thread_role(role);
  *impl_->loop_ended = true;
  impl_->loop_running = false;
  for (guint source : std::exchange(impl_->quit_signals, {})) g_source_remove(source);
  return impl_->exit_code;
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second;
}

std::vector<std::string> GtkApp::window_labels() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, window] : impl_->windows) labels.push_back(label);
  return labels;
}

std::expected<std::shared_ptr<Window>, std::string> GtkApp::create_window(
    const WindowConfig& config) {
  return impl_->on_main_sync([&]() -> std::expected<std::shared_ptr<Window>, std::string> {
    {
      std::lock_guard lock(impl_->windows_mutex);
      if (impl_->windows.contains(config.label))
        return std::unexpected(
            fmt::format("a window with label `{}` already exists", config.label));
    }
    auto window = std::make_shared<GtkWindowHandle>(*impl_, config);
    window->build();
    std::lock_guard lock(impl_->windows_mutex);
    impl_->windows.emplace(config.label, window);
    return window;
  });
}

Result GtkApp::destroy_window(std::string_view label) {
  return impl_->on_main_sync([&]() -> Result {
    std::shared_ptr<GtkWindowHandle> window;
    {
      std::lock_guard lock(impl_->windows_mutex);
      auto it = impl_->windows.find(label);
      if (it == impl_->windows.end()) return std::unexpected(std::string("no such window"));
      window = it->second;
      impl_->windows.erase(it);
    }
    window->tear_down();
    return {};
  });
}

std::expected<std::shared_ptr<Tray>, std::string> GtkApp::create_tray(TrayConfig config) {
  return impl_->on_main_sync([&]() -> std::expected<std::shared_ptr<Tray>, std::string> {
    {
      std::lock_guard lock(impl_->windows_mutex);
      if (impl_->trays.contains(config.id))
        return std::unexpected(fmt::format("a tray icon with id `{}` already exists", config.id));
    }
    const std::string id = config.id;
    auto tray = create_status_notifier_tray(std::move(config));
    if (!tray) return tray;
    std::lock_guard lock(impl_->windows_mutex);
    impl_->trays.emplace(id, *tray);
    return tray;
  });
}

std::shared_ptr<Tray> GtkApp::find_tray(std::string_view id) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->trays.find(id);
  return it == impl_->trays.end() ? nullptr : it->second;
}

void* GtkApp::native_window(std::string_view label) const {
  auto window = std::static_pointer_cast<GtkWindowHandle>(get_window(label));
  return window ? window->widget() : nullptr;
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const Payload& payload,
                     Sent sent) {
  run_on_main([this, label = std::string(label), event = std::string(event),
               text = page_json_text(payload), sent = std::move(sent)]() mutable {
    std::shared_ptr<GtkWindowHandle> window;
    {
      std::lock_guard lock(impl_->windows_mutex);
      auto it = impl_->windows.find(label);
      if (it != impl_->windows.end()) window = it->second;
    }
    if (window)
      impl_->send_event(*window, event, text, std::move(sent));
    else if (sent)
      sent(std::unexpected(fmt::format("no window labelled {}", label)));
  });
}

void GtkApp::emit(std::string_view event, const Payload& payload) {
  run_on_main([this, event = std::string(event), text = page_json_text(payload)] {
    std::vector<std::shared_ptr<GtkWindowHandle>> windows;
    {
      std::lock_guard lock(impl_->windows_mutex);
      for (auto& [label, window] : impl_->windows)
        if (window->config().context == WebContextKind::App) windows.push_back(window);
    }
    for (auto& window : windows) impl_->send_event(*window, event, text);
  });
}

void GtkApp::Impl::post(std::function<void()> work, std::function<void()> dropped) {
  if (std::this_thread::get_id() == main_thread) return work();
  if (*loop_ended) {
    if (dropped) dropped();
    return;
  }
  // Not g_main_context_invoke: with nobody owning the context (the loop has ended, or is between
  // the turns the app's end makes) it runs the work at once on the calling thread.
  struct Posted {
    std::shared_ptr<std::atomic<bool>> loop_ended;
    std::function<void()> work;
    std::function<void()> dropped;
  };
  auto* posted = new Posted{loop_ended, std::move(work), std::move(dropped)};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto& posted = *static_cast<Posted*>(data);
        if (!*posted.loop_ended) {
          posted.dropped = nullptr;
          std::exchange(posted.work, nullptr)();
        }
        return G_SOURCE_REMOVE;
      },
      posted,
      [](gpointer data) {
        std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
        if (posted->dropped) posted->dropped();
      });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GtkApp::run_on_main(std::function<void()> work) {
  impl_->post(std::move(work));
}

bool GtkApp::on_main_thread() const {
  return std::this_thread::get_id() == impl_->main_thread;
}

void GtkApp::exit(int code) {
  impl_->exit_code = code;
  impl_->exit_requested = true;
  run_on_main([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkApp::evaluate_script(std::string_view label, std::string script,
                             std::function<void(std::expected<std::string, std::string>)> done) {
  auto [shared, dropped] = answer_if_dropped(std::move(done));
  impl_->post(
      [this, label = std::string(label), script = std::move(script), shared]() mutable {
        auto done = std::move(*shared);
        auto window = std::static_pointer_cast<GtkWindowHandle>(get_window(label));
        if (!window) return done(std::unexpected(std::string("no such window")));
        auto* callback =
            new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            window->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
              std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> done(
                  static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data));
              GError* error = nullptr;
              JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(view), result, &error);
              if (!value) {
                std::string message = error ? error->message : "evaluation failed";
                if (error) g_error_free(error);
                return (*done)(std::unexpected(message));
              }
              GCharPtr json(jsc_value_to_json(value, 0));
              g_object_unref(value);
              (*done)(std::string(json ? json.get() : "null"));
            },
            callback);
      },
      dropped);
}

std::string web_engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

}  // namespace shell
