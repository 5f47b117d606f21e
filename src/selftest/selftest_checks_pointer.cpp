// The red pointer over the first answer's mark, the marking window's fade, a follow-up question,
// and three server failures: a busy relay, an expired sign-in and a signed-out ask.
#include <fmt/format.h>

#include <cmath>
#include <thread>

#include "src/ai/server.h"
#include "src/ask/ask.h"
#include "src/card/card.h"
#include "src/card/pointer.h"
#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// Sent with the spot and compared again when the pointer's target is read back, so both sides must
// use this constant.
constexpr std::string_view kSpotLabel = "lift fan";
constexpr std::string_view kFollowUp = "And what are tensors?";
// Each question is also what the wait for its answer is given, so asking and waiting must use the
// same text.
constexpr std::string_view kBusyQuestion = "[busy] Which muscles move the shoulder?";
constexpr std::string_view kExpiredQuestion = "[expired] What is this?";
constexpr std::string_view kSignedOutQuestion = "Signed out?";

// A null point stands for a step with no spot, which run_pointer_checks uses to make the pointer
// go away.
Json point_message(int index, Json point) {
  return {{"type", "point"}, {"index", index}, {"point", std::move(point)}};
}

// The spot is given in the picture's own pixels, a quarter across and halfway down: (250, 400) in
// a picture of 1000 by 800.
Json spot_message(int index, const PictureRect& picture) {
  return point_message(
      index, {{"x", 0.25 * picture.width}, {"y", 0.5 * picture.height}, {"label", kSpotLabel}});
}

// Errors while asking count as not visible: a window that cannot say is taken as away.
bool window_visible(shell::App& app, std::string_view label) {
  // A window that does not exist also gives false, so window_goes takes it as gone.
  auto window = app.get_window(label);
  return window && window->is_visible();
}

// Sends a good spot, then one outside the picture, then the good one again, and checks the
// pointer's target after the first two. The target read after the first is left in shown.
CheckOutcome pointer_goes_to_spot(shell::App& app, std::optional<PointerSpot>& shown) {
  auto picture = picture_rect(app);
  if (!picture) return std::unexpected(std::string("no picture for the question"));
  (void)card_event(app, spot_message(0, *picture));
  if (!app.get_window("pointer")) return std::unexpected(std::string("no pointer window"));
  if (!wait_until(3s, [&] { return window_on_screen(app, "pointer"); }))
    return std::unexpected(std::string("the pointer window did not show"));
  shown = pointer_target(app);
  // The same shares are applied to the picture's place on screen, so the test holds when it is
  // shown at another size. With the rect at x 100 and 500 wide, the pointer should be at 100 + 125
  // = 225.
  const double ex = picture->rect.x + 0.25 * picture->rect.width;
  const double ey = picture->rect.y + 0.5 * picture->rect.height;
  if (auto wrong = pointed_spot_outcome(shown, ex, ey, kSpotLabel); !wrong)
    return std::unexpected(wrong.error());
  // Three widths to the right is well past the edge. JSON has no infinity or NaN, so a value that
  // is not finite is sent as null.
  const double outside = 3.0 * picture->width;
  (void)card_event(
      app, point_message(1, {{"x", std::isfinite(outside) ? Json(outside) : Json()}, {"y", 10}}));
  if (pointer_target(app))
    return std::unexpected(std::string("a spot outside the picture was pointed at"));
  (void)card_event(app, spot_message(1, *picture));
  // The good spot was sent again just above, so the pointer is up once more for the picture that
  // the caller takes next.
  return fmt::format(
      "at ({:.0f}, {:.0f}) on screen for ({:.0f}, {:.0f}) in the {}x{} picture; none for a spot "
      "outside it",
      shown->x, shown->y, 0.25 * picture->width, 0.5 * picture->height, picture->width,
      picture->height);
}

CheckOutcome window_goes(shell::App& app, std::string_view label, std::chrono::milliseconds limit,
                         std::string_view passed, std::string_view failed) {
  if (wait_until(limit, [&] { return !window_visible(app, label); })) return std::string(passed);
  return std::unexpected(std::string(failed));
}

// Needs an earlier answer on the card, since the request must carry that talk as well as the new
// question.
CheckOutcome follow_up(shell::App& app, const RequestLog& log) {
  // The count before asking is the index of the first new request: with two already logged, the
  // follow-up is requests[2].
  const std::size_t start_count = log.snapshot().size();
  ask_follow_up(app, kFollowUp);
  auto answered = wait_for_card_answer(app, kFollowUp);
  if (!answered) return answered;
  auto requests = log.snapshot();
  if (requests.size() <= start_count) return std::unexpected(std::string("no request"));
  return follow_up_request_outcome(requests[start_count].body, *answered);
}

void check_busy_server(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  start_ask(app, kBusyQuestion, saved_ask_mode(app));
  // The lambda is called on the spot, so its early returns give an outcome and record_outcome is
  // still reached for each of them.
  auto outcome = [&]() -> CheckOutcome {
    auto answered = wait_for_card_answer(app, kBusyQuestion);
    if (!answered) return answered;
    auto last = last_ask_outcome(app);
    const std::uint32_t attempts = last ? last->attempts : 0;
    // Exactly two tries are wanted: one would mean the busy reply was never met, and more would
    // mean the second try did not succeed. A missing outcome counts as 0.
    if (attempts != 2) return std::unexpected(fmt::format("attempts: {}", attempts));
    return *answered + "; answered on the 2nd try";
  }();
  record_outcome(report, "Busy server (529): tried again", start, outcome);
}

void check_expired_sign_in(shell::App& app, Report& report) {
  const auto start = monotonic_now();
  start_ask(app, kExpiredQuestion, saved_ask_mode(app));
  auto outcome = [&]() -> CheckOutcome {
    auto told = wait_for_answer(app, kExpiredQuestion);
    if (!told) return std::unexpected(told.error());
    // Here a failed ask is the expected result, so the error code, the lack of an answer and the
    // call to sign in must all be there.
    if (told->code == "invalid_token" && !told->answered && told->needs_sign_in)
      return told->message.value_or("");
    return std::unexpected(debug_outcome(*told));
  }();
  record_outcome(report, "Expired sign-in is told on the card", start, outcome);
}

void check_signed_out(shell::App& app, Report& report, const RequestLog& log) {
  const auto start = monotonic_now();
  // Nothing here puts the sign-in back, so asks made after this check would also be signed out.
  set_token_override(std::nullopt);
  const std::size_t before = log.snapshot().size();
  start_ask(app, kSignedOutQuestion, saved_ask_mode(app));
  auto outcome = [&]() -> CheckOutcome {
    auto told = wait_for_answer(app, kSignedOutQuestion);
    if (!told) return std::unexpected(told.error());
    if (told->code != "signed_out") return std::unexpected(debug_outcome(*told));
    // An unchanged log size shows that the ask was stopped before any request reached the server.
    if (log.snapshot().size() != before)
      return std::unexpected(std::string("a request was sent without a sign-in"));
    return std::string("\"Sign in to ask\", nothing sent");
  }();
  record_outcome(report, "Signed out: asks to sign in, sends nothing", start, outcome);
}

}  // namespace

// Allows 1.5 units of difference on each axis, for rounding between picture and screen: for an
// expected x of 225, 226.5 passes and 227 does not. The label must match exactly.
std::expected<void, std::string> pointed_spot_outcome(const std::optional<PointerSpot>& shown,
                                                      double ex, double ey,
                                                      std::string_view label) {
  if (!shown) return std::unexpected(std::string("it points at nothing"));
  if (std::abs(shown->x - ex) > 1.5 || std::abs(shown->y - ey) > 1.5 || shown->label != label)
    return std::unexpected(
        fmt::format("it points at ({:.0f}, {:.0f}) \"{}\", not ({:.0f}, {:.0f}) \"{}\"", shown->x,
                    shown->y, shown->label, ex, ey, label));
  return {};
}

CheckOutcome follow_up_request_outcome(const Json& body, std::string_view answered) {
  // A body that is not an object, or has no messages, becomes an empty list and fails the role
  // check below.
  const Json messages = body.is_object() ? body.value("messages", Json::array()) : Json::array();
  const auto roles = message_roles(messages);
  // Passing this check means the list has three messages, which makes the indexes 0 and 1 below
  // valid.
  if (!is_user_assistant_user(roles)) {
    std::string list;
    for (const auto& role : roles) list += (list.empty() ? "\"" : ", \"") + role + "\"";
    return std::unexpected("messages were [" + list + "]");
  }
  const Json& first_answer = messages[1].value("content", Json());
  // The length floor of 100 bytes tells a real earlier answer from an empty or cut-off one.
  if (!first_answer.is_string() || first_answer.get<std::string>().size() < 100)
    return std::unexpected(std::string("the first answer was not sent back"));
  const Json& opening = messages[0].value("content", Json());
  // Whether the picture is still the first part of the opening message is only reported; it does
  // not fail the check.
  const bool kept = opening.is_array() && !opening.empty() && opening[0].is_object() &&
                    opening[0].value("type", "") == "image";
  return fmt::format("{}; talk of 3 messages, picture kept: {}", answered, kept);
}

// The first answer must be finished and its picture known before this runs. The start time is set
// anew for each check, so each is timed by itself.
void run_pointer_checks(shell::App& app, Report& report, const MockHandle& mock) {
  auto start = monotonic_now();
  std::optional<PointerSpot> shown;
  auto pointed = pointer_goes_to_spot(app, shown);
  record_outcome(report, "Red pointer goes to the spot the step names", start, pointed);
  // The picture and the going-away check make sense only with a pointer on screen, so they are
  // skipped if it never got to its spot. The fade and follow-up checks run regardless.
  if (pointed) {
    std::this_thread::sleep_for(1200ms);
    start = monotonic_now();
    record_outcome(report, "Pointer picture", start,
                   save_window_picture(report.folder, app, "pointer", "pointer.png"));
    (void)card_event(app, point_message(2, nullptr));
    start = monotonic_now();
    record_outcome(
        report, "Red pointer goes away for a step with no spot", start,
        window_goes(app, "pointer", 3s, "pointer window hidden", "the pointer is still up"));
  }
  start = monotonic_now();
  record_outcome(
      report, "Mark fades after asking", start,
      window_goes(app, "mark", 8s, "marking window hidden", "the marking window is still up"));
  start = monotonic_now();
  record_outcome(report, "Follow-up question", start, follow_up(app, *mock.requests));
}

// The order matters: the error picture shows what the expired sign-in left on the card, and the
// signed-out check comes last because it takes the sign-in away.
void run_failure_checks(shell::App& app, Report& report, const MockHandle& mock) {
  check_busy_server(app, report);
  check_expired_sign_in(app, report);
  std::this_thread::sleep_for(500ms);
  const auto start = monotonic_now();
  record_outcome(report, "Card picture (error)", start,
                 save_window_picture(report.folder, app, "card", "card-error.png"));
  check_signed_out(app, report, *mock.requests);
}

}  // namespace tw
