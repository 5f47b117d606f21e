// The notch page's messages (`pill_event`), the commands others send the panel, the windows'
// event handlers and the notch's command bodies.
#include <fmt/format.h>

#include <utility>
#include <variant>

#include "shell/log.h"
#include "shell/opener.h"
#include "src/agent/open_intent.h"
#include "src/agent/recognize.h"
#include "src/agent/taskcard.h"
#include "src/ask/ask.h"
#include "src/ask/ask_history.h"
#include "src/core/commands.h"
#include "src/core/main_window.h"
#include "src/core/selftest_flag.h"
#include "src/mark/mark.h"
#include "src/mark/shortcut.h"
#include "src/notch/pill.h"
#include "src/notch/pill_state.h"
#include "src/stores/notes.h"
#include "src/util/text.h"

namespace tw {
namespace {

// Turns loosely typed JSON messages from the notch page into a checked PillEvent, then carries
// each one out on the panel, the settings, a question, a mark or the main window. Commands to the
// page go through send_pill_command, which parks one in the shared pill state until the page has
// called pill_setup; the answer to that call carries the parked command. Window handlers close the
// panel on lost focus and pass drags on. register_pill_commands ties these entry points to the
// command table and the shortcut handler.
constexpr std::size_t kMostRouteChars = 60;
// A longer draft is cut to this length, not refused.
constexpr std::size_t kMostDraftChars = 2000;
constexpr std::chrono::milliseconds kMarkAfterClose{220};
constexpr std::chrono::milliseconds kClosedAfresh{100};

// One flat record serves every message type, and fields a type doesn't use keep their defaults. An
// absent `extra` differs from an empty one: for "main", an empty note still takes the new-note
// path.
struct PillEvent {
  std::string type;
  bool on = false;
  std::string text;                  // route, question, id, page
  std::optional<std::string> extra;  // mode, draft, note
};

std::expected<std::string, std::string> text_key(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a text", key));
  return it->get<std::string>();
}

// A missing key and an explicit null both read as no value, while a wrong type is an error:
// `"mode": null` passes, `"mode": 3` fails.
std::expected<std::optional<std::string>, std::string> optional_text_key(const Json& json,
                                                                         const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a text", key));
  return it->get<std::string>();
}

// Only reads and has no side effects, so it can serve both as the record check and as the first
// step of pill_event. Keys a type doesn't use are ignored.
std::expected<PillEvent, std::string> read_pill_event(const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("a notch message is an object"));
  auto type = text_key(json, "type");
  if (!type) return std::unexpected(type.error());
  PillEvent event{.type = *type};
  auto take_text = [&](const char* key) -> std::expected<void, std::string> {
    auto text = text_key(json, key);
    if (!text) return std::unexpected(text.error());
    event.text = std::move(*text);
    return {};
  };
  auto take_extra = [&](const char* key) -> std::expected<void, std::string> {
    auto extra = optional_text_key(json, key);
    if (!extra) return std::unexpected(extra.error());
    event.extra = std::move(*extra);
    return {};
  };
  // Starts out as success, so types without keys pass the check after the chain.
  std::expected<void, std::string> read;
  const std::string& kind = *type;
  if (kind == "open" || kind == "closed" || kind == "focus" || kind == "close" ||
      kind == "notesFolder" || kind == "quit") {
    // no keys
  } else if (*type == "keepOpen") {
    auto on = json.find("on");
    if (on == json.end()) return std::unexpected(std::string("missing field `on`"));
    if (!on->is_boolean()) return std::unexpected(std::string("`on` is not a boolean"));
    event.on = on->get<bool>();
  } else if (*type == "route") {
    read = take_text("route");
  } else if (*type == "ask") {
    read = take_text("question");
    // Read only after the question succeeded; otherwise a good `mode` would overwrite the
    // question's error.
    if (read) read = take_extra("mode");
  } else if (*type == "mark") {
    read = take_extra("draft");
  } else if (*type == "openSaved") {
    read = take_text("id");
  } else if (*type == "main") {
    read = take_text("page");
    if (read) read = take_extra("note");
  } else {
    return std::unexpected(fmt::format("unknown variant `{}`", *type));
  }
  if (!read) return std::unexpected(read.error());
  return event;
}

// Tries three routes in order: a request to open something, a task, then an ordinary question. The
// first match ends the call.
void ask_from_notch(shell::App& app, std::string_view asked,
                    const std::optional<std::string>& mode) {
  const std::string question(trim_white_space(asked));
  // Returns before the close, so a blank question leaves the panel as it is.
  if (question.empty()) return;
  close_pill(app, FocusBack::No);
  // An unrecognised mode is no error; it falls back to the saved one, just like a missing mode.
  const AskMode chosen = [&] {
    if (mode)
      if (auto named = parse_ask_mode(*mode)) return *named;
    return saved_ask_mode(app);
  }();
  if (auto intent = parse_open_intent(question)) {
    // A failure is only logged: the panel has been closed by now, and the page still gets a
    // success answer.
    if (auto opened = open_intent(app, *intent); !opened)
      shell::logger("ask")->warn("task: {}", opened.error());
    return;
  }
  if (load_settings(app).agent_tasks_on && looks_like_task(question)) {
    start_task_card(app, question, false, std::nullopt, "", "");
    return;
  }
  ask_about_context(app, question, chosen);
}

void mark_from_notch(shell::App& app, const std::optional<std::string>& draft) {
  close_pill(app, FocusBack::Yes);
  const std::string_view trimmed = trim_white_space(draft.value_or(""));
  // Written even without a draft, so text left from an earlier one can't carry over into this
  // mark. It must be in place before the mark is started.
  lock_pending_draft().text = std::string(first_scalars(trimmed, kMostDraftChars));
  start_mark_after(app, kMarkAfterClose);
}

// Bad input is refused before anything is acted on. Success answers null; only "notesFolder" and
// "openSaved" report a failure of the action itself.
CommandResult pill_event(CommandCall& call) {
  auto read = read_pill_event(call.args.value("event"));
  if (!read) return std::unexpected(read.error());
  const PillEvent& event = *read;
  shell::App& app = call.app;
  if (event.type == "open") {
    open_pill(app);
  } else if (event.type == "closed") {
    // The close ran late on a busy machine: its last frame too is drawn from clear.
    if (auto pill = app.get_window("pill")) (void)pill->repaint_afresh(kClosedAfresh);
  } else if (event.type == "focus") {
    focus_pill(app);
  } else if (event.type == "close") {
    close_pill(app, FocusBack::Yes);
  } else if (event.type == "keepOpen") {
    set_pill_keep_open(event.on);
  } else if (event.type == "route") {
    // A self-test run must not change the stored route.
    if (!selftest_mode()) {
      const std::string route(first_scalars(event.text, kMostRouteChars));
      update_settings(app, [&](Settings& settings) { settings.notch_route = route; });
    }
  } else if (event.type == "ask") {
    ask_from_notch(app, event.text, event.extra);
  } else if (event.type == "mark") {
    mark_from_notch(app, event.extra);
  } else if (event.type == "notesFolder") {
    close_pill(app, FocusBack::Yes);
    if (auto opened = shell::open_path(notes_folder_path(app)); !opened)
      return std::unexpected(opened.error());
  } else if (event.type == "quit") {
    app.quit(0);
  } else if (event.type == "openSaved") {
    close_pill(app, FocusBack::No);
    if (auto opened = open_saved_answer(app, event.text); !opened)
      return std::unexpected(opened.error());
  } else if (event.type == "main") {
    close_pill(app, FocusBack::No);
    show_main_window(app);
    // The presence of a note decides, not its content. With one, `page` is still required by the
    // reader but goes unused.
    if (event.extra)
      emit_new_note_to_main(app, *event.extra);
    else
      app.emit_to("main", "show-page", event.text);
  }
  return nullptr;
}

}  // namespace

// "toggle" closes an open panel; on a closed one it opens it and reaches the page as "focus".
// Other kinds always open and focus, then go to the page unchanged.
void pill_command(shell::App& app, std::string_view kind) {
  if (kind == "toggle" && pill_is_open()) {
    close_pill(app, FocusBack::Yes);
    return;
  }
  open_pill(app);
  focus_pill(app);
  send_pill_command(app, {{"kind", kind == "toggle" ? std::string("focus") : std::string(kind)}});
}

// There is a single waiting slot, so a second command sent before the page listens replaces the
// first.
void send_pill_command(shell::App& app, nlohmann::json command) {
  {
    // The inner block releases the state before the emit below.
    auto state = lock_pill_state();
    if (!state->page_listening) {
      state->waiting_command = std::move(command);
      return;
    }
  }
  app.emit_to("pill", "pill-command", command);
}

void on_pill_window_event(shell::App& app, const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  switch (event.kind) {
    case Kind::Unfocused: {
      bool close = false;
      {
        auto state = lock_pill_state();
        // A panel that never took focus has none to lose, so this event doesn't close it;
        // keep_open holds it open as well.
        close = state->open && state->took_focus && !state->keep_open;
      }
      // Called once the state lock is released. Focus has already moved elsewhere, so it isn't
      // pulled back.
      if (close) close_pill(app, FocusBack::No);
      break;
    }
    case Kind::DragEnter:
    case Kind::DragOver:
    case Kind::DragDrop:
    case Kind::DragLeave:
      on_pill_drop(app, event);
      break;
    default:
      break;
  }
}

// Drags over the zone share the panel's drop handler; focus changes are ignored here.
void on_zone_window_event(shell::App& app, const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  switch (event.kind) {
    case Kind::DragEnter:
    case Kind::DragOver:
    case Kind::DragDrop:
    case Kind::DragLeave:
      on_pill_drop(app, event);
      break;
    case Kind::PointerEntered:
      wake_pill_hover();
      break;
    default:
      break;
  }
}

void register_pill_commands() {
  // Checks the shape only: the parsed event is dropped, and pill_event parses its argument again.
  register_record_reader(records::kPillEvent,
                         [](const Json& json) -> std::expected<void, std::string> {
                           if (auto event = read_pill_event(json); !event)
                             return std::unexpected(event.error());
                           return {};
                         });
  register_command("pill_event", pill_event);
  register_command("pill_setup", [](CommandCall& call) -> CommandResult {
    auto setup = pill_setup(call.app);
    // The panel asks once its listeners are in place (other pages read the setup too): a command
    // sent while it loaded would have reached no listener, and comes with the answer instead.
    if (call.window == "pill") {
      auto state = lock_pill_state();
      // Set under the same lock that empties the slot, so a concurrent send either parks its
      // command before this and is picked up here, or sees the flag and emits directly.
      state->page_listening = true;
      // Taking the command out keeps a later setup call from delivering it twice.
      if (auto waiting = std::exchange(state->waiting_command, std::nullopt))
        setup["command"] = nlohmann::ordered_json(*waiting);
    }
    return setup;
  });
  // The notch's kinds of global shortcut reach the panel while the notch is on.
  set_notch_shortcut_handler(
      [](shell::App& app, std::string_view kind) { pill_command(app, kind); });
}

}  // namespace tw
