/*
 * Carries page calls to the card window and keeps an older answer from reaching a newer card.
 * `start_card` and `reset_card` raise `request`; a stream keeps the value it was given, and
 * `send_to_card_for` compares the two before posting and again on the main thread. Calls made
 * before the page is ready wait in `pending` until `card_page_ready` sends them. The shared state
 * sits in `CardState` under one non-recursive mutex, so page calls are made only after the lock is
 * released.
 */
#include "src/card/card.h"

#include <utility>

#include "shell/log.h"
#include "src/card/card_calls.h"
#include "src/card/pointer.h"
#include "src/core/floating_window.h"
#include "src/core/placement.h"

namespace tw {
namespace {

shell::Payload card_message(std::string_view fn, shell::Payload args) {
  shell::Payload message = shell::Payload::object();
  message["fn"] = fn;
  message["args"] = std::move(args);
  return message;
}

// The message is lost; nothing is retried.
void warn_unsent(shell::Result sent) {
  if (!sent) shell::logger("card")->warn("card page: {}", sent.error());
}

}  // namespace

std::expected<std::shared_ptr<shell::Window>, std::string> ensure_card_window(shell::App& app) {
  if (auto existing = app.get_window("card")) return existing;
  auto config = floating_window({"card", "card.html", "tidewick", 700, 600});
  config.load_on_show = false;  // the card follows the mark at once
  return app.create_window(config);
}

// The flush runs on the main thread, which emits inline, while other threads' emissions are
// posted to the main thread: nothing sent after "ready" overtakes what waited.
void send_to_card(shell::App& app, std::string_view fn, shell::Payload args) {
  // An unknown name is refused before the queue is touched: it takes no place there and does not
  // count as dropped.
  if (!is_card_call(fn)) {
    shell::logger("card")->error("card page: no call named \"{}\"; not sent", fn);
    return;
  }
  shell::Payload message = card_message(fn, std::move(args));
  bool first_drop = false;
  {
    auto& card = app.state<CardState>();
    std::lock_guard lock(card.mutex);
    if (!card.ready) {
      // A new card's "reset" starts over: what an ended answer left waiting is of no use.
      if (fn == "reset" && card.dropped > 0) {
        card.pending.clear();
        card.dropped = 0;
      }
      if (card.dropped > 0 || card.pending.size() >= kCardQueueLimit) {
        // With 4096 waiting, the next message takes `dropped` from 0 to 1 and sets `first_drop`;
        // the one after makes it 2 and does not. One overflow thus raises the request and logs the
        // warning once.
        first_drop = card.dropped++ == 0;
        // The answer still streaming stops at its next piece.
        if (first_drop) {
          ++card.request;
          card.changed.notify_all();
        }
      } else {
        card.pending.push_back(std::move(message));
      }
      // Null marks the message as queued or dropped, so the emit below is left to a page that was
      // ready.
      message = nullptr;
    }
  }
  if (first_drop)
    shell::logger("card")->warn(
        "card page: not ready after {} waiting messages; the answer is ended", kCardQueueLimit);
  if (!message.is_null()) app.emit_to("card", "nb", message, warn_unsent);
}

bool send_to_card_for(shell::App& app, std::uint64_t token, std::string_view fn,
                      shell::Payload args) {
  // True means only that the token was current here; a newer card may still come before the posted
  // call runs.
  if (!is_current_card_request(app, token)) return false;
  // The view `fn` may not outlive this call, so the task owns a string. `app` is held by reference
  // and must outlive the task.
  app.run_on_main([&app, token, fn = std::string(fn), args = std::move(args)]() mutable {
    if (is_current_card_request(app, token)) send_to_card(app, fn, std::move(args));
  });
  return true;
}

bool CardChannel::current() const {
  return is_current_card_request(*app_, token_);
}

bool CardChannel::feed(std::string_view piece) {
  return send_to_card_for(*app_, token_, "feed", shell::Payload::array({piece}));
}

bool CardChannel::end() {
  return send_to_card_for(*app_, token_, "end");
}

bool CardChannel::failed(std::string_view sentence) {
  return send_to_card_for(*app_, token_, "failed", shell::Payload::array({sentence}));
}

void card_page_ready(shell::App& app) {
  std::deque<shell::Payload> waiting;
  std::size_t dropped = 0;
  {
    auto& card = app.state<CardState>();
    std::lock_guard lock(card.mutex);
    card.ready = true;
    // Taken under the same lock that sets `ready`: another thread's call is either in `waiting` or
    // sees a ready page. A second "ready" finds nothing waiting.
    waiting.swap(card.pending);
    dropped = std::exchange(card.dropped, 0);
  }
  if (dropped > 0)
    shell::logger("card")->warn("card page: {} messages were not sent: the answer was ended",
                                dropped);
  for (const auto& message : waiting) app.emit_to("card", "nb", message);
  if (dropped > 0)
    app.emit_to("card", "nb", card_message("failed", shell::Payload::array({kCardQueueFull})));
}

void reset_card(shell::App& app) {
  {
    auto& card = app.state<CardState>();
    std::lock_guard lock(card.mutex);
    // Raised before "reset" is sent, so a piece already posted by the old stream fails its token
    // check instead of drawing on the emptied page.
    ++card.request;
    card.changed.notify_all();
  }
  set_card_rect_for_gesture(std::nullopt);
  hide_pointer(app);
  send_to_card(app, "reset");
}

void stand_card_aside_of_main(shell::App& app) {
  auto card = app.get_window("card");
  auto main = app.get_window("main");
  if (!card || !main) return;
  (void)card->set_always_on_top(false);
  std::optional<PageSize> size;
  {
    auto& state = app.state<CardState>();
    std::lock_guard lock(state.mutex);
    size = state.page_size;
  }
  // Without a reported size the card keeps its place, but it has still given up staying on top.
  if (size) place_card_beside_window(*card, *main, size->width, size->height);
  (void)main->raise();
}

namespace {

bool windows_overlap(const shell::Window& a, const shell::Window& b) {
  const auto a_at = a.position(), b_at = b.position();
  const auto a_size = a.size(), b_size = b.size();
  if (!a_at || !b_at || !a_size || !b_size) return false;
  // Strict comparisons: windows that only share an edge do not overlap. With `a` at x 0 and 700
  // wide, `b` at x 700 fails 700 < 700.
  return a_at->x < b_at->x + b_size->width && b_at->x < a_at->x + a_size->width &&
         a_at->y < b_at->y + b_size->height && b_at->y < a_at->y + a_size->height;
}

}  // namespace

void on_main_window_focused(shell::App& app) {
  auto card = app.get_window("card");
  auto main = app.get_window("main");
  // A card kept on top would go on taking the clicks and keys meant for `main`.
  if (card && main && card->is_visible() && windows_overlap(*card, *main))
    stand_card_aside_of_main(app);
}

std::expected<std::uint64_t, std::string> start_card(shell::App& app,
                                                     const std::optional<MarkRect>& mark,
                                                     std::string_view question) {
  // The window comes first: if it cannot be made, the running answer keeps its token and the state
  // is untouched.
  auto window = ensure_card_window(app);
  if (!window) return std::unexpected(window.error());
  std::uint64_t token = 0;
  std::optional<PageSize> size;
  {
    auto& card = app.state<CardState>();
    std::lock_guard lock(card.mutex);
    token = ++card.request;
    card.changed.notify_all();
    card.sample.reset();
    card.mark_rect = mark;
    // A snapshot left from the previous answer could satisfy `wait_card_snapshot` under the new
    // token.
    card.snapshot.reset();
    size = card.page_size;
  }
  // "reset" must lead: after an overflow it empties the queue, which makes room for the calls that
  // follow.
  send_to_card(app, "reset");
  send_to_card(app, "setFollowup", shell::Json::array({true}));
  send_to_card(app, "start", shell::Json::array({question}));
  // Without a size yet the page's first "size" places the card.
  if (size) place_card(**window, size->width, size->height, mark);
  // A sign-in may have put it under `main`.
  (void)(*window)->set_always_on_top(true);
  // On failure the token is already raised, so the older answer has been stopped all the same.
  if (auto shown = (*window)->show(); !shown) return std::unexpected(shown.error());
  (void)(*window)->set_focus();
  return token;
}

void send_card_level(shell::App& app, std::optional<ExplainLevel> level,
                     std::span<const ExplainLevel> kept, bool busy) {
  shell::Json names = shell::Json::array();
  // The outer loop gives the names the order of `kExplainLevels`, whatever the order of `kept`;
  // the break names a repeated level once.
  for (ExplainLevel each : kExplainLevels)
    for (ExplainLevel k : kept)
      if (k == each) {
        names.push_back(level_name(each));
        break;
      }
  shell::Json shown = level ? shell::Json(level_name(*level)) : shell::Json(nullptr);
  send_to_card(app, "level", shell::Json::array({shown, names, busy}));
}

void feed_whole_answer(shell::App& app, std::uint64_t token, std::string_view answer) {
  if (send_to_card_for(app, token, "feed", shell::Json::array({answer})))
    send_to_card_for(app, token, "end");
}

// Locks the card's mutex, so a caller must not hold it. The result can be out of date as soon as
// it is returned.
bool is_current_card_request(shell::App& app, std::uint64_t token) {
  auto& card = app.state<CardState>();
  std::lock_guard lock(card.mutex);
  return card.request == token;
}

std::optional<shell::Json> card_snapshot(shell::App& app) {
  auto& card = app.state<CardState>();
  std::lock_guard lock(card.mutex);
  return card.snapshot;
}

void set_card_snapshot(shell::App& app, shell::Json snapshot) {
  auto& card = app.state<CardState>();
  std::lock_guard lock(card.mutex);
  card.snapshot = std::move(snapshot);
  card.changed.notify_all();
}

void wake_card_waiters(shell::App& app) {
  // Without a card state there is nothing to wake. Locking before the notify keeps it from falling
  // between a waiter's check and its sleep.
  if (auto* card = app.try_state<CardState>()) {
    std::lock_guard lock(card->mutex);
    card->changed.notify_all();
  }
}

std::optional<shell::Json> wait_card_snapshot(shell::App& app, std::uint64_t token,
                                              std::chrono::milliseconds limit,
                                              const std::function<bool(const shell::Json&)>& drawn,
                                              const std::function<bool()>& stopped) {
  auto& card = app.state<CardState>();
  std::unique_lock lock(card.mutex);
  // Runs with the card's mutex held, so `drawn` and `stopped` must not call functions that lock
  // it, such as `card_snapshot`.
  const auto settled = [&] {
    return card.request != token || stopped() || (card.snapshot && drawn(*card.snapshot));
  };
  if (!card.changed.wait_for(lock, limit, settled)) return std::nullopt;
  // The wait also ends for a new token or a stop, and either one outweighs a snapshot that `drawn`
  // would accept.
  if (card.request != token || stopped()) return std::nullopt;
  return card.snapshot;
}

shell::Json json_string_array(std::span<const std::string> texts) {
  shell::Json list = shell::Json::array();
  for (const auto& text : texts) list.push_back(text);
  return list;
}

}  // namespace tw
