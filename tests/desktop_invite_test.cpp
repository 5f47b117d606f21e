// The Invite friends page and share links in the whole app on the test desktop, against the
// self-test's mock server over real HTTP: the page shows the code and the friends, opens its
// claim sheet, refuses a photo one byte over 5 MB and sends one at the limit, copies the invite
// to the X clipboard, and recovers from a failed read; a finished answer becomes a link on the
// clipboard that is listed, copied and stopped. Snapshots go to TW_BINARY_DIR/snapshots/.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/clipboard.h"
#include "src/account/referrals.h"
#include "src/ai/server.h"
#include "src/card/share.h"
#include "src/export/share.h"
#include "src/selftest/selftest_mock.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/main_page.h"
#include "tests/support/x_clipboard.h"

namespace {

using shell::Json;
using namespace tw_test;

// A file of `bytes` bytes chosen in the claim sheet's file field, as the file chooser hands it.
std::string choose_photo(std::size_t bytes) {
  // The zero-filled bytes are made inside the page, so the script text stays short even for a file
  // of several megabytes. Assigning `input.files` from script fires no change event, hence the one
  // dispatched by hand. The fragment has no return of its own: the caller appends its wait and its
  // answer.
  return "const file = new File([new Uint8Array(" + std::to_string(bytes) +
         ")], 'id card.png', {type: 'image/png'});"
         "const input = document.querySelector('.claim-form input[type=file]');"
         "const chosen = new DataTransfer(); chosen.items.add(file); input.files = chosen.files;"
         "input.dispatchEvent(new Event('change', {bubbles: true}));";
}

// Each test gets a fresh store and server, since gtest builds a new fixture object per test, so
// rows and files left by one test never show up in another.
class DesktopInvite : public DesktopMain {
 protected:
  void SetUp() override {
    DesktopMain::SetUp();
    tw::MockRoutes routes;
    // The route shares `store_` with the fixture, which lets a test look directly at what the app
    // sent.
    routes.app_api = tw::mock_app_api_route(store_);
    server_ = tw::MockServer::start(std::move(routes)).value();
    // The overrides are set through free functions and are not part of the fixture, so TearDown
    // has to clear them. They are in place before a test calls run(), and the app's first request
    // already goes to the mock.
    tw::set_server_base_override(server_->base_url());
    tw::set_token_override("tok-desktop");
  }
  // Runs even when an ASSERT ended the test body early. `server_` is still alive here and goes
  // only with the fixture object, after the overrides that point to it are cleared.
  void TearDown() override {
    tw::set_token_override(std::nullopt);
    tw::set_server_base_override(std::nullopt);
    DesktopMain::TearDown();
  }
  // Gives nothing for no claim and also for two or more, so a form sent twice fails the test just
  // as a missing claim does. The item is copied while the lock is held, so the caller can read it
  // without the mutex.
  std::optional<Json> only_claim() {
    std::lock_guard lock(store_->mutex);
    auto kind = store_->rows.find("referral_claims");
    if (kind == store_->rows.end() || kind->second.size() != 1) return std::nullopt;
    return kind->second.begin()->second.item;
  }
  // Reads the X clipboard from another thread while the app's loop keeps serving it.
  std::vector<Step> read_clipboard(std::optional<std::expected<std::string, std::string>>& into) {
    // Both steps need the same future and run after this function has returned, so it lives in a
    // shared_ptr that each lambda holds. `into` is held by reference and must outlive the run.
    auto reading = std::make_shared<std::future<std::expected<std::string, std::string>>>();
    return {act([reading] {
              *reading = std::async(std::launch::async, [] { return read_x_clipboard_text(); });
            }),
            wait_until("the clipboard reader", [reading, &into] {
              // A zero wait only polls, which leaves the loop free to answer the reader's request
              // for the clipboard. The explicit `std::launch::async` above matters here: a
              // deferred task would never report ready.
              if (reading->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
              // get() empties the future and may be called only once; returning true straight
              // after it ends the wait.
              into = reading->get();
              return true;
            })};
  }

  std::shared_ptr<tw::MockStore> store_ = std::make_shared<tw::MockStore>();
  std::unique_ptr<tw::MockServer> server_;
};

TEST_F(DesktopInvite, TheCodeTheFriendsAndAClaimWithAPhotoAtTheLimit) {
  // The scripts' answers are written here through pointers, so these stand outside the lambda that
  // builds the steps.
  Json shown, too_large, sent, copied;
  std::optional<std::expected<std::string, std::string>> clipboard;
  std::vector<Step> steps;
  const int code = run(nullptr, [&](shell::App& app) {
    steps = {
        script("await until(() => shell()); await settle(); return true;"),
        act([&app] { app.emit_to("main", "show-page", "invite"); }),
        script(R"(
          await until(() => text('.invite-code') && document.querySelector('.claim-form'));
          await settle();
          return {
            page: pageOf(),
            code: text('.invite-code'),
            link: text('.invite-link'),
            friends: texts('.invite-friend-name'),
            statuses: texts('.invite-friend-status'),
            sheet: document.querySelector('.dialog h2')?.textContent,
            inviteRow: !!document.querySelector('.nav-row[data-page="invite"] .nav-dot'),
          };)",
               &shown),
        snapshot("invite-claim-sheet.png"),
        script(choose_photo(tw::kMaxClaimPhotoBytes + 1) + R"(
          await until(() => text('.claim-form .banner'));
          return {problem: text('.claim-form .banner'), file: text('.claim-file-name')};)",
               &too_large),
        script(choose_photo(tw::kMaxClaimPhotoBytes) + R"(
          await until(() => text('.claim-file-name') === 'id card.png', 15000);
          const fields = document.querySelectorAll('.claim-form input.field');
          type(fields[0], 'IIT Delhi');
          type(fields[1], ' asha.k@okaxis ');
          type(fields[2], 'Asha K');
          document.querySelector('.claim-form .invite-check input').click();
          await settle();
          submit('.claim-form .btn-primary');
          await until(() => !document.querySelector('.claim-form') && text('.invite-notice-text'), 20000);
          return {notice: text('.invite-notice-text')};)",
               &sent),
        wait_until("the claim at the mock", [&] { return only_claim().has_value(); }),
        script(R"(
          buttonNamed('Copy invite').click();
          await until(() => text('.invite-notice-text') === 'Invite copied');
          await settle();
          return {notice: text('.invite-notice-text')};)",
               &copied),
        snapshot("invite-page.png"),
    };
    // A braced list can't take in a whole vector, so the two reading steps are appended. They come
    // after the "Invite copied" notice, when the copy has been made.
    for (auto& step : read_clipboard(clipboard)) steps.push_back(std::move(step));
    return steps;
  });
  // Checked before any answer is read: a step that never ran leaves its Json null, and the
  // comparisons below would then hide the real cause given in `failure_`.
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(shown["page"], "invite");
  EXPECT_EQ(shown["code"], "TWK7Q2");
  EXPECT_EQ(shown["link"], "https://tidewick.app/r/TWK7Q2");
  EXPECT_EQ(shown["friends"], Json({"Asha", "Ravi", "Neha", "Arjun"}));
  EXPECT_EQ(shown["statuses"][0], "Joined, not qualified yet");
  // No script step opens the sheet; it is up once the invite page has loaded.
  EXPECT_EQ(shown["sheet"], "Congratulations, you are eligible for ₹100");
  EXPECT_EQ(shown["inviteRow"], true);

  EXPECT_EQ(too_large["problem"], "The photo can be at most 5 MB.");
  // The refused file is not kept as the choice. With the next script this fixes the limit as
  // inclusive: one byte more is refused, exactly the limit is sent.
  EXPECT_EQ(too_large["file"], "No file chosen");

  EXPECT_EQ(sent["notice"], "Claim sent");
  const auto claim = only_claim();
  ASSERT_TRUE(claim);
  EXPECT_EQ((*claim)["college_name"], "IIT Delhi");
  // Typed with a space on either side, it arrives trimmed.
  EXPECT_EQ((*claim)["upi_id"], "asha.k@okaxis");
  EXPECT_EQ((*claim)["payee_name"], "Asha K");
  // The ticked box arrives as the text "true", not as a JSON boolean.
  EXPECT_EQ((*claim)["confirm"], "true");
  // Chosen as "id card.png"; the space is gone by the time the name is stored.
  EXPECT_EQ((*claim)["file_name"], "idcard.png");
  EXPECT_EQ((*claim)["photo_bytes"], tw::kMaxClaimPhotoBytes);

  // Two layers can fail: the optional is empty if the reader never finished, and the expected
  // inside holds an error if the read itself failed. The double dereference below needs both
  // checks.
  ASSERT_TRUE(clipboard && *clipboard) << (clipboard ? clipboard->error() : "no read");
  EXPECT_EQ(**clipboard,
            "I use tidewick to understand anything on my screen: mark it and it explains with "
            "pictures. Try it with my invite: https://tidewick.app/r/TWK7Q2");
}

TEST_F(DesktopInvite, AFailedReadSaysSoAndTryAgainLoadsTheInvites) {
  Json failed, loaded;
  // Kept before the override is replaced, so that a later step can point the app back to the
  // running mock.
  const std::string mock = server_->base_url();
  // Nothing normally listens on port 1 of the loopback address, so the connection is refused at
  // once and the first read fails without waiting for a time-out.
  tw::set_server_base_override("http://127.0.0.1:1");
  const int code = run(nullptr, [&](shell::App& app) {
    return std::vector<Step>{
        script("await until(() => shell()); await settle(); return true;"),
        act([&app] { app.emit_to("main", "show-page", "invite"); }),
        script(R"(
          await until(() => text('.invite-failed'));
          return {banner: text('.invite-failed .banner'), retry: !!buttonNamed('Try again')};)",
               &failed),
        act([mock] { tw::set_server_base_override(mock); }),
        script(R"(
          buttonNamed('Try again').click();
          await until(() => text('.invite-code'));
          return {code: text('.invite-code'), failed: !!document.querySelector('.invite-failed')};)",
               &loaded),
    };
  });
  ASSERT_EQ(code, 0) << failure_;
  EXPECT_TRUE(failed["banner"].get<std::string>().starts_with("Couldn't load your invites. "))
      << failed.dump();
  // The fixed opening is 28 characters long, so more than 30 means that a reason follows it.
  EXPECT_GT(failed["banner"].get<std::string>().size(), 30u) << failed.dump();
  EXPECT_EQ(failed["retry"], true);
  // Comparing the whole object checks that the code appeared and that the failure panel went away
  // in the same look at the page.
  EXPECT_EQ(loaded, Json({{"code", "TWK7Q2"}, {"failed", false}}));
}

TEST_F(DesktopInvite, AFinishedAnswerBecomesALinkThatIsListedCopiedAndStopped) {
  std::string link;
  // Two separate reads, one after sharing and one after the copy command, so that neither can
  // stand in for the other.
  std::optional<std::expected<std::string, std::string>> after_share, after_copy;
  Answer listed, stopped, listed_after;
  std::vector<Step> steps;
  const int code = run(nullptr, [&](shell::App& app) {
    steps = {
        act([&app] {
          tw::share_card(app, Json{{"scene", tw::canned_answer(tw::CannedAnswer::F35Card)},
                                   {"question", "How does the F-35B hover?"},
                                   {"title", ""}});
        }),
        wait_until("the link",
                   [&app, &link] {
                     // The share finishes outside this step, so its state is read under its mutex.
                     // A link counts only once `busy` is off, and it is copied out before the lock
                     // goes.
                     auto& state = app.state<tw::ShareState>();
                     std::lock_guard lock(state.mutex);
                     if (state.busy || !state.last_link) return false;
                     link = *state.last_link;
                     return true;
                   }),
    };
    // This read has to come before the next step, which overwrites the clipboard.
    for (auto& step : read_clipboard(after_share)) steps.push_back(std::move(step));
    steps.push_back(act([&] {
      // Written over, so that the copy below is what puts the link back.
      (void)shell::clipboard::write_text("something else");
      listed = call_command(app, "main", "shares_list");
      // Guards the `(*listed)[0]` in the copy command below. The ASSERT leaves only this lambda,
      // not the test body.
      ASSERT_TRUE(listed && listed->size() == 1) << (listed ? listed->dump() : listed.error());
      (void)main_ok(app, "share_copy", {{"url", (*listed)[0]["url"]}});
    }));
    for (auto& step : read_clipboard(after_copy)) steps.push_back(std::move(step));
    steps.push_back(act([&] {
      // Stopping goes by the entry's code, while copying went by its url; both come from the one
      // listing taken earlier. The list is asked for again right after the stop, with no wait
      // between.
      stopped = call_command(app, "main", "share_stop", {{"code", (*listed)[0]["code"]}});
      listed_after = call_command(app, "main", "shares_list");
    }));
    return steps;
  });
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_TRUE(tw::parse_share_link(link)) << link;
  ASSERT_TRUE(after_share && *after_share);
  EXPECT_EQ(**after_share, link);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["url"], link);
  // The card was shared with an empty title, so the listed title falls back to the question.
  EXPECT_EQ((*listed)[0]["title"], "How does the F-35B hover?");
  ASSERT_TRUE(after_copy && *after_copy);
  EXPECT_EQ(**after_copy, link);
  // A default Json is null: the stop command succeeds without a value, whereas the list below must
  // be an empty array.
  EXPECT_EQ(stopped, Json());
  EXPECT_EQ(listed_after, Json::array());

  // The link's thumbnail is a JPEG of the card's last step, at most 1200 pixels wide.
  std::lock_guard lock(store_->mutex);
  // Stays empty if no key starts with "thumbs/", which tells a missing thumbnail from one with the
  // wrong contents.
  std::optional<std::string> thumb;
  for (const auto& [key, bytes] : store_->files)
    if (key.starts_with("thumbs/")) thumb = bytes;
  ASSERT_TRUE(thumb);
  // A JPEG opens with the start-of-image marker FF D8, and the next FF begins the marker after it.
  EXPECT_TRUE(thumb->starts_with("\xFF\xD8\xFF"));
}

}  // namespace
