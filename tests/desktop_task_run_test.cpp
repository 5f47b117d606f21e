// Agent tasks on the test desktop, from the mark box to their ends, with the whole app in this
// process, the mock server as relay and Notion, and a stand-in browser that writes down what it
// is asked to open: a summary waits for "Yes, do it" (pressed as Ctrl+Enter on the card) and makes
// a Notion page; a mail opens Gmail's compose page without the made-up address; a reminder task
// makes its reminder file.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/desktop_entry.h"
#include "src/agent/notion.h"
#include "src/agent/recognize.h"
#include "src/agent/steps.h"
#include "src/agent/taskcard.h"
#include "src/ai/clerk.h"
#include "src/ai/server.h"
#include "src/app/lib.h"
#include "src/core/capture.h"
#include "src/mark/mark.h"
#include "src/platform/platform.h"
#include "src/selftest/selftest_mock.h"
#include "tests/support/app_home.h"
#include "tests/support/desktop_input.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/mark_box.h"
#include "tests/support/sign_in_world.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tw_test::mark_and_type;
using tw_test::move_pointer;
using tw_test::wait_until;

constexpr const char* kSummary = "is page ka summary notion me daal do";
constexpr const char* kMail = "[mail] ravi ko email likh do";
constexpr const char* kRemind = "[remind] kal rent yaad dilana";

struct Seen {
  std::string failure;
  tw::TaskView ready, done, mail, reminded;
  std::vector<tw::LoggedRequest> notion_posts;
  std::string opened;
  tw::StepOutcome unconnected;
  std::string opened_without_notion;
  std::string reminder_file;
};

class DesktopTaskRun : public tw_test::AppHomeTest {
 protected:
  static tw::TaskView view_of(shell::App& app) {
    auto& state = app.state<tw::TaskState>();
    auto lock = tw::lock_task_state(state);
    return state.view;
  }
  static bool phase_is(shell::App& app, std::string_view phase) {
    return view_of(app).phase == phase;
  }

  void screenshot(const std::string& name) {
    if (auto shot = tw::platform::screen()->capture({0, 0, 1920, 1080}))
      if (auto png = tw::png_bytes({std::move(shot->pixels), shot->width, shot->height}))
        std::ofstream(fs::path(TW_BINARY_DIR) / name, std::ios::binary) << *png;
  }

  // Types a task and waits until its card waits for the yes.
  std::string plan(shell::App& app, const std::string& task, tw::TaskView& out) {
    if (auto step = mark_and_type(app, task); !step.empty()) return step;
    if (!wait_until([&] { return phase_is(app, "ready") || phase_is(app, "failed"); }, 20s))
      return "\"" + task + "\" was not planned: " + view_of(app).phase;
    out = view_of(app);
    if (out.phase != "ready") return "\"" + task + "\" failed: " + out.result;
    std::this_thread::sleep_for(800ms);  // the page draws the plan
    return "";
  }
  std::string confirm(shell::App& app, tw::TaskView& out) {
    if (!tw::confirm_task(app, std::nullopt)) return "nothing to confirm";
    if (!wait_until([&] { return phase_is(app, "done") || phase_is(app, "failed"); }, 10s))
      return "the steps did not end";
    out = view_of(app);
    tw::hide_task_window(app);
    (void)wait_until([&] { return !tw::is_mark_window_visible(app); }, 5s);
    return "";
  }

  void scenario(shell::App& app, tw::MockServer& server, Seen& seen) {
    auto fail = [&](std::string step) { seen.failure = std::move(step); };
    if (!wait_until([&] { return tw::is_mark_page_ready(app); }, 15s))
      return fail("the marking page never reported ready");

    // A summary into Notion: the plan waits; Ctrl+Enter on the card runs it.
    if (auto step = plan(app, kSummary, seen.ready); !step.empty()) return fail(step);
    screenshot("desktop_task_ready.png");
    if (std::system("xdotool key ctrl+Return") != 0) return fail("xdotool could not press keys");
    if (!wait_until([&] { return phase_is(app, "done") || phase_is(app, "failed"); }, 10s))
      return fail("Ctrl+Enter did not run the plan: " + view_of(app).phase);
    seen.done = view_of(app);
    std::this_thread::sleep_for(800ms);
    screenshot("desktop_task_done.png");
    for (const auto& r : server.request_log()->snapshot())
      if (r.path == "/notion/v1/pages") seen.notion_posts.push_back(r);
    tw::hide_task_window(app);
    (void)wait_until([&] { return !tw::is_mark_window_visible(app); }, 5s);

    // A mail: Gmail's compose page opens in the browser, without the made-up address.
    tw::TaskView ran;
    if (auto step = plan(app, kMail, seen.mail); !step.empty()) return fail(step);
    if (auto step = confirm(app, ran); !step.empty()) return fail(step);
    if (ran.phase != "done") return fail("the mail did not open: " + ran.result);
    (void)wait_until([&] { return fs::exists(opened_file()); }, 5s);
    std::ifstream(opened_file()) >> seen.opened;

    // Without Notion a page step copies its text and opens Notion's site, but it made no page:
    // it is not reported as done.
    tw::notion_disconnect();
    std::filesystem::remove(opened_file());
    seen.unconnected = tw::do_task_step(app, {.action = "notion_page", .title = "T", .text = "x"});
    (void)wait_until([&] { return fs::exists(opened_file()); }, 5s);
    std::ifstream(opened_file()) >> seen.opened_without_notion;

    // A reminder: its file is written.
    if (auto step = plan(app, kRemind, seen.reminded); !step.empty()) return fail(step);
    if (auto step = confirm(app, ran); !step.empty()) return fail(step);
    if (ran.phase != "done") return fail("the reminder was not set: " + ran.result);
    for (const auto& entry : fs::recursive_directory_iterator(home_))
      if (entry.path().parent_path().filename() == "reminders" &&
          entry.path().extension() == ".json")
        seen.reminder_file =
            std::string(std::istreambuf_iterator<char>(std::ifstream(entry.path()).rdbuf()), {});
  }

  fs::path opened_file() const { return home_ / "opened"; }

  // A browser stand-in for http and https addresses: it writes the address down.
  void write_browser_entry() {
    const fs::path probe = home_ / "browser probe";
    std::ofstream(probe) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened_file().string()
                         << ".part' && mv '" << opened_file().string() << ".part' '"
                         << opened_file().string() << "'\n";
    fs::permissions(probe, fs::perms::owner_all);
    const fs::path apps = home_ / "data" / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "tw-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stand-in Browser\nNoDisplay=true\nExec="
        << shell::desktop_exec(probe, {}, "%u")
        << "\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    fs::create_directories(home_ / "config");
    std::ofstream(home_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=tw-browser.desktop\n"
           "x-scheme-handler/http=tw-browser.desktop\n";
  }
};

TEST_F(DesktopTaskRun, FromTheMarkBoxThroughReviewToTheSteps) {
  for (const char* task : {kSummary, kMail, kRemind})
    ASSERT_TRUE(tw::looks_like_task(task)) << task;
  write_browser_entry();
  auto server = tw::MockServer::start().value();
  tw::set_server_base_override(server->base_url());
  tw::set_token_override(std::string("tok-desktop"));
  tw::set_notion_base_override(server->base_url() + "/notion");
  auto keychain = std::make_shared<tw::testing::MemoryCredentialStore>();
  tw::set_credential_store(keychain);
  const std::string secret = "secret_desktopRun0123456789abcdef";
  auto connected = tw::notion_connect(
      secret, "https://www.notion.so/Reading-list-" + std::string(tw::kMockNotionPageDigits));
  ASSERT_TRUE(connected) << connected.error();

  Seen seen;
  const int code = run_scenario(150s, [&](shell::App& app) { scenario(app, *server, seen); });
  tw::set_server_base_override(std::nullopt);
  tw::set_token_override(std::nullopt);
  tw::set_notion_base_override(std::nullopt);
  tw::set_credential_store(nullptr);
  ASSERT_EQ(code, 0) << "the scenario did not end in time";
  ASSERT_EQ(seen.failure, "");

  EXPECT_EQ(seen.ready.title, "Summary to Notion");
  EXPECT_EQ(seen.ready.lines,
            std::vector<std::string>{"A new Notion page: “Page summary” (inside “Reading list”)."});
  EXPECT_EQ(seen.done.phase, "done");
  EXPECT_EQ(seen.done.result, "Notion page made: “Page summary” (inside “Reading list”).");
  ASSERT_TRUE(seen.done.link);
  ASSERT_EQ(seen.notion_posts.size(), 1u);
  EXPECT_EQ(seen.notion_posts[0].headers.at("authorization"), "Bearer " + secret);
  EXPECT_TRUE(
      std::string(seen.notion_posts[0].body["markdown"]).starts_with("- The page explains"));

  ASSERT_EQ(seen.mail.notes.size(), 1u);
  EXPECT_NE(seen.mail.notes[0].find(tw::kMockMailAddress), std::string::npos);
  EXPECT_EQ(seen.opened,
            "https://mail.google.com/mail/?view=cm&fs=1&su=Meeting%20tomorrow&body=Hi%20Meera%2C%"
            "0A%0AJust%20a%20reminder%20that%20we%20have%20a%20meeting%20tomorrow.%0A%0AThanks");

  // Copying the text and opening Notion is the step done, as the plan review announced it.
  EXPECT_TRUE(seen.unconnected.ok) << seen.unconnected.text;
  EXPECT_TRUE(seen.unconnected.text.starts_with(
      "Notion is not connected yet, so the text is copied and Notion is open"))
      << seen.unconnected.text;
  EXPECT_EQ(seen.opened_without_notion, "https://www.notion.so/");

  EXPECT_EQ(seen.reminded.lines, std::vector<std::string>{"A reminder: “Rent bharna”."});
  EXPECT_NE(seen.reminder_file.find("\"title\": \"Rent bharna\""), std::string::npos)
      << seen.reminder_file;
  EXPECT_NE(seen.reminder_file.find("\"dueAt\""), std::string::npos) << seen.reminder_file;
}

}  // namespace
