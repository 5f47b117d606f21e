// What the card page tells the core (`card_event`), and the command that plays a sample.
#include <future>
#include <map>
#include <string>

#include "shell/log.h"
#include "shell/memory.h"
#include "shell/opener.h"
#include "src/ask/ask.h"
#include "src/ask/ask_state.h"
#include "src/ask/explain.h"
#include "src/ask/explanation_notes.h"
#include "src/ask/level_redraw.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/card/sample.h"
#include "src/card/share.h"
#include "src/core/commands.h"
#include "src/core/level.h"
#include "src/export/download.h"
#include "src/export/export.h"
#include "src/export/share.h"
#include "src/util/links.h"
#include "src/util/text.h"

namespace tw {
namespace {

using Json = shell::Json;
using EventResult = std::expected<Json, std::string>;

std::string msg_text(const Json& msg, std::string_view key) {
  auto it = msg.find(std::string(key));
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double msg_number(const Json& msg, std::string_view key, double fallback) {
  auto it = msg.find(std::string(key));
  return it != msg.end() && it->is_number() ? it->get<double>() : fallback;
}

std::optional<std::string> playing_sample(shell::App& app) {
  auto& card = app.state<CardState>();
  std::lock_guard lock(card.mutex);
  return card.sample;
}

void hide_card_window(shell::App& app) {
  if (auto window = app.get_window("card")) (void)window->hide();
}

EventResult on_size(shell::App& app, const Json& msg) {
  const PageSize size{msg_number(msg, "width", 700), msg_number(msg, "height", 600)};
  std::optional<MarkRect> mark;
  {
    auto& card = app.state<CardState>();
    std::lock_guard lock(card.mutex);
    card.page_size = size;
    mark = card.mark_rect;
  }
  if (auto window = app.get_window("card")) place_card(*window, size.width, size.height, mark);
  return nullptr;
}

EventResult on_snapshot(shell::App& app, const Json& msg) {
  set_card_snapshot(app, msg);
  return nullptr;
}

// Try again: a failed level redraw runs again; otherwise the same question is asked anew and
// never replayed.
EventResult retry_card_answer(shell::App& app) {
  std::optional<ExplainLevel> pending;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    pending = ask.pending_redraw;
  }
  if (pending)
    restart_card_at_level(app, *pending);
  else
    start_or_replay_ask(app, Forced::Yes);
  return nullptr;
}

EventResult on_retry(shell::App& app) {
  if (auto sample = playing_sample(app)) {
    // The blocking pool, not a bare thread: a replay never outlives the app it plays on.
    app.runtime().spawn_blocking(
        [&app, name = std::move(*sample)] { (void)play_demo_card(app, name); });
    return nullptr;
  }
  return retry_card_answer(app);
}

// "Draw it" under a finished text answer: the same question asked for a drawing.
EventResult draw_words_answer(shell::App& app) {
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    if (!ask.words) return nullptr;
    ask.words = false;
    ask.kept_levels.clear();
    ask.saved_answer_id.reset();
    ask.pending_redraw.reset();
  }
  shell::logger("ask")->info("ask: the text answer is asked again as a drawing");
  start_or_replay_ask(app, Forced::No);
  return nullptr;
}

// The script asked for a 3D answer: a redraw must stay a drawing; otherwise the question goes
// to the answer panel's 3D ask.
EventResult on_want3d(shell::App& app) {
  bool redrawing = false;
  PanelQuestion question;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    redrawing = ask.pending_redraw.has_value();
    question.question = ask.question.empty() ? std::string("Explain this") : ask.question;
    if (ask.picture) question.picture = ask.picture->png;
    question.signature = ask.signature;
    question.thumbnail = ask.thumbnail;
    question.context =
        ask.context_text.empty() ? screen_context_text(ask.context) : ask.context_text;
  }
  if (redrawing) {
    send_to_card(app, "failed",
                 Json::array({"That level didn't come back as a drawing. Try again."}));
    return nullptr;
  }
  shell::logger("ask")->info("ask: the card hands the question over to 3D");
  reset_card(app);
  hide_card_window(app);
  ask_on_panel(app, std::move(question));
  return nullptr;
}

// Spots are in the marked picture's pixels: a sample, or an answer without a picture (one opened
// from a note), has nothing to point into.
EventResult on_point(shell::App& app, const Json& msg) {
  auto picture = playing_sample(app) ? std::nullopt : picture_rect(app);
  if (!picture) {
    hide_pointer(app);
    return nullptr;
  }
  show_pointer_at(app, picture->rect, picture->width, picture->height, parse_point_spot(msg));
  return nullptr;
}

EventResult on_close(shell::App& app) {
  reset_card(app);
  hide_card_window(app);
  // The answer's pictures and replies were freed with it; the app now sits idle for a while.
  shell::release_free_memory_when_idle();
  return nullptr;
}

EventResult on_save(shell::App& app, const Json& msg) {
  std::string source_app;
  {
    auto& ask = app.state<AskState>();
    std::lock_guard lock(ask.mutex);
    source_app = ask.context.app;
  }
  save_card_to_notes(app, msg_text(msg, "scene"), msg_text(msg, "question"), msg_text(msg, "title"),
                     source_app);
  return nullptr;
}

EventResult on_share_open(shell::App& app) {
  std::optional<std::string> link;
  {
    auto& share = app.state<ShareState>();
    std::lock_guard lock(share.mutex);
    link = share.last_link;
  }
  if (!link) return nullptr;
  // The link came from the server: the browser gets only one of our share links.
  auto opened = parse_share_link(*link);
  if (opened) opened = shell::open_url(*link);
  if (!opened) shell::logger("share")->warn("share: open: {}", opened.error());
  return nullptr;
}

EventResult on_download(shell::App& app, const Json& msg) {
  std::uint64_t index = 0;
  // Pages send unsigned numbers, a message built in C++ signed ones: any whole number from 0.
  if (auto it = msg.find("index"); it != msg.end() && it->is_number_integer() &&
                                   (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
    index = it->get<std::uint64_t>();
  std::optional<DownloadJob> job;
  if (!trim_white_space(msg_text(msg, "scene")).empty())
    job = DownloadJob{msg_text(msg, "scene"), msg_text(msg, "question"), msg_text(msg, "title")};
  download_card(app, msg_text(msg, "format"), index, std::move(job));
  return nullptr;
}

EventResult on_reveal(shell::App& app) {
  std::optional<std::filesystem::path> saved;
  {
    auto& exported = app.state<ExportState>();
    std::lock_guard lock(exported.mutex);
    saved = exported.last_saved;
  }
  if (!saved) return nullptr;
  if (auto shown = shell::reveal_path(*saved); !shown)
    shell::logger("card")->warn("reveal {}: {}", saved->string(), shown.error());
  return nullptr;
}

EventResult on_page_error(const Json& msg) {
  shell::logger("card")->warn("card page: {}", msg_text(msg, "message"));
  return nullptr;
}

using Handler = EventResult (*)(shell::App&, const Json&);

const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"ready",
       [](shell::App& app, const Json&) -> EventResult {
         card_page_ready(app);
         return nullptr;
       }},
      {"size", on_size},
      {"snapshot", on_snapshot},
      {"followup",
       [](shell::App& app, const Json& msg) -> EventResult {
         if (!msg.contains("text") || !msg["text"].is_string()) return nullptr;
         ask_follow_up(app, msg["text"].get<std::string>());
         return nullptr;
       }},
      {"level",
       [](shell::App& app, const Json& msg) -> EventResult {
         auto level = parse_explain_level(msg_text(msg, "level"));
         if (!level) return nullptr;
         show_card_at_level(app, *level);
         return nullptr;
       }},
      {"retry", [](shell::App& app, const Json&) { return on_retry(app); }},
      {"drawIt",
       [](shell::App& app, const Json&) -> EventResult {
         if (playing_sample(app)) return nullptr;
         return draw_words_answer(app);
       }},
      {"point", on_point},
      {"close", [](shell::App& app, const Json&) { return on_close(app); }},
      {"want3d", [](shell::App& app, const Json&) { return on_want3d(app); }},
      {"save", on_save},
      {"openSaved",
       [](shell::App& app, const Json&) -> EventResult {
         open_saved_note(app);
         return nullptr;
       }},
      {"share",
       [](shell::App& app, const Json& msg) -> EventResult {
         share_card(app, msg);
         return nullptr;
       }},
      {"shareOpen", [](shell::App& app, const Json&) { return on_share_open(app); }},
      {"download", on_download},
      {"reveal", [](shell::App& app, const Json&) { return on_reveal(app); }},
      {"error", [](shell::App&, const Json& msg) { return on_page_error(msg); }},
  };
  return table;
}

// An asynchronous command already runs on the blocking pool: the sample plays right here, and the
// command answers once it played. A second pool task waited on here could wait for a thread the
// pool no longer has.
CommandResult play_sample(CommandCall& call) {
  std::expected<void, std::string> played;
  try {
    played = play_demo_card(call.app, call.args.text("name"));
  } catch (const std::exception& failure) {
    played = std::unexpected(std::string(failure.what()));
  }
  if (!played) return std::unexpected(played.error());
  return nullptr;
}

}  // namespace

std::expected<Json, std::string> card_event(shell::App& app, const Json& msg) {
  const Json* type = msg.is_object() && msg.contains("type") ? &msg["type"] : nullptr;
  const std::string name = type && type->is_string() ? type->get<std::string>() : std::string();
  if (auto it = handlers().find(name); type && type->is_string() && it != handlers().end())
    return it->second(app, msg);
  shell::logger("card")->debug("card: {} (not handled yet)",
                               type ? (type->is_string() ? name : type->dump()) : "none");
  return nullptr;
}

void register_card_commands() {
  register_command("card_event", [](CommandCall& call) -> CommandResult {
    return card_event(call.app, call.args.value("msg"));
  });
  register_command("play_sample", play_sample);
}

}  // namespace tw
