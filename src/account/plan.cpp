/*
 * Asks the server for the signed-in user's plan on "v1/me" and turns the answer into a view for
 * the page and a line for the tray. plan_status makes the request and, when it succeeds, keeps the
 * view in PlanState; plan_tray_line makes no request and reads only that kept view. Both take the
 * mutex of PlanState, which is not held during the network call. JSON numbers are clamped or
 * dropped on reading, so an odd value does not fail the whole answer.
 */
#include "src/account/plan.h"

#include <cmath>
#include <limits>

#include "shell/log.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/core/tray_refresh.h"

namespace tw {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Clamps instead of wrapping: 5000000000 becomes 4294967295. Negative numbers, fractions and other
// types give none.
std::optional<std::uint32_t> whole_32(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned())
    return static_cast<std::uint32_t>(std::min(value->get<std::uint64_t>(), kMax32));
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(
        std::min(static_cast<std::uint64_t>(value->get<std::int64_t>()), kMax32));
  return std::nullopt;
}

std::optional<std::int64_t> epoch_ms(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (std::isnan(number)) return 0;
  // Casting a double outside the 64-bit range is undefined, so both ends are clamped first. The
  // largest int64 has no exact double, hence the test against 2^63 with ">=".
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  if (number >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (number < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(number));
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// None becomes JSON null, so the key is still present in the output.
Json optional_json(const auto& value) {
  return value ? Json(*value) : Json();
}

}  // namespace

nlohmann::ordered_json plan_view_json(const PlanView& view) {
  nlohmann::ordered_json three_d;
  three_d["limit"] = optional_json(view.three_d.limit);
  three_d["used"] = view.three_d.used;
  three_d["left"] = optional_json(view.three_d.left);
  three_d["resetsAt"] = optional_json(view.three_d.resets_at);
  nlohmann::ordered_json out;
  out["signedIn"] = view.signed_in;
  out["name"] = view.name;
  out["admin"] = view.admin;
  out["threeD"] = std::move(three_d);
  out["stale"] = view.stale;
  return out;
}

PlanView default_plan_view(bool signed_in) {
  PlanView view;
  view.signed_in = signed_in;
  view.three_d.limit = 1;
  view.three_d.left = 1;
  return view;
}

std::optional<PlanView> read_plan_view(const Json& me) {
  const Json::json_pointer usage_at("/usage/three_d");
  if (!me.is_object() || !me.contains(usage_at)) return std::nullopt;
  PlanView view;
  view.signed_in = true;
  const Json::json_pointer name_at("/plan/name");
  if (me.contains(name_at) && me.at(name_at).is_string()) view.name = me.at(name_at);
  const Json::json_pointer role_at("/user/role");
  view.admin = me.contains(role_at) && me.at(role_at) == "admin";

  const Json& usage = me.at(usage_at);
  // A "three_d" that is present but not an object still gives a signed-in view, with the quota at
  // its defaults.
  if (usage.is_object()) {
    view.three_d.limit = whole_32(member(usage, "limit"));
    view.three_d.used = whole_32(member(usage, "used")).value_or(0);
    if (view.three_d.limit) view.three_d.left = whole_32(member(usage, "left"));
    view.three_d.resets_at = epoch_ms(member(usage, "resets_at"));
  }
  return view;
}

PlanView plan_status(shell::App& app) {
  auto& state = app.state<PlanState>();
  auto token = session_token();
  if (!token || !*token) {
    // Dropping the kept view makes plan_tray_line answer none. A token that could not be read is
    // treated like no token.
    std::lock_guard lock(state.mutex);
    state.view.reset();
    return default_plan_view(false);
  }

  auto reply = server_get(server_caller(**token), "v1/me");
  std::optional<PlanView> fresh;
  if (!reply) {
    shell::logger("plan")->info("plan: server not reached ({} {})", reply.error().status,
                                reply.error().code.value_or("-"));
  } else if (reply->status != 200) {
    shell::logger("plan")->info("plan: the server said {}", reply->status);
  } else {
    fresh = read_plan_view(reply->value);
  }

  if (!fresh) {
    std::lock_guard lock(state.mutex);
    // Only the copy is marked stale; the kept view stays as the server last gave it.
    PlanView view = state.view.value_or(default_plan_view(true));
    view.stale = true;
    return view;
  }
  {
    // The inner block releases the mutex before the tray refresh is scheduled, because
    // plan_tray_line locks the same non-recursive mutex.
    std::lock_guard lock(state.mutex);
    state.view = *fresh;
  }
  schedule_tray_refresh();
  return *fresh;
}

std::optional<std::string> plan_tray_line(shell::App& app) {
  auto& state = app.state<PlanState>();
  std::lock_guard lock(state.mutex);
  if (!state.view || !state.view->signed_in) return std::nullopt;
  const auto& quota = state.view->three_d;
  std::string three_d;
  // The order matters: no limit comes first, then a limit whose remainder is unknown, and only
  // then is the remainder read.
  if (!quota.limit) {
    three_d = "3D: no limit";
  } else if (!quota.left) {
    three_d = fmt::format("3D: {} a day", *quota.limit);
  } else if (*quota.left > 0) {
    three_d = fmt::format("3D: {} left today", *quota.left);
  } else {
    three_d = "3D: used today";
  }
  const std::string& name = state.view->name.empty() ? std::string("Pro") : state.view->name;
  return fmt::format("{} · explanations unlimited · {}", name, three_d);
}

}  // namespace tw
