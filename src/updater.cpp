/*
 * Remembers when the latest update check began, answers whether the next one is due, and builds
 * the status object from the settings and the self-test flag.
 */
#include "src/updater.h"

#include "src/selftest_flag.h"
#include "src/settings.h"
#include "src/version.h"

namespace tw {
namespace {

std::mutex began_mutex;
std::optional<UpdateClock::time_point> began;

}  // namespace

bool update_check_due_at(std::optional<UpdateClock::time_point> last, UpdateClock::time_point now,
                         std::chrono::seconds seconds) {
  if (!last) return true;
  // The cast drops fractions, so 59.9 seconds count as 59 and are not yet due at 60. The steady
  // clock keeps changes to the system time out of this.
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last) >= seconds;
}

bool update_check_due(std::chrono::seconds seconds) {
  return update_check_due_at(last_update_check_began(), UpdateClock::now(), seconds);
}

std::optional<UpdateClock::time_point> last_update_check_began() {
  std::lock_guard lock(began_mutex);
  return began;
}

void run_update(shell::App& /*app*/) {
  std::lock_guard lock(began_mutex);
  began = UpdateClock::now();
}

nlohmann::ordered_json update_status(shell::App& app) {
  nlohmann::ordered_json status;
  status["state"] = selftest_mode() ? "off" : "idle";
  // Fields without a value are present as null, not left out.
  status["version"] = nullptr;
  status["progress"] = nullptr;
  status["error"] = nullptr;
  status["checkedAt"] = nullptr;
  status["autoInstall"] = load_settings(app).auto_update;
  status["current"] = std::string(kAppVersion);
  return status;
}

}  // namespace tw
