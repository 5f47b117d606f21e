// The self-test's verdict on the invite page's request for the referral record.
#include <gtest/gtest.h>

#include "src/selftest/selftest_checks.h"

namespace tw {
namespace {

// Each case but the first spoils one thing. The sign-in must be the self-test's own token, not
// just any bearer token, and a missing hash reads as an empty one in the message.
TEST(SelftestInvite, TheRequestMustCarryTheSignInAndTheComputersHash) {
  const std::string token = "Bearer " + std::string(kSelftestToken);
  const std::string hash(64, 'a');
  // The hash is quoted with escapes in the message: ab"c comes out as "ab\"c".
  const struct {
    const char* name;
    std::optional<HeaderMap> headers;  // none: no request came
    CheckOutcome expected;
  } cases[] = {
      {"both", HeaderMap{{"authorization", token}, {"x-device-hash", hash}},
       std::string("asked with the sign-in and the computer's hash")},
      {"no request", std::nullopt, std::unexpected(std::string("the page did not ask the server"))},
      {"another token", HeaderMap{{"authorization", "Bearer other"}, {"x-device-hash", hash}},
       std::unexpected(std::string("no sign-in token"))},
      {"no hash", HeaderMap{{"authorization", token}},
       std::unexpected(std::string("no computer hash: \"\""))},
      {"a short hash", HeaderMap{{"authorization", token}, {"x-device-hash", "ab\"c"}},
       std::unexpected(std::string("no computer hash: \"ab\\\"c\""))},
  };
  for (const auto& c : cases) {
    std::optional<LoggedRequest> request;
    // The request lives in the loop body, so the pointer handed over stays valid for the call;
    // without headers it is null.
    if (c.headers) request = LoggedRequest{"/v1/referrals/me", nullptr, *c.headers};
    EXPECT_EQ(invite_request_outcome(request ? &*request : nullptr), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tw
