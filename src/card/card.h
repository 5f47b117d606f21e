// The card window, the one-way channel to its page ("nb" calls, queued until the page is ready),
// the request token that silences an older answer, and the page's messages (`card_event`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "src/core/level.h"
#include "src/core/placement.h"

namespace tw {

// The card page's window size as it last asked for it, in logical pixels (its margin included).
struct PageSize {
  double width = 700;
  double height = 600;
  friend bool operator==(const PageSize&, const PageSize&) = default;
};

// Messages wait for a page that never loads up to this many. Past it the waiting answer is ended
// rather than cut (a drawing missing its first calls would be wrong, not short): nothing more
// waits, and the page shows this failure once it is ready.
inline constexpr std::size_t kCardQueueLimit = 4096;
inline constexpr std::string_view kCardQueueFull =
    "This answer was too long to wait for the card. Try again.";

struct CardState {
  std::mutex mutex;
  std::optional<MarkRect> mark_rect;  // none for answers without a mark (samples, replays)
  std::optional<PageSize> page_size;
  std::deque<shell::Payload> pending;  // {"fn", "args"} sent before the page was ready
  std::size_t dropped = 0;             // messages not queued once the queue was full
  std::optional<std::string> sample;   // the built-in sample playing on the card
  std::optional<shell::Json> snapshot;
  std::uint64_t request = 0;        // raised by every new card, reset and sample; the current token
  bool ready = false;               // never cleared: a page that reloads is sent to straight away
  std::condition_variable changed;  // a new snapshot, a new token, or the app going down
};

// The window `card`, created hidden when absent.
std::expected<std::shared_ptr<shell::Window>, std::string> ensure_card_window(shell::App& app);

// Sends one page call ("nb" {"fn", "args"}); queued while the page is not ready. Never fails: a
// page that cannot be reached is logged.
void send_to_card(shell::App& app, std::string_view fn,
                  shell::Payload args = shell::Payload::array());

// Sends one page call for the answer of `token` only. The token is checked again where the call
// is sent (on the main thread), so a newer card never gets an older answer's call. False when
// the card has moved on already.
bool send_to_card_for(shell::App& app, std::uint64_t token, std::string_view fn,
                      shell::Payload args = shell::Payload::array());

// One answer's stream to the card. Every call goes out only while the card still shows this
// answer, checked where it is sent; each gives false once the card has moved on.
class CardChannel {
 public:
  CardChannel(shell::App& app, std::uint64_t token) : app_(&app), token_(token) {}
  std::uint64_t token() const { return token_; }
  bool current() const;
  bool feed(std::string_view piece);
  bool end();
  bool failed(std::string_view sentence);

 private:
  shell::App* app_;
  std::uint64_t token_;
};

// The page reported "ready": sends what waited, in order.
void card_page_ready(shell::App& app);

// Stops what the card shows: raises the request counter, clears the card's rectangle for the
// Ctrl-drag check, hides the red pointer and tells the page to reset. Keeps the window, the sample
// name and the snapshot.
void reset_card(shell::App& app);

// The card stands aside, beside `main`, and under it until the next answer: for the sign-in form,
// and whenever the user turns to `main` while the card lies over it. Nothing without both windows.
void stand_card_aside_of_main(shell::App& app);
// `main` came forward: a shown card lying over it stands aside.
void on_main_window_focused(shell::App& app);

// Opens the card for a new answer and gives its request token.
std::expected<std::uint64_t, std::string> start_card(shell::App& app,
                                                     const std::optional<MarkRect>& mark,
                                                     std::string_view question);

// The level slider: the shown level (none hides it), the levels that have an answer, busy.
void send_card_level(shell::App& app, std::optional<ExplainLevel> level,
                     std::span<const ExplainLevel> kept, bool busy);

// "feed" with the whole answer, then "end" — only while the token is current.
void feed_whole_answer(shell::App& app, std::uint64_t token, std::string_view answer);

bool is_current_card_request(shell::App& app, std::uint64_t token);

std::optional<shell::Json> card_snapshot(shell::App& app);
// Keeps the page's latest report of what it shows ("snapshot") and wakes whoever waits for it.
void set_card_snapshot(shell::App& app, shell::Json snapshot);
// Wakes whoever waits on the card, so a wait can see that it is to stop.
void wake_card_waiters(shell::App& app);
// Waits for a snapshot that `drawn` accepts while `token` is current and `stopped` is false, at
// most `limit`. The page reports every change, so the wait wakes on the report itself. None when
// the card moved on, the wait was stopped, or the time ran out.
std::optional<shell::Json> wait_card_snapshot(shell::App& app, std::uint64_t token,
                                              std::chrono::milliseconds limit,
                                              const std::function<bool(const shell::Json&)>& drawn,
                                              const std::function<bool()>& stopped);

shell::Json json_string_array(std::span<const std::string> texts);

// The body of the command `card_event`: one message of the card page. A type without a handler
// (the page's "step" among them) is logged at debug level and answered null.
std::expected<shell::Json, std::string> card_event(shell::App& app, const shell::Json& msg);

// `card_event` and `play_sample`.
void register_card_commands();

}  // namespace tw
