// Desktop notifications against a notification daemon on a private session bus: the platform
// layer itself, and due reminders raised through it end to end.
#include "src/platform/notify.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/testing/recording_app.h"
#include "src/core/commands.h"
#include "src/core/dispatch.h"
#include "src/core/sync_requests.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/util/uuid.h"
#include "tests/support/fake_notification_daemon.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tw_test::FakeNotificationDaemon;

// A dbus-daemon of the tests' own, so the desktop's daemon (if any) is never involved. The
// bus's address is set before anything in the process opens the session bus.
class PrivateSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    // The notifier keeps the shared bus connection for the life of the process. That connection
    // ends the process when its bus goes away, so it is told not to; the bus is stopped without
    // waiting for the connection to go, and the handle is left to the process's end (releasing
    // it would wait 30 s for the connection).
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(shared, FALSE);
      g_object_unref(shared);
    }
    g_test_dbus_stop(bus_);
  }

 private:
  GTestDBus* bus_ = nullptr;
};

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

std::shared_ptr<platform::Notifier> notifier() {
  return platform::desktop_notifier("tidewick");
}

// Collects the keys the handler receives, from the notifier's thread.
struct Keys {
  std::mutex mutex;
  std::vector<std::string> keys;
  platform::ActionHandler handler() {
    return [this](std::string_view key) {
      std::lock_guard lock(mutex);
      keys.emplace_back(key);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return keys;
  }
};

platform::Notification sample() {
  return {"Call <Ana>",
          "Bring the 3 & 4 <b>plans</b>",
          "/tmp/tidewick-icon.png",
          {{"complete:one", "Complete"}, {"snooze:one", "Snooze"}},
          "open:one"};
}

TEST(Notify, ShowsTitleBodyActionsAndTheAppsEntry) {
  FakeNotificationDaemon daemon;
  ASSERT_TRUE(daemon.owns_name());
  Keys keys;
  auto shown = notifier()->show(sample(), keys.handler());
  ASSERT_TRUE(shown) << shown.error();
  const auto notifications = daemon.shown();
  ASSERT_EQ(notifications.size(), 1u);
  const auto& notification = notifications[0];
  EXPECT_EQ(notification.app_name, "tidewick");
  EXPECT_EQ(notification.summary, "Call <Ana>");
  // The daemon takes markup in the body, so the text's own angle brackets are escaped.
  EXPECT_EQ(notification.body, "Bring the 3 &amp; 4 &lt;b&gt;plans&lt;/b&gt;");
  EXPECT_EQ(notification.icon, "file:///tmp/tidewick-icon.png");
  EXPECT_THAT(notification.actions,
              ElementsAre("default", "Open", "complete:one", "Complete", "snooze:one", "Snooze"));
  EXPECT_EQ(notification.text_hints.at("desktop-entry"), "app.tidewick.desktop");
}

TEST(Notify, ActionsAndBodyClicksReachTheHandler) {
  FakeNotificationDaemon daemon;
  Keys keys;
  auto shown = notifier()->show(sample(), keys.handler());
  ASSERT_TRUE(shown) << shown.error();
  const auto id = daemon.shown().at(0).id;
  daemon.invoke_action(id, "snooze:one");
  daemon.invoke_action(id, "default");
  ASSERT_TRUE(daemon.wait_until([&] { return keys.taken().size() == 2; }));
  EXPECT_THAT(keys.taken(), ElementsAre("snooze:one", "open:one"));
}

TEST(Notify, CloseTakesTheNotificationOffTheScreen) {
  FakeNotificationDaemon daemon;
  Keys keys;
  auto shown = notifier()->show(sample(), keys.handler());
  ASSERT_TRUE(shown) << shown.error();
  (*shown)->close();
  const auto id = daemon.shown().at(0).id;
  EXPECT_TRUE(daemon.wait_until([&] { return !daemon.closed().empty(); }));
  EXPECT_THAT(daemon.closed(), ElementsAre(id));
}

// What the self-test asks of the server rather than of the app: the id and the closing.
TEST(Notify, TheDaemonsIdAndItsWordThatTheNotificationClosed) {
  FakeNotificationDaemon daemon;
  Keys keys;
  auto first = notifier()->show(sample(), keys.handler());
  auto second = notifier()->show(sample(), keys.handler());
  ASSERT_TRUE(first && second);
  ASSERT_EQ(daemon.shown().size(), 2u);
  EXPECT_EQ((*first)->server_id(), daemon.shown()[0].id);
  EXPECT_EQ((*second)->server_id(), daemon.shown()[1].id);
  EXPECT_FALSE((*first)->closed_by_server());
  daemon.expire(daemon.shown()[0].id);
  EXPECT_TRUE(daemon.wait_until([&] { return (*first)->closed_by_server(); }));
  (*second)->close();
  EXPECT_TRUE(daemon.wait_until([&] { return (*second)->closed_by_server(); }));
}

TEST(Notify, NoDaemonIsAnErrorValue) {
  Keys keys;
  auto shown = notifier()->show(sample(), keys.handler());
  ASSERT_FALSE(shown);
  EXPECT_THAT(shown.error(), HasSubstr("org.freedesktop.Notifications"));
}

// ---- due reminders through the desktop's notifications ----

class DesktopReminders : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TIDEWICK_SYNC");
    root_ = fs::temp_directory_path() / ("tw-notify-" + new_uuid_v4());
    fs::create_directories(root_ / "Notes");
    set_up_sync(std::nullopt);
    register_reminders_commands();
    load_notes(app_, root_ / "Notes");
    load_reminders(app_);
    register_for_toasts(app_, notifier());
  }
  void TearDown() override {
    alerts_.request_stop();
    if (alerts_.joinable()) alerts_.join();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void start_alerts() {
    alerts_ = std::jthread([this](std::stop_token stop) { run_reminder_alerts(app_, stop); });
  }

  Json add(std::string title, UtcTime due) {
    std::optional<std::expected<Json, std::string>> answer;
    shell::Invoke invoke{
        "main", "reminder_add", Json{{"edit", {{"title", title}, {"dueAt", format_rfc3339(due)}}}},
        std::nullopt, shell::Responder([&](auto result) { answer = std::move(result); })};
    EXPECT_TRUE(dispatch_command(app_, invoke));
    EXPECT_TRUE(answer && *answer);
    return answer && *answer ? **answer : Json();
  }

  std::optional<Reminder> stored(const std::string& id) {
    auto& state = app_.state<RemindersState>();
    std::lock_guard lock(state.mutex);
    auto index = find_reminder_index(state.reminders, id);
    return index ? std::optional(state.reminders[*index]) : std::nullopt;
  }

  fs::path root_;
  shell::testing::RecordingApp app_;
  std::jthread alerts_;
};

TEST_F(DesktopReminders, ADueReminderRaisesOneNotificationAndCompleteCompletesIt) {
  FakeNotificationDaemon daemon;
  start_alerts();
  const auto id = add("Water the plants", add_seconds(utc_now(), -60))["id"].get<std::string>();
  ASSERT_TRUE(daemon.wait_until([&] { return !daemon.shown().empty(); }));
  const auto shown = daemon.shown().at(0);
  EXPECT_EQ(shown.summary, "Water the plants");
  EXPECT_THAT(shown.actions,
              ElementsAre("default", "Open", "complete:" + id, "Complete", "snooze10:" + id,
                          "Snooze 10 min", "snooze60:" + id, "Snooze 1 hour"));

  // The notifier may still be subscribing to the action signal right after the show: a click
  // that nobody heard is clicked again, as a person would.
  bool closed = false;
  for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
    daemon.invoke_action(shown.id, "complete:" + id);
    closed = daemon.wait_until([&] { return !daemon.closed().empty(); }, std::chrono::seconds(3));
  }
  ASSERT_TRUE(closed);
  EXPECT_THAT(daemon.closed(), ElementsAre(shown.id));
  auto reminder = stored(id);
  ASSERT_TRUE(reminder);
  EXPECT_TRUE(reminder->completed_at);
  EXPECT_THAT(withdrawn_reminder_notifications(app_), ElementsAre(id));
  // Shown once: the completion gave it no new due time.
  EXPECT_EQ(daemon.shown().size(), 1u);
}

// The snooze buttons as the desktop's daemon sends them: the reminder moves on by its length.
TEST_F(DesktopReminders, EachSnoozeButtonSnoozesForItsLength) {
  FakeNotificationDaemon daemon;
  start_alerts();
  const std::pair<const char*, std::int64_t> buttons[] = {{"snooze10", 600}, {"snooze60", 3600}};
  std::size_t seen = 0;
  for (const auto& [key, seconds] : buttons) {
    const auto id = add(key, add_seconds(utc_now(), -60))["id"].get<std::string>();
    ASSERT_TRUE(daemon.wait_until([&] { return daemon.shown().size() > seen; })) << key;
    const auto shown = daemon.shown().at(seen);
    seen = daemon.shown().size();
    const std::size_t closed_before = daemon.closed().size();
    const UtcTime before = now_utc_seconds();
    bool closed = false;
    for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
      daemon.invoke_action(shown.id, std::string(key) + ":" + id);
      closed = daemon.wait_until([&] { return daemon.closed().size() > closed_before; },
                                 std::chrono::seconds(3));
    }
    ASSERT_TRUE(closed) << key;
    const UtcTime after = now_utc_seconds();
    auto reminder = stored(id);
    ASSERT_TRUE(reminder && reminder->snoozed_until) << key;
    EXPECT_GE(*reminder->snoozed_until, add_seconds(before, seconds)) << key;
    EXPECT_LE(*reminder->snoozed_until, add_seconds(after, seconds)) << key;
    EXPECT_FALSE(reminder->completed_at) << key;
  }
}

TEST_F(DesktopReminders, AtMostTenNotificationsAtStartWithFifteenDue) {
  FakeNotificationDaemon daemon;
  const UtcTime now = utc_now();
  std::vector<std::string> titles;
  for (int i = 0; i < 15; ++i) {
    titles.push_back("Due " + std::to_string(i));
    add(titles.back(), add_seconds(now, -3600 + i * 60));
  }
  start_alerts();
  ASSERT_TRUE(daemon.wait_until([&] { return reminder_alert_log(app_).size() >= 10; }));
  // The other five stay marked as alerted for their due times and are never shown.
  EXPECT_EQ(reminder_alert_log(app_).size(), 10u);
  EXPECT_EQ(daemon.shown().size(), 10u);
  std::vector<std::string> summaries;
  for (const auto& shown : daemon.shown()) summaries.push_back(shown.summary);
  EXPECT_THAT(summaries, ElementsAre("Due 14", "Due 13", "Due 12", "Due 11", "Due 10", "Due 9",
                                     "Due 8", "Due 7", "Due 6", "Due 5"));
}

TEST_F(DesktopReminders, WithoutADaemonTheAlertIsRecordedAsNotShown) {
  start_alerts();
  const auto id = add("Nobody listens", add_seconds(utc_now(), -5))["id"].get<std::string>();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!find_alert_record(app_, id) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto record = find_alert_record(app_, id);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->shown);
  EXPECT_THAT(record->detail, HasSubstr("the desktop did not show it ("));
}

}  // namespace
}  // namespace tw
