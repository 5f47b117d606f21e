// The main window's page in the whole app on the test desktop: Home comes first, the sidebar and
// "show-page" switch pages, the folded sidebar survives a restart, and a saved answer written to
// the history folder before the start is listed on History and opened through `history_open`.
// Snapshots of the pages go to TW_BINARY_DIR/snapshots/.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk_app.h"
#include "src/clerk.h"
#include "src/commands.h"
#include "src/lib.h"
#include "src/selftest_mock.h"
#include "src/server.h"
#include "src/util/paths.h"
#include "tests/support/app_home.h"
#include "tests/support/sign_in_world.h"

namespace {

using shell::Json;
namespace fs = std::filesystem;

// Helpers every page script starts with: wait for a condition, read the shell's state.
constexpr const char* kPrelude = R"(
  const until = async (test, ms = 8000) => {
    for (let waited = 0; waited < ms; waited += 50) {
      const value = test();
      if (value) return value;
      await new Promise((r) => setTimeout(r, 50));
    }
    return test();
  };
  const shell = () => document.querySelector('.shell');
  const pageOf = () => shell()?.dataset.page ?? null;
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  // Types into a field the way React sees typing.
  const type = (selector, value) => {
    const field = document.querySelector(selector);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);
    field.dispatchEvent(new Event('input', {bubbles: true}));
  };
  const submit = (selector) => document.querySelector(selector).closest('form').requestSubmit();
  const settle = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 250)));
)";

fs::path snapshot_dir() {
  fs::path dir = fs::path(TW_BINARY_DIR) / "snapshots";
  fs::create_directories(dir);
  return dir;
}

// One step of driving the page: a script whose answer is kept, a snapshot, or an action of the
// core (an event sent to the page).
struct Step {
  std::string script;
  Json* answer = nullptr;
  std::string snapshot;
  std::function<void()> action;
};

Step script(std::string body, Json* answer = nullptr) {
  return {.script = std::move(body), .answer = answer};
}
Step snapshot(std::string name) {
  return {.snapshot = std::move(name)};
}
Step act(std::function<void()> action) {
  return {.action = std::move(action)};
}

// Runs steps on `main` one after another, then ends the app with 0; a failed script or snapshot
// ends it with 2 and keeps the reason.
class MainPage {
 public:
  explicit MainPage(shell::App& app) : app_(dynamic_cast<shell::GtkApp&>(app)) {}

  void drive(std::vector<Step> steps) {
    steps_ = std::move(steps);
    next_ = 0;
    step();
  }

  std::string failure;

 private:
  void step() {
    if (next_ == steps_.size()) return app_.exit(0);
    Step& current = steps_[next_++];
    if (current.action) {
      current.action();
      step();
    } else if (!current.snapshot.empty()) {
      app_.snapshot("main", snapshot_dir() / current.snapshot,
                    [this](std::expected<void, std::string> done) {
                      if (!done) return fail("snapshot: " + done.error());
                      step();
                    });
    } else {
      app_.evaluate_script("main", std::string(kPrelude) + current.script,
                           [this, answer = current.answer](auto result) {
                             if (!result) return fail("script: " + result.error());
                             Json value = Json::parse(*result, nullptr, false);
                             if (value.is_discarded()) return fail("script answered " + *result);
                             if (answer) *answer = std::move(value);
                             step();
                           });
    }
  }

  void fail(std::string why) {
    failure = std::move(why);
    app_.exit(2);
  }

  shell::GtkApp& app_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

class DesktopMain : public tw_test::AppHomeTest {
 protected:
  // The whole app, given up after 60 s (exit code 99); the steps start once `main` has loaded.
  // `after_setup` may change command bodies before any page calls.
  int run(std::function<void(shell::App&)> after_setup,
          std::function<std::vector<Step>(shell::App&)> steps) {
    std::optional<MainPage> page;
    tw::StartHooks hooks;
    hooks.after_setup = [&](shell::App& app) {
      app.runtime().after(std::chrono::seconds(60), [&app] { app.exit(99); });
      page.emplace(app);
      if (after_setup) after_setup(app);
    };
    bool started = false;
    hooks.on_window_event = [&](shell::App& app, const shell::WindowEvent& event) {
      if (event.kind != shell::WindowEventKind::PageLoaded || event.label != "main" || started)
        return;
      started = true;
      page->drive(steps(app));
    };
    const int code = tw::run_app({"tidewick"}, hooks);
    failure_ = page ? page->failure : "the app did not set up";
    return code;
  }
  std::string failure_;
};

// Wraps a command's body so the text argument `key` of each call is kept; the real body (or the
// "not available yet" answer of a missing one) still answers.
void record_calls(std::string_view name, std::string key, std::vector<std::string>& seen,
                  std::mutex& mutex) {
  auto real = tw::find_command_body(name);
  tw::register_command(name,
                       [real, key, &seen, &mutex](tw::CommandCall& call) -> tw::CommandResult {
                         {
                           std::lock_guard lock(mutex);
                           seen.push_back(call.args.text(key));
                         }
                         if (real) return (*real)(call);
                         return std::unexpected(std::string(tw::kNotAvailableYet));
                       });
}

TEST_F(DesktopMain, HomeComesFirstAndTheSidebarAndCoreEventsSwitchPages) {
  Json home, by_sidebar, by_event, coming_soon, invite, needed, notes_quiet, note_opened,
      reminder_shown, fold_events, samples;
  std::mutex mutex;
  std::vector<std::string> played, reports;
  std::size_t reports_before_focus = 0, reports_after_focus = 0;
  const auto reports_read = [&] {
    std::lock_guard lock(mutex);
    return reports.size();
  };
  const int code = run(
      [&](shell::App&) {
        record_calls("play_sample", "name", played, mutex);
        record_calls("platform_info", "-", reports, mutex);
      },
      [&](shell::App& app) {
        return std::vector<Step>{
            script(R"(
          await until(() => text('.hero') && text('.way-card'));
          await settle();
          return {
            page: pageOf(),
            hero: text('.hero'),
            signIn: text('#signin-title'),
            recent: text('.recent-empty'),
            rows: [...document.querySelectorAll('.nav-row .nav-label')].map((e) => e.textContent),
            foldTitle: document.querySelector('.fold-button')?.title,
            comingSoon: document.querySelectorAll('.coming-soon').length,
          };)",
                   &home),
            snapshot("main-home-empty.png"),
            script(R"(
          const content = document.querySelector('.content');
          content.scrollTo(0, content.scrollHeight);
          await settle();
          return {};)"),
            snapshot("main-home-bottom.png"),
            script(R"(
          document.querySelector('.nav-row[data-page="history"]').click();
          await until(() => pageOf() === 'history' && text('.page-header h1') === 'History');
          return {page: pageOf(), empty: text('.empty')};)",
                   &by_sidebar),
            act([&app] { app.emit_to("main", "show-page", "notes"); }),
            script(R"(
          await until(() => pageOf() === 'notes');
          return {page: pageOf()};)",
                   &by_event),
            // Not a page: nothing changes; then Settings, not built yet, shows the plain panel.
            act([&app] {
              app.emit_to("main", "show-page", "nowhere");
              app.emit_to("main", "show-page", "settings");
            }),
            script(R"(
          await until(() => pageOf() === 'settings');
          return {page: pageOf(), panel: text('.coming-soon')};)",
                   &coming_soon),
            // Invite friends has a row only while its page is open (no referral program here).
            act([&app] { app.emit_to("main", "show-page", "invite"); }),
            script(R"(
              await until(() => pageOf() === 'invite');
              const rows = () => [...document.querySelectorAll('.nav-row .nav-label')]
                  .map((e) => e.textContent);
              const open = {panel: text('.coming-soon'), row: rows().includes('Invite friends')};
              document.querySelector('.nav-row[data-page="settings"]').click();
              await until(() => pageOf() === 'settings');
              return {...open, rowAfter: rows().includes('Invite friends')};)",
                   &invite),
            // On Settings, "account-needed" brings Home with its sign-in block asking for
            // attention.
            act([&app] { app.emit_to("main", "account-needed", nullptr); }),
            script(R"(
          await until(() => pageOf() === 'home' && document.querySelector('.signin.is-needed'));
          await settle();
          return {
            page: pageOf(),
            needed: !!document.querySelector('.signin.is-needed'),
            focus: document.activeElement?.getAttribute('aria-label') ?? null,
          };)",
                   &needed),
            act([&app] { app.emit_to("main", "notes-changed", nullptr); }),
            script(R"(
          await settle();
          return {page: pageOf()};)",
                   &notes_quiet),
            act([&app] {
              app.emit_to("main", "notes-changed", "9d2c4e1a-0b7f-4c3e-8a5d-6f1e2b3c4d5e");
            }),
            script(R"(
          await until(() => pageOf() === 'notes');
          return {page: pageOf()};)",
                   &note_opened),
            act([&app] {
              app.emit_to("main", "show-reminder", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
            }),
            script(R"(
          await until(() => pageOf() === 'reminders');
          return {page: pageOf()};)",
                   &reminder_shown),
            act([&app] {
              app.emit_to("main", "selftest-fold", true);
              app.emit_to("main", "selftest-page", "home");
            }),
            script(R"(
          await until(() => shell().classList.contains('is-folded') && pageOf() === 'home');
          const folded = shell().classList.contains('is-folded');
          return {folded, page: pageOf()};)",
                   &fold_events),
            act([&app] { app.emit_to("main", "selftest-fold", false); }),
            // Two presses in one moment play the sample once; every button waits while it opens.
            script(R"(
          await until(() => !shell().classList.contains('is-folded'));
          const buttons = () => [...document.querySelectorAll('.sample-buttons button')];
          buttons()[0].click();
          buttons()[0].click();
          await new Promise((r) => requestAnimationFrame(r));
          const opening = buttons().map((b) => [b.textContent, b.disabled]);
          await until(() => buttons().every((b) => !b.disabled), 30000);
          return {opening, after: buttons().map((b) => [b.textContent, b.disabled])};)",
                   &samples),
            // Gaining the focus again reads the platform report again.
            act([&] {
              reports_before_focus = reports_read();
              app.get_window("main")->hide();
            }),
            script(R"(
              await new Promise((r) => setTimeout(r, 300));
              return {};)"),
            act([&app] {
              app.get_window("main")->show();
              app.get_window("main")->set_focus();
            }),
            script(R"(
              await until(() => document.hasFocus(), 3000);
              await new Promise((r) => setTimeout(r, 500));
              return {};)"),
            act([&] { reports_after_focus = reports_read(); }),
        };
      });
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(home["page"], "home");
  EXPECT_EQ(home["hero"], "Ask about anythingon your screen, and see it drawnAsk now AltShiftE");
  EXPECT_EQ(home["signIn"], "Sign in to ask about your screen");
  EXPECT_EQ(home["recent"], "What you ask shows up here, and opens again at once, for free.");
  EXPECT_EQ(home["rows"], Json::parse(R"(["Home", "History", "3D models", "3D diagrams", "Notes",
                                            "Snippets", "Reminders", "Settings"])"))
      << "Invite friends shows only while the referral program runs";
  EXPECT_EQ(home["foldTitle"], "Hide the sidebar (Ctrl+\\)");
  EXPECT_EQ(home["comingSoon"], 0);

  EXPECT_EQ(by_sidebar["page"], "history");
  EXPECT_EQ(by_sidebar["empty"],
            "Nothing yet. Press Alt+Shift+E and ask about anything on your screen.");
  EXPECT_EQ(by_event["page"], "notes");
  EXPECT_EQ(coming_soon["page"], "settings");
  EXPECT_EQ(coming_soon["panel"], "SettingsComing soon");
  EXPECT_EQ(invite["panel"], "Invite friendsComing soon");
  EXPECT_EQ(invite["row"], true);
  EXPECT_EQ(invite["rowAfter"], false);

  EXPECT_EQ(needed["page"], "home");
  EXPECT_EQ(needed["focus"], "Email address");
  EXPECT_EQ(notes_quiet["page"], "home") << "notes-changed without an id stays on the page";
  EXPECT_EQ(note_opened["page"], "notes");
  EXPECT_EQ(reminder_shown["page"], "reminders");
  EXPECT_EQ(fold_events["folded"], true);
  EXPECT_EQ(fold_events["page"], "home");

  EXPECT_EQ(samples["opening"], Json::parse(R"([["Opening…", true],
      ["Muscles of the shoulder", true], ["Tensors and targets", true]])"));
  EXPECT_EQ(samples["after"], Json::parse(R"([["How the F-35B hovers", false],
      ["Muscles of the shoulder", false], ["Tensors and targets", false]])"));
  EXPECT_GT(reports_after_focus, reports_before_focus) << "no platform_info read on focus";
  std::lock_guard lock(mutex);
  EXPECT_EQ(played, std::vector<std::string>{"f35"});
}

TEST_F(DesktopMain, TheFoldedSidebarStaysFoldedAfterARestart) {
  Json first, second;
  // Folded with Ctrl+\ as a key press reaches the page.
  int code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{
        script(R"(
          await until(() => shell());
          await settle();  // the page's key listener is in place once it has painted
          const before = shell().classList.contains('is-folded');
          window.dispatchEvent(new KeyboardEvent('keydown',
              {key: '\\', code: 'Backslash', ctrlKey: true, bubbles: true}));
          await until(() => shell().classList.contains('is-folded'));
          // The web process writes page storage to disk a moment later.
          await new Promise((r) => setTimeout(r, 1500));
          return {
            before,
            folded: shell().classList.contains('is-folded'),
            stored: localStorage.getItem('sidebar.folded'),
            title: document.querySelector('.fold-button').title,
            wordmark: document.querySelectorAll('.wordmark').length,
          };)",
               &first),
        snapshot("main-folded.png"),
    };
  });
  ASSERT_EQ(code, 0) << failure_;

  code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{
        script(R"(
          await until(() => shell());
          await settle();
          const folded = shell().classList.contains('is-folded');
          document.querySelector('.fold-button').click();
          await until(() => !shell().classList.contains('is-folded'));
          return {folded, stored: localStorage.getItem('sidebar.folded')};)",
               &second),
    };
  });
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(first["before"], false);
  EXPECT_EQ(first["folded"], true);
  EXPECT_EQ(first["stored"], "1");
  EXPECT_EQ(first["title"], "Show the sidebar (Ctrl+\\)");
  EXPECT_EQ(first["wordmark"], 0);
  EXPECT_EQ(second["folded"], true) << "the fold was not kept across the restart";
  EXPECT_EQ(second["stored"], "0");
}

// Saved answers in the history folder's format: index.json with times in seconds since
// 2001-01-01, one answer file each, and the marked picture of the first.
struct SavedAnswerFixture {
  std::string id, question, title;
  double age_hours;
  bool picture;
};

const std::vector<SavedAnswerFixture> kSaved = {
    {"0b7f6a4e-3f0c-4d59-9a51-2f3b1c9d8e01", "how does this hover?", "How the lift fan works", 2,
     true},
    {"5c2d9b1a-7e44-4b8f-8c3e-91d0a7b6f502", "what is a tensor", "Tensors, slowly", 24 * 3, false},
    {"a9e1c3d7-2b5f-4e6a-b8c9-0d1e2f3a4b03", "", "Muscles of the shoulder", 24 * 20, false},
};

constexpr double kSecondsFrom1970To2001 = 978307200;

void write_history_fixture(const fs::path& folder) {
  fs::create_directories(folder);
  const double now_s =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::ordered_json index = nlohmann::ordered_json::array();
  for (const auto& saved : kSaved) {
    const double at = now_s - saved.age_hours * 3600 - kSecondsFrom1970To2001;
    nlohmann::ordered_json entry;
    entry["id"] = saved.id;
    entry["question"] = saved.question;
    entry["key"] = saved.question;
    entry["highQuality"] = false;
    entry["hasPicture"] = saved.picture;
    entry["title"] = saved.title;
    entry["stepCount"] = 2;
    entry["created"] = at;
    entry["lastShown"] = at;
    entry["timesShown"] = 0;
    entry["notebook"] = true;
    index.push_back(entry);
    std::ofstream(folder / (saved.id + ".answer"))
        << "{\"t\":\"card\",\"title\":\"" << saved.title << "\"}\n{\"t\":\"step\",\"title\":\"a\"}";
    if (saved.picture) {
      GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 160, 120);
      gdk_pixbuf_fill(picture, 0x2f6fb0ff);
      gdk_pixbuf_save(picture, (folder / (saved.id + ".png")).c_str(), "png", nullptr, nullptr);
      g_object_unref(picture);
    }
  }
  std::ofstream(folder / "index.json") << index.dump(2);
}

// Until the history commands land in this tree the page's list comes from this reading of the
// fixture (the same JSON the real `history_list` answers); once they exist they are used as they
// are.
tw::CommandResult fixture_history_list(const fs::path& folder) {
  std::ifstream in(folder / "index.json");
  const Json index = Json::parse(in);
  Json list = Json::array();
  for (const auto& entry : index) {
    const auto ms = [](const Json& s) {
      return static_cast<std::int64_t>((s.get<double>() + kSecondsFrom1970To2001) * 1000);
    };
    list.push_back({{"id", entry["id"]},
                    {"question", entry["question"]},
                    {"title", entry["title"]},
                    {"stepCount", entry["stepCount"]},
                    {"hasPicture", entry["hasPicture"]},
                    {"highQuality", entry["highQuality"]},
                    {"notebook", entry.value("notebook", false)},
                    {"created", ms(entry["created"])},
                    {"lastShown", ms(entry["lastShown"])},
                    {"timesShown", entry["timesShown"]}});
  }
  return list;
}

TEST_F(DesktopMain, ASavedAnswerIsListedOnHistoryAndOpens) {
  const fs::path history = home_ / "data" / "app.tidewick.desktop" / "history";
  write_history_fixture(history);
  ASSERT_EQ(tw::app_data_dir(), home_ / "data" / "app.tidewick.desktop");

  std::mutex mutex;
  std::vector<std::string> opened, deleted;
  bool real_list = false;
  Json home, listed, after_open, after_delete;
  const int code = run(
      [&](shell::App& app) {
        real_list = tw::find_command_body("history_list").has_value();
        if (!real_list)
          tw::register_command("history_list", [history](tw::CommandCall&) {
            return fixture_history_list(history);
          });
        record_calls("history_open", "id", opened, mutex);
        record_calls("history_delete", "id", deleted, mutex);
        app.emit_to("main", "history-changed", nullptr);
      },
      [&](shell::App&) {
        return std::vector<Step>{
            script(R"(
              await until(() => document.querySelectorAll('.home-page .answer-row').length === 3);
              await settle();
              return {
                hero: text('.hero-text'),
                recent: [...document.querySelectorAll('.home-page .answer-title')]
                    .map((e) => e.textContent),
                count: text('.nav-row[data-page="history"] .nav-count'),
              };)",
                   &home),
            snapshot("main-home.png"),
            script(R"(
              document.querySelector('.nav-row[data-page="history"]').click();
              await until(() => document.querySelectorAll('.history-page .answer-row').length === 3);
              await settle();
              const rows = [...document.querySelectorAll('.history-page .answer-row')];
              return {
                headings: [...document.querySelectorAll('.group-heading')].map((e) => e.textContent),
                ids: rows.map((r) => r.dataset.id),
                titles: rows.map((r) => r.querySelector('.answer-title').textContent),
                subtitles: rows.map((r) => r.querySelector('.answer-subtitle')?.textContent ?? null),
                deleteTitle: rows[0].querySelector('.answer-delete').title,
              };)",
                   &listed),
            snapshot("main-history.png"),
            script(R"(
              document.querySelector('.history-page .answer-row .answer-open').click();
              await until(() => text('.banner'), 1500);
              return {banner: text('.banner')};)",
                   &after_open),
            script(R"(
              const id = document.querySelectorAll('.history-page .answer-row')[1].dataset.id;
              document.querySelectorAll('.history-page .answer-delete')[1].click();
              await settle();
              return {gone: !document.querySelector(`.answer-row[data-id="${id}"]`)};)",
                   &after_delete),
        };
      });
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(home["hero"], "2explained this week, 1 today");
  EXPECT_EQ(home["recent"], Json::parse(R"(["How the lift fan works", "Tensors, slowly",
                                              "Muscles of the shoulder"])"));
  EXPECT_EQ(home["count"], "3");

  EXPECT_EQ(listed["headings"], Json::parse(R"(["Today", "This week", "Earlier"])"));
  EXPECT_EQ(listed["ids"], Json::array({kSaved[0].id, kSaved[1].id, kSaved[2].id}));
  EXPECT_EQ(listed["titles"], Json::parse(R"(["How the lift fan works", "Tensors, slowly",
                                                "Muscles of the shoulder"])"));
  EXPECT_EQ(listed["subtitles"],
            Json::parse(R"(["how does this hover?", "what is a tensor", null])"));
  EXPECT_EQ(listed["deleteTitle"], "Delete from History");

  std::lock_guard lock(mutex);
  EXPECT_EQ(opened, std::vector<std::string>{kSaved[0].id});
  EXPECT_EQ(deleted, std::vector<std::string>{kSaved[1].id});
  if (!real_list) {
    // Without the history commands in this tree the open is answered "not available yet", and
    // the page shows that sentence as it came.
    EXPECT_EQ(after_open["banner"], tw::kNotAvailableYet);
  } else {
    EXPECT_TRUE(after_open["banner"].is_null()) << after_open.dump();
    EXPECT_EQ(after_delete["gone"], true);
  }
}

// Sign-in from Home against the self-test's mock of the sign-in service: the core's sentences
// show as they come, a good code signs in and the account shows, sign-out brings the block back.
class DesktopMainSignIn : public DesktopMain {
 protected:
  void SetUp() override {
    DesktopMain::SetUp();
    if (IsSkipped()) return;
    tw::set_credential_store(credentials_);
    tw::MockRoutes routes;
    routes.clerk = tw::mock_clerk_route(sign_in_);
    routes.app_api = tw::mock_app_api_route(store_);
    auto server = tw::MockServer::start(std::move(routes));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    tw::set_server_base_override(server_->base_url());
    tw::set_sign_in_base_override(server_->base_url() + "/clerk");
  }
  void TearDown() override {
    tw::set_sign_in_base_override(std::nullopt);
    tw::set_server_base_override(std::nullopt);
    tw::set_credential_store(nullptr);
    DesktopMain::TearDown();
  }
  std::shared_ptr<tw::SignInMock> sign_in_ = std::make_shared<tw::SignInMock>();
  std::shared_ptr<tw::MockStore> store_ = std::make_shared<tw::MockStore>();
  std::shared_ptr<tw::testing::MemoryCredentialStore> credentials_ =
      std::make_shared<tw::testing::MemoryCredentialStore>();
  std::unique_ptr<tw::MockServer> server_;
};

TEST_F(DesktopMainSignIn, AnEmailCodeSignsInFromHomeAndSignOutBringsTheBlockBack) {
  Json no_at, sent, wrong, signed_in, signed_out;
  const int code = run(nullptr, [&](shell::App&) {
    return std::vector<Step>{
        script(R"(
          await until(() => text('#signin-title'));
          await settle();
          type('input[aria-label="Email address"]', 'not an address');
          submit('input[aria-label="Email address"]');
          await until(() => text('.signin .banner'));
          return {banner: text('.signin .banner')};)",
               &no_at),
        script(R"(
          type('input[aria-label="Email address"]', '  reader@example.com ');
          submit('input[aria-label="Email address"]');
          await until(() => document.querySelector('input[aria-label="Code from the email"]'));
          await settle();
          return {
            sent: text('.signin-sent'),
            focus: document.activeElement?.getAttribute('aria-label') ?? null,
          };)",
               &sent),
        script(R"(
          type('input[aria-label="Code from the email"]', '000000');
          submit('input[aria-label="Code from the email"]');
          await until(() => text('.signin .banner'));
          return {banner: text('.signin .banner')};)",
               &wrong),
        script(R"(
          type('input[aria-label="Code from the email"]', '424242');
          submit('input[aria-label="Code from the email"]');
          await until(() => document.querySelector('.account-strip'));
          await settle();
          return {
            strip: text('.account-strip .account-sub'),
            row: text('.account-row .account-sub'),
            signIn: text('#signin-title'),
          };)",
               &signed_in),
        snapshot("main-home-signed-in.png"),
        script(R"(
          [...document.querySelectorAll('.account-strip button')]
              .find((b) => b.textContent === 'Sign out').click();
          await until(() => text('#signin-title'));
          return {row: text('.account-row .account-name'), strip: text('.account-strip')};)",
               &signed_out),
    };
  });
  ASSERT_EQ(code, 0) << failure_;

  EXPECT_EQ(no_at["banner"], "Enter an email address.");
  EXPECT_EQ(sent["sent"], "We sent a code to reader@example.com. It may take a minute to arrive.");
  EXPECT_EQ(sent["focus"], "Code from the email");
  EXPECT_EQ(wrong["banner"], "That code isn't right. Check the email and try again.");
  EXPECT_EQ(signed_in["strip"], "reader@example.com");
  EXPECT_EQ(signed_in["row"], "reader@example.com");
  EXPECT_TRUE(signed_in["signIn"].is_null()) << "the sign-in block stayed";
  EXPECT_EQ(signed_out["row"], "Sign in");
  EXPECT_TRUE(signed_out["strip"].is_null());
}

}  // namespace
