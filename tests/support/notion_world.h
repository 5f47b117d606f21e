// A fixture for tests against the mock server's Notion routes over real HTTP: the app pointed at
// them, an in-memory credential store, and no Notion page chosen yet.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "src/agent/notion.h"
#include "src/ai/clerk.h"
#include "src/core/settings.h"
#include "src/selftest/selftest_mock.h"
#include "tests/support/sign_in_world.h"

namespace tw_test {

class NotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = tw::MockServer::start().value();
    tw::set_notion_base_override(server_->base_url() + "/notion");
    tw::set_credential_store(store_);
    tw::update_settings([](tw::Settings& s) {
      s.notion_page_id.reset();
      s.notion_page_name.reset();
    });
  }
  void TearDown() override {
    tw::set_notion_base_override(std::nullopt);
    tw::set_credential_store(nullptr);
  }

  std::unique_ptr<tw::MockServer> server_;
  std::shared_ptr<tw::testing::MemoryCredentialStore> store_ =
      std::make_shared<tw::testing::MemoryCredentialStore>();
};

}  // namespace tw_test
