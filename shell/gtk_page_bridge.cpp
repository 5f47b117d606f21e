// The page bridge: calls from the app's pages (their origin, invoke key and permission checked
// before any app code runs), the built-in window, event and menu calls, the isolated pages'
// messages, events sent to pages and scripts run in them.
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "shell/gtk_internal.h"
#include "shell/memory.h"
#include "src/util/json_strict.h"

namespace shell {
namespace {

// An answer this large (every note of a heavy user) leaves freed memory worth giving back.
constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;

using PageValueDone = std::function<void(std::expected<JSCValue*, std::string>)>;

// Runs `body` as an async function in `view`'s page, with `arguments` (a floating `a{sv}`, or
// none) as its parameters. `done` has its value while it runs, or the engine's message, or
// `not_run` when it names none.
void call_page_function(WebKitWebView* view, const char* body, GVariant* arguments,
                        const char* not_run, PageValueDone done) {
  struct Call {
    std::string not_run;
    PageValueDone done;
  };
  webkit_web_view_call_async_javascript_function(
      view, body, -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GErrorSlot error;
        GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, error.out()));
        if (!value)
          return call->done(
              std::unexpected(error ? std::string(error.get()->message) : call->not_run));
        call->done(value.get());
      },
      new Call{not_run, std::move(done)});
}

// What a page sent, as JSON: null when the engine gives no text, discarded when it is no JSON.
Json message_json(JSCValue* message) {
  GCharPtr raw(jsc_value_to_json(message, 0));
  return raw ? tw::parse_json_or_discarded(raw.get()) : Json();
}

// The shell's own services by area; a granted key of any other area finds no service.
constexpr std::string_view kShellAreas[] = {"event", "window", "menu"};

// "plugin:" + area + "|" + command, any further "|" ending the command.
std::string unknown_plugin_command(std::string_view key) {
  std::string_view rest = key.substr(std::string_view("plugin:").size());
  const auto bar = rest.find('|');
  const std::string_view area = rest.substr(0, bar);
  std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
  command = command.substr(0, command.find('|'));
  if (std::find(std::begin(kShellAreas), std::end(kShellAreas), area) == std::end(kShellAreas))
    return fmt::format("plugin {} not found", area);
  return fmt::format("Command {} not found", command);
}

}  // namespace

void GtkApp::Impl::handle_call(GtkWindowHandle& window, JSCValue* message,
                               WebKitScriptMessageReply* reply) {
  Json request = message_json(message);
  const auto key = request.is_object() ? request.find("key") : request.end();
  if (!request.is_object() || key == request.end() || !key->is_string() ||
      key->get<std::string>() != invoke_key) {
    // No answer at all (the reply goes back empty): a page without this run's key learns
    // nothing from the channel. The keys themselves are never written out.
    const auto cmd = request.is_object() ? request.find("cmd") : request.end();
    std::fprintf(stderr, "shell: a call to %s from %s carried a key other than this run's\n",
                 cmd != request.end() && cmd->is_string() ? cmd->get<std::string>().c_str() : "?",
                 window.label().c_str());
    return;
  }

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
  if (!request.contains("cmd") || !request["cmd"].is_string()) {
    responder.reject("invalid invoke message");
    return;
  }
  const std::string command = request["cmd"].get<std::string>();
  const char* current = webkit_web_view_get_uri(window.view());
  const bool own_page = current && std::string_view(current).starts_with(kAppOrigin);
  if (const Result allowed = may_call(window.label(), command, own_page); !allowed) {
    responder.reject(allowed.error());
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

Result GtkApp::Impl::may_call(std::string_view label, std::string_view command,
                              bool own_page) const {
  if (!options.permission) return std::unexpected(std::string("no permission check"));
  return options.permission(label, command, own_page);
}

void GtkApp::Impl::handle_isolated_message(GtkWindowHandle& window, JSCValue* message) {
  // As for page calls: the runtime the commands run on goes away while the app ends.
  if (closing) return;
  Json msg = message_json(message);
  if (msg.is_discarded()) msg = nullptr;
  const std::string& command = options.isolated_command;
  if (!may_call(window.label(), command, true)) {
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
    std::optional<std::pair<double, double>> at;
    if (args.is_object() && args.contains("x") && args.contains("y") && args["x"].is_number() &&
        args["y"].is_number())
      at.emplace(args["x"].get<double>(), args["y"].get<double>());
    popup_menu(window.widget(), GTK_WIDGET(window.view()),
               webkit_web_view_get_zoom_level(window.view()), at, items, std::move(call.responder));
    return;
  }
  call.responder.reject(unknown_plugin_command(command));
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
  call_page_function(window.view(),
                     "if (typeof window.__tidewickEvent !== 'function') return false;"
                     " window.__tidewickEvent(e, JSON.parse(p)); return true;",
                     g_variant_builder_end(&builder), "the page did not run it",
                     [sent = std::move(sent)](std::expected<JSCValue*, std::string> value) {
                       if (!sent) return;
                       if (!value) return sent(std::unexpected(value.error()));
                       if (!jsc_value_is_boolean(*value) || !jsc_value_to_boolean(*value))
                         return sent(std::unexpected(std::string("the page has no event bridge")));
                       sent({});
                     });
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const Payload& payload,
                     Sent sent) {
  run_on_main([this, label = std::string(label), event = std::string(event),
               text = page_json_text(payload), sent = std::move(sent)]() mutable {
    if (auto window = impl_->find_window(label))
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

void GtkApp::evaluate_script(std::string_view label, std::string script,
                             std::function<void(std::expected<std::string, std::string>)> done) {
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  impl_->post_to_window(
      std::string(label), std::move(done),
      [script = std::move(script)](GtkWindowHandle& window, Done done) {
        call_page_function(window.view(), script.c_str(), nullptr, "evaluation failed",
                           [done = std::move(done)](std::expected<JSCValue*, std::string> value) {
                             if (!value.has_value()) return done(std::unexpected(value.error()));
                             GCharPtr json(jsc_value_to_json(value.value(), 0));
                             done(std::string(json ? json.get() : "null"));
                           });
      });
}

}  // namespace shell
