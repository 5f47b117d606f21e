// The signed-in user's plan and daily 3D quota, as the server reports them on "v1/me": the
// `plan_status` command, the state it keeps and the tray's plan line.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app.h"

namespace tw {

struct ThreeDQuota {
  std::optional<std::uint32_t> limit;  // none: no limit
  std::uint32_t used = 0;
  std::optional<std::uint32_t> left;
  std::optional<std::int64_t> resets_at;  // epoch milliseconds
  bool operator==(const ThreeDQuota&) const = default;
};

struct PlanView {
  bool signed_in = false;
  std::string name = "Pro";
  bool admin = false;
  ThreeDQuota three_d;
  bool stale = false;  // the server could not be asked this time
  bool operator==(const PlanView&) const = default;
};

// {"signedIn", "name", "admin", "threeD" {"limit", "used", "left", "resetsAt"}, "stale"}.
nlohmann::ordered_json plan_view_json(const PlanView& view);

// The last plan read from the server (always signed in and fresh); none at start and after a
// call that found nobody signed in.
struct PlanState {
  std::mutex mutex;
  std::optional<PlanView> view;
};

PlanView default_plan_view(bool signed_in);
// The fresh view of a "v1/me" answer; none when it has no "/usage/three_d".
std::optional<PlanView> read_plan_view(const nlohmann::json& me);

// The body of the `plan_status` command; never fails.
PlanView plan_status(shell::App& app);
// "Pro · explanations unlimited · 3D: 2 left today", or none while nobody is signed in.
std::optional<std::string> plan_tray_line(shell::App& app);

}  // namespace tw
