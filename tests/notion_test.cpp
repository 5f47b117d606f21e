// The Notion connection against the mock server's Notion routes over real HTTP, with an
// in-memory credential store: page links, connecting, the API's error answers, the status and
// disconnecting, and where the secret may go.
#include "src/agent/notion.h"

#include <gtest/gtest.h>

#include "src/ai/clerk.h"
#include "src/core/settings.h"
#include "src/selftest/selftest_mock.h"
#include "tests/support/log_capture.h"
#include "tests/support/notion_world.h"
#include "tests/support/sign_in_world.h"
#include "tests/support/xdg_home.h"

namespace {

// Checks that connecting, reporting the status and disconnecting leave the right traces in three
// places: the credential store, the settings file and the mock server's request log. The server
// tests share one fixture, which adds a request counter to the server_ and store_ of its base
// class, while the two table-driven suites call the link and title readers directly. The temporary
// home is registered during static initialisation, before the tests run, and release() hands the
// object to GoogleTest, which deletes it. The API base override is process-wide state, so the test
// that sets it clears it again.
[[maybe_unused]] auto* const xdg_home =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// Has no blank inside, so it passes the form check in notion_connect; the tests search the
// settings file and the log for the whole value.
const std::string kSecret = "secret_abcdefghijklmnopqrstuvwxyz0123";
// Carries a title before the digits and a query after them, so each connect also runs the link
// parsing.
const std::string kLink =
    "https://www.notion.so/acme/Reading-list-" + std::string(tw::kMockNotionPageDigits) + "?pvs=4";

struct LinkCase {
  // Becomes part of the GoogleTest test name, so it must be unique and hold just letters, digits
  // and underscores.
  std::string name;
  std::string link;
  // nullopt means that the link holds no page id.
  std::optional<std::string> id;
};

class NotionPageId : public ::testing::TestWithParam<LinkCase> {};

TEST_P(NotionPageId, ReadsTheLastThirtyTwoHexDigits) {
  EXPECT_EQ(tw::notion_page_id(GetParam().link), GetParam().id);
}

// The first row loses its query, and the 32 digits after "My-Page-" come back in lower case,
// hyphenated 8-4-4-4-12. The "s" of "Notes" is no hex digit, so it cannot fill up the 31 digits
// behind it. Digits that stand after the "?" do not count.
INSTANTIATE_TEST_SUITE_P(
    Links, NotionPageId,
    ::testing::Values(
        LinkCase{"TitleAndQuery",
                 "https://www.notion.so/acme/My-Page-0123456789ABCDEF0123456789abcdef?pvs=4",
                 "01234567-89ab-cdef-0123-456789abcdef"},
        LinkCase{"OnlyTheIdWithFragmentAndSlash",
                 "  https://notion.so/0123456789abcdef0123456789abcdef/#block ",
                 "01234567-89ab-cdef-0123-456789abcdef"},
        LinkCase{"HyphenatedId", "01234567-89ab-cdef-0123-456789abcdef",
                 "01234567-89ab-cdef-0123-456789abcdef"},
        LinkCase{"ThirtyOneDigits", "https://www.notion.so/Notes-0123456789abcdef0123456789abcde",
                 std::nullopt},
        LinkCase{"NotHex", "https://www.notion.so/Page-0123456789abcdef0123456789abcdeg",
                 std::nullopt},
        LinkCase{"DigitsOnlyInTheQuery",
                 "https://www.notion.so/page?id=0123456789abcdef0123456789abcdef", std::nullopt}),
    [](const auto& info) { return info.param.name; });

class NotionConnection : public tw_test::NotionTest {
 protected:
  // Counts just the paths under /notion/, so requests to other routes of the mock server do not
  // disturb the tests that expect exactly zero or one.
  std::size_t notion_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_->request_log()->snapshot())
      count += request.path.starts_with("/notion/") ? 1 : 0;
    return count;
  }
};

TEST_F(NotionConnection, ConnectsReadsTheTitleKeepsTheSecretAndDisconnects) {
  // Created before the connect and read after the disconnect, so the search for the secret covers
  // the log of both calls.
  tw::testing::LogCapture logged("notion");
  // The blanks and the newline must be trimmed: the store and the Authorization header are
  // compared with the bare secret below.
  auto status = tw::notion_connect("  " + kSecret + "\n", kLink);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (tw::NotionStatus{true, "Reading list"}));
  EXPECT_EQ(tw::notion_status_json(*status).dump(),
            R"({"connected":true,"pageName":"Reading list"})");
  EXPECT_EQ(*store_->read("app.tidewick.notion", "integration-secret").value(), kSecret);
  const tw::Settings settings = tw::load_settings();
  EXPECT_EQ(settings.notion_page_id, std::string(tw::kMockNotionPageId));
  EXPECT_EQ(settings.notion_page_name, "Reading list");
  const auto seen = server_->request_log()->snapshot();
  // Fatal on purpose, because back() on an empty vector is undefined.
  ASSERT_FALSE(seen.empty());
  const auto& request = seen.back();
  EXPECT_EQ(request.path, "/notion/v1/pages/" + std::string(tw::kMockNotionPageId));
  EXPECT_EQ(request.headers.at("authorization"), "Bearer " + kSecret);
  EXPECT_EQ(request.headers.at("notion-version"), "2026-03-11");
  // The file is read as raw text instead of through load_settings, so the secret would be found
  // under any key.
  const auto file = tw::settings_path();
  ASSERT_TRUE(file);
  EXPECT_EQ(tw_test::slurp(*file).find(kSecret), std::string::npos) << "the secret reached a file";

  EXPECT_EQ(tw::notion_disconnect(), (tw::NotionStatus{false, ""}));
  EXPECT_FALSE(store_->read("app.tidewick.notion", "integration-secret").value());
  EXPECT_FALSE(tw::load_settings().notion_page_id);
  EXPECT_TRUE(logged.has("info notion: connected to a page"));
  EXPECT_FALSE(logged.any_contains(kSecret)) << "the secret reached the log";
}

// A keyring that cannot store names its D-Bus objects; the user reads a sentence, the log the rest.
TEST_F(NotionConnection, AKeyringThatCannotStoreIsSaidPlainly) {
  tw::testing::LogCapture logged("notion");
  store_->fail_writes(
      "Cannot create an item in a locked collection "
      "/org/freedesktop/secrets/collection/login");
  auto status = tw::notion_connect(kSecret, kLink);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "tidewick can't keep the Notion secret on this computer: its keychain would not store "
            "it (it may be locked or have no default collection).");
  // A secret that could not be stored must leave no page behind in the settings.
  EXPECT_FALSE(tw::load_settings().notion_page_id);
  EXPECT_TRUE(logged.any_contains("/org/freedesktop/secrets/collection/login"));
}

TEST_F(NotionConnection, RefusesWhatIsNoSecretOrNoPageLinkWithoutAsking) {
  const std::string not_a_secret =
      "That does not look like a Notion secret. Copy it from the integrations page of your Notion "
      "profile (notion.so/profile/integrations).";
  EXPECT_EQ(tw::notion_connect(std::string(19, 'a'), kLink).error(), not_a_secret);
  EXPECT_EQ(tw::notion_connect("secret_abcdefghij klmnopqrstu", kLink).error(), not_a_secret);
  // U+00A0 is the two bytes C2 A0 in UTF-8, so a check for ASCII blanks alone would let it
  // through.
  EXPECT_EQ(tw::notion_connect("secret_abcdefghij\u00a0klmnopqrstu", kLink).error(), not_a_secret);
  EXPECT_EQ(tw::notion_connect(kSecret, "https://www.notion.so/Page-0123456789abcdef").error(),
            "Paste the link of a Notion page (Share → Copy link).");
  // Read after all four refusals, so it shows that none of them sent a request.
  EXPECT_EQ(notion_requests(), 0u);
}

TEST_F(NotionConnection, TheApisRefusalsBecomeSentencesAndChangeNothing) {
  EXPECT_EQ(tw::notion_connect(std::string(tw::kMockNotionRefusedSecret), kLink).error(),
            "Notion did not accept the secret. Paste a new one in Settings → Tasks.");
  // The id is well formed but names another page than the mock's, so this refusal comes from the
  // server and not from the link check.
  EXPECT_EQ(
      tw::notion_connect(kSecret, "https://www.notion.so/Other-0123456789abcdef0123456789abcdef")
          .error(),
      "Notion page not found. Open that page → ••• → Connections and add your integration.");
  EXPECT_FALSE(store_->read("app.tidewick.notion", "integration-secret").value());
  EXPECT_FALSE(tw::load_settings().notion_page_id);
  EXPECT_EQ(tw::notion_status(), (tw::NotionStatus{false, ""}));
}

TEST_F(NotionConnection, WithoutAKeychainTheConnectFailsAfterReadingThePage) {
  store_->set_available(false);
  EXPECT_EQ(tw::notion_connect(kSecret, kLink).error(),
            "This computer has no keychain tidewick can use.");
  // One request shows the order inside the connect: the page is read first, and the missing
  // keychain stops it afterwards.
  EXPECT_EQ(notion_requests(), 1u);
  EXPECT_FALSE(tw::load_settings().notion_page_id);
  // Disconnecting still forgets the page.
  tw::update_settings([](tw::Settings& s) { s.notion_page_id = "x"; });
  EXPECT_EQ(tw::notion_disconnect(), (tw::NotionStatus{false, ""}));
  EXPECT_FALSE(tw::load_settings().notion_page_id);
}

TEST_F(NotionConnection, ASecretGoneFromTheStoreReadsAsDisconnected) {
  ASSERT_TRUE(tw::notion_connect(kSecret, kLink));
  ASSERT_TRUE(store_->remove("app.tidewick.notion", "integration-secret"));
  // The connected flag follows the secret in the store, while the name still comes from the
  // settings; after notion_disconnect both are empty.
  EXPECT_EQ(tw::notion_status(), (tw::NotionStatus{false, "Reading list"}));
}

struct TitleCase {
  std::string name;
  // Ordered, because plain nlohmann::json sorts its keys: "A" would then come before "Z" and the
  // first title would be "second".
  nlohmann::ordered_json page;
  std::string title;
};

class NotionPageTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(NotionPageTitle, JoinsThePlainTextOfTheFirstTitleProperty) {
  EXPECT_EQ(tw::notion_page_title(GetParam().page), GetParam().title);
}

// In the first row the pieces "A" and "B" join to "AB", the piece without plain_text adds nothing,
// and the later title property is ignored. An empty title, one of the wrong type and a page
// without properties fall back to "Untitled".
INSTANTIATE_TEST_SUITE_P(
    Pages, NotionPageTitle,
    ::testing::Values(
        TitleCase{"FirstTitleInMemberOrder",
                  nlohmann::ordered_json::parse(
                      R"({"properties":{"Z":{"type":"title","title":[{"plain_text":"A"},)"
                      R"({"plain_text":"B"},{"text":"no plain"}]},)"
                      R"("A":{"type":"title","title":[{"plain_text":"second"}]}}})"),
                  "AB"},
        TitleCase{
            "EmptyTitle",
            nlohmann::ordered_json::parse(R"({"properties":{"N":{"type":"title","title":[]}}})"),
            "Untitled"},
        TitleCase{
            "TitleNotAnArray",
            nlohmann::ordered_json::parse(R"({"properties":{"N":{"type":"title","title":"x"}}})"),
            "Untitled"},
        TitleCase{"NoProperties", nlohmann::ordered_json::parse(R"({"object":"page"})"),
                  "Untitled"}),
    [](const auto& info) { return info.param.name; });

TEST(NotionBase, PlainHttpOnlyToThisComputer) {
  tw::set_notion_base_override("http://example.com");
  EXPECT_EQ(tw::notion_api_base(), "https://api.notion.com");
  // A loopback address is accepted over plain HTTP and loses its trailing slash, so a path can be
  // appended without doubling it.
  tw::set_notion_base_override("http://127.0.0.1:9/notion/");
  EXPECT_EQ(tw::notion_api_base(), "http://127.0.0.1:9/notion");
  // Clears the process-wide override, so later tests do not inherit the loopback address.
  tw::set_notion_base_override(std::nullopt);
  EXPECT_EQ(tw::notion_api_base(), "https://api.notion.com");
}

}  // namespace
