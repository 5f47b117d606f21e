// Invite friends: the main window's invite page asks the server for the referral record with the
// sign-in and the computer's hash, and is photographed with its claim sheet open.
#include <fmt/format.h>

#include <thread>

#include "src/selftest/selftest_checks.h"
#include "src/selftest/selftest_hooks.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Sends the main window to its invite page, waits until the page's own request shows up in the
// mock server's log, and judges that request by its headers. The log length read before the page
// is told marks where the search begins, so earlier requests to the same path don't count. The
// judging takes nothing but the request, apart from windows and waiting, and a null request is an
// ordinary input for it.
constexpr std::string_view kReferralPath = "/v1/referrals/me";

const LoggedRequest* find_referral_request(const std::vector<LoggedRequest>& log,
                                           std::size_t from) {
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i].path == kReferralPath) return &log[i];
  return nullptr;
}

std::string header_or_empty(const LoggedRequest& request, const std::string& name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string() : it->second;
}

}  // namespace

CheckOutcome invite_request_outcome(const LoggedRequest* request) {
  if (!request) return std::unexpected(std::string("the page did not ask the server"));
  if (header_or_empty(*request, "authorization") != "Bearer " + std::string(kSelftestToken))
    return std::unexpected(std::string("no sign-in token"));
  const std::string hash = header_or_empty(*request, "x-device-hash");
  // Only the length is tested. An absent header reads as an empty string, so it fails here too and
  // is quoted as empty.
  if (hash.size() != 64) return std::unexpected("no computer hash: " + debug_quoted(hash));
  return std::string("asked with the sign-in and the computer's hash");
}

void run_invite_checks(shell::App& app, Report& report, const MockHandle& mock) {
  // Must be read before the page is told, or a quick request would fall before the starting index
  // and be missed.
  const std::size_t n0 = mock.requests->snapshot().size();
  app.emit_to("main", "selftest-page", std::string("invite"));
  const auto start = SteadyClock::now();
  const auto seen = [&] { return find_referral_request(mock.requests->snapshot(), n0) != nullptr; };
  const auto deadline = start + 6s;
  while (!seen() && SteadyClock::now() < deadline) std::this_thread::sleep_for(100ms);
  // The page draws the record and opens its claim sheet meanwhile.
  std::this_thread::sleep_for(900ms);
  // The pointer given to the outcome points into this vector, so the snapshot has to stay in a
  // variable until the outcome is made.
  const auto log = mock.requests->snapshot();
  record_outcome(report, "Invite friends asks the server", start,
                 invite_request_outcome(find_referral_request(log, n0)));

  const auto picture_start = SteadyClock::now();
  record_outcome(report, "Invite friends page picture (claim open)", picture_start,
                 save_window_picture(report.folder, app, "main", "main-invite.png"));
  app.emit_to("main", "selftest-page", std::string("home"));
}

}  // namespace tw
