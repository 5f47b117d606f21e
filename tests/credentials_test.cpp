// The credential store for real: the Secret Service of gnome-keyring on a private session bus,
// and a private bus on which no Secret Service answers. tests/desktop/keyring_test.sh makes both
// and runs this program in each (TW_KEYRING says which); anywhere else the tests skip, so they
// never touch the keyring of the person running them.
#include "src/platform/credentials.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/sign_in_world.h"

namespace tw {
namespace {

using platform::kNoKeychain;
using platform::secret_service_store;

bool keyring_is(const char* kind) {
  const char* value = std::getenv("TW_KEYRING");
  return value && std::strcmp(value, kind) == 0;
}

constexpr std::string_view kService = "app.tidewick.test";

class UnlockedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_is("unlocked")) GTEST_SKIP() << "run by tests/desktop/keyring_test.sh";
  }
  void TearDown() override {
    if (keyring_is("unlocked")) {
      (void)store_->remove(kService, "alice");
      (void)store_->remove(kService, "bob");
    }
  }
  std::shared_ptr<platform::CredentialStore> store_ = secret_service_store();
};

TEST_F(UnlockedKeyring, KeepsOneSecretPerServiceAndUser) {
  ASSERT_TRUE(store_->open());
  EXPECT_EQ(store_->read(kService, "alice"), testing::nothing());
  ASSERT_TRUE(store_->write(kService, "alice", "first secret"));
  ASSERT_TRUE(store_->write(kService, "bob", "bob's"));
  EXPECT_EQ(store_->read(kService, "alice"), testing::given("first secret"));
  ASSERT_TRUE(store_->write(kService, "alice", "second ünïcode secret"));
  EXPECT_EQ(store_->read(kService, "alice"), testing::given("second ünïcode secret"));
  EXPECT_EQ(store_->read("app.tidewick.other", "alice"), testing::nothing());

  ASSERT_TRUE(store_->remove(kService, "alice"));
  EXPECT_EQ(store_->read(kService, "alice"), testing::nothing());
  EXPECT_TRUE(store_->remove(kService, "alice"));  // nothing left to remove
  EXPECT_EQ(store_->read(kService, "bob"), testing::given("bob's"));
}

// The sign-in client's token goes to the keyring, comes back at the next start and leaves at
// sign-out.
class KeyringSignIn : public testing::SignInWorld {
 protected:
  void SetUp() override {
    if (!keyring_is("unlocked")) GTEST_SKIP() << "run by tests/desktop/keyring_test.sh";
    SignInWorld::SetUp();
    set_credential_store(secret_service_store());
  }
  std::optional<std::string> kept() {
    return secret_service_store()
        ->read("app.tidewick.desktop", "clerk-client")
        .value_or(std::nullopt);
  }
};

TEST_F(KeyringSignIn, TheClientTokenOutlivesARestartButNotASignOut) {
  sign_in_by_email();
  EXPECT_EQ(kept(), "client-1");

  fresh_start();
  const auto before = clerk_calls().size();
  restore_session(app_);
  ASSERT_GT(clerk_calls().size(), before);
  EXPECT_EQ(clerk_calls()[before], "GET /v1/client?_is_native=true auth=client-1");
  EXPECT_EQ(account_snapshot()->email, "reader@example.com");

  ASSERT_TRUE(call("sign_out"));
  EXPECT_EQ(kept(), std::nullopt);
  EXPECT_FALSE(clerk_log_.any_contains("keychain"));
}

class NoKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_is("absent")) GTEST_SKIP() << "run by tests/desktop/keyring_test.sh";
  }
};

TEST_F(NoKeychain, EveryOperationSaysThereIsNoKeychain) {
  auto store = secret_service_store();
  const auto no_keychain = std::unexpected(std::string(kNoKeychain));
  EXPECT_EQ(store->open(), no_keychain);
  EXPECT_EQ(store->read(kService, "alice"), no_keychain);
  EXPECT_EQ(store->write(kService, "alice", "s"), no_keychain);
  EXPECT_EQ(store->remove(kService, "alice"), no_keychain);
  EXPECT_EQ(kNoKeychain, "This computer has no keychain tidewick can use.");
}

class NoKeychainSignIn : public testing::SignInWorld {
 protected:
  void SetUp() override {
    if (!keyring_is("absent")) GTEST_SKIP() << "run by tests/desktop/keyring_test.sh";
    SignInWorld::SetUp();
    set_credential_store(secret_service_store());
  }
};

// With no Secret Service on the bus the sign-in works in memory, and the user is told once that
// it ends with the process.
TEST_F(NoKeychainSignIn, SignInStillWorksWithTheTokenInMemory) {
  std::vector<std::string> told;
  set_sign_in_unkept_notice([&](const std::string& text) { told.push_back(text); });
  sign_in_by_email();
  set_sign_in_unkept_notice(nullptr);
  EXPECT_EQ(lock_session_store()->client_token, "client-1");
  EXPECT_EQ(told, std::vector<std::string>{
                      "tidewick can't keep you signed in on this computer: it has no keychain "
                      "tidewick can use. You stay signed in until tidewick quits."});
}

}  // namespace
}  // namespace tw
