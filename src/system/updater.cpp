#include "src/system/updater.h"

#include <fmt/format.h>

#include <tuple>

#include "src/ai/server.h"
#include "src/core/selftest_flag.h"
#include "src/core/settings.h"
#include "src/core/version.h"
#include "src/util/clock.h"
#include "src/util/json_strict.h"

namespace tw {
namespace {

std::mutex began_mutex;
std::optional<UpdateClock::time_point> began;

constexpr std::chrono::seconds kFeedTimeout{30};

}  // namespace

bool version_is_newer(const Version& offered, const Version& current) {
  const auto numbers = [](const Version& v) { return std::tie(v.major, v.minor, v.patch); };
  if (numbers(offered) != numbers(current)) return numbers(offered) > numbers(current);
  if (offered.pre.empty() || current.pre.empty())
    return offered.pre.empty() && !current.pre.empty();
  return offered.pre > current.pre;
}

std::expected<FeedAnswer, std::string> ask_update_feed(const UpdaterSettings& settings,
                                                       std::string_view current) {
  if (settings.endpoints.empty()) return std::unexpected(std::string("no update endpoint"));
  HttpRequest request;
  request.url = settings.endpoints.front();
  request.headers = {{"Accept", "application/json"}};
  request.timeout = kFeedTimeout;
  auto answer = shared_http_client().send(request);
  if (!answer) return std::unexpected(answer.error().description);
  if (answer->head.status < 200 || answer->head.status > 299)
    return std::unexpected(fmt::format("the update feed answered {}", answer->head.status));
  auto feed = parse_json_strict(answer->body);
  if (!feed) return std::unexpected(feed.error());
  const auto version = feed->find("version");
  if (!feed->is_object() || version == feed->end() || !version->is_string())
    return std::unexpected(std::string("the update feed gives no version"));
  std::string offered = version->get<std::string>();
  // Feeds often write the tag form.
  std::string_view bare = offered;
  if (bare.starts_with('v')) bare.remove_prefix(1);
  auto offered_version = parse_version(bare);
  auto current_version = parse_version(current);
  if (!offered_version || !current_version)
    return std::unexpected(fmt::format("the update feed's version {} cannot be read", offered));
  if (version_is_newer(*offered_version, *current_version)) return FeedAnswer{std::string(bare)};
  return FeedAnswer{};
}

bool update_check_due_at(std::optional<UpdateClock::time_point> last, UpdateClock::time_point now,
                         std::chrono::seconds seconds) {
  if (!last) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last) >= seconds;
}

bool update_check_due(std::chrono::seconds seconds) {
  return update_check_due_at(last_update_check_began(), monotonic_now(), seconds);
}

std::optional<UpdateClock::time_point> last_update_check_began() {
  std::lock_guard lock(began_mutex);
  return began;
}

void run_update(shell::App& /*app*/) {
  std::lock_guard lock(began_mutex);
  began = monotonic_now();
}

nlohmann::ordered_json update_status(shell::App& app) {
  nlohmann::ordered_json status;
  status["state"] = selftest_mode() ? "off" : "idle";
  status["version"] = nullptr;
  status["progress"] = nullptr;
  status["error"] = nullptr;
  status["checkedAt"] = nullptr;
  status["autoInstall"] = load_settings(app).auto_update;
  status["current"] = std::string(kAppVersion);
  return status;
}

}  // namespace tw
