// The whole app started in this process on the test desktop: `main` comes from the embedded
// index under its policy, and page calls go through the real permission table and dispatcher.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>

#include "shell/gtk_app.h"
#include "src/app/lib.h"
#include "tests/support/app_home.h"

namespace {

using shell::Json;

// Runs in a page: what its bundle did, whether an inline script may run, and the answers of a
// few calls made through the page's own bridge channel.
constexpr const char* kProbe = R"(
  const call = (cmd, args) => window.webkit.messageHandlers.tidewick.postMessage(
      {cmd, args, key: window.__TIDEWICK__.key}).then(JSON.parse);
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineProbe = 1';
  document.body.appendChild(inline);
  for (let i = 0; i < 100 && !document.querySelector('.shell .nav-row'); ++i)
    await new Promise(r => setTimeout(r, 50));
  return {
    title: document.title,
    bundleRan: !!document.querySelector('.shell .nav-row'),
    inlineRan: window.inlineProbe === 1,
    sync: await call('login_item', {}),
    async: await call('note_html_now', {id: 'x'}),
    badArgs: await call('set_login_item', {on: 'yes'}),
    refused: await call('hq_event', {msg: {}}),
    cardOnly: await call('card_event', {msg: {type: 'ready'}}),
  };
)";

constexpr const char* kCardProbe = R"(
  return JSON.parse(await window.webkit.messageHandlers.tidewick.postMessage(
      {cmd: 'note_save', args: {id: 'x'}, key: window.__TIDEWICK__.key}));
)";

class DesktopApp : public tw_test::AppHomeTest {};

TEST_F(DesktopApp, MainPageRunsItsBundleUnderThePolicyAndCallsPassTheTable) {
  std::mutex mutex;
  Json main_result, card_result;
  bool main_visible = false;
  tw::StartHooks hooks;
  // The set-up makes the card window itself; its probe runs once both pages are loaded and the
  // main page's probe is done.
  bool card_loaded = false, main_done = false;
  auto probe_card = [&](shell::App& app) {
    dynamic_cast<shell::GtkApp&>(app).evaluate_script(
        "card", kCardProbe, [&app, &mutex, &card_result](auto result) {
          {
            std::lock_guard lock(mutex);
            card_result = result ? Json::parse(*result) : Json(result.error());
          }
          app.exit(0);
        });
  };
  hooks.on_window_event = [&](shell::App& app, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::PageLoaded) return;
    if (event.label == "main") {
      main_visible = app.get_window("main")->is_visible();
      dynamic_cast<shell::GtkApp&>(app).evaluate_script("main", kProbe, [&](auto result) {
        {
          std::lock_guard lock(mutex);
          main_result = result ? Json::parse(*result) : Json(result.error());
        }
        main_done = true;
        if (card_loaded) probe_card(app);
      });
    } else if (event.label == "card") {
      card_loaded = true;
      if (main_done) probe_card(app);
    }
  };
  hooks.on_window_event = [inner = hooks.on_window_event](shell::App& app,
                                                          const shell::WindowEvent& event) {
    static bool armed = false;
    if (!armed) {
      armed = true;
      app.runtime().after(std::chrono::seconds(40), [&app] { app.exit(99); });
    }
    inner(app, event);
  };
  ASSERT_EQ(tw::run_app({"tidewick"}, hooks), 0) << "the pages never answered";

  ASSERT_TRUE(main_result.is_object()) << main_result.dump();
  ASSERT_TRUE(card_result.is_object()) << card_result.dump();
  EXPECT_TRUE(main_visible);
  EXPECT_EQ(main_result["title"], "tidewick");
  EXPECT_TRUE(main_result["bundleRan"].get<bool>()) << main_result.dump();
  EXPECT_FALSE(main_result["inlineRan"].get<bool>()) << "inline scripts must be blocked";
  // The first start switches start at login on.
  EXPECT_EQ(main_result["sync"], (Json{{"ok", true}, {"value", true}}));
  // An asynchronous command answers through the bridge too (no note text is wanted).
  EXPECT_EQ(main_result["async"], (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(main_result["badArgs"]["ok"], false);
  EXPECT_NE(main_result["badArgs"]["error"].get<std::string>().find(
                "invalid args `on` for command `set_login_item`"),
            std::string::npos);
  EXPECT_EQ(main_result["refused"],
            (Json{{"ok", false}, {"error", "Command hq_event not allowed by ACL"}}));
  EXPECT_EQ(main_result["cardOnly"],
            (Json{{"ok", false}, {"error", "Command card_event not allowed by ACL"}}));
  EXPECT_EQ(card_result, (Json{{"ok", false}, {"error", "Command note_save not allowed by ACL"}}));
}

}  // namespace
