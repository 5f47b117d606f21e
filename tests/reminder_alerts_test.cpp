// The "reminders" thread and the notification actions, with a notifier of the tests' own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/log.h"
#include "shell/testing/recording_app.h"
#include "src/core/commands.h"
#include "src/core/dispatch.h"
#include "src/core/settings.h"
#include "src/core/sync_requests.h"
#include "src/platform/notify.h"
#include "src/stores/notes.h"
#include "src/stores/reminders.h"
#include "src/util/clock.h"
#include "src/util/files.h"
#include "src/util/text.h"
#include "src/util/uuid.h"
#include "tests/support/dispatch_call.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/store_files.h"
#include "tests/support/xdg_home.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Answer = std::expected<Json, std::string>;

// GoogleTest has to know the environment before the tests start, so it is registered by the
// initialiser of a global variable. It takes ownership of the pointer, which is why the unique_ptr
// is released here and nothing deletes it later.
const auto* const kXdg =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// Both ids are in small letters and contain letters as well as digits, so the tests that pass an
// id in capitals really pass different text.
constexpr const char* kIdA = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* kIdB = "1a2b3c4d-0000-4000-8000-000000000001";

using tw_test::at;
using tw_test::ScopedTz;

// Records what it is asked to show and close; the test plays the user through `act`.
class FakeNotifier : public platform::Notifier {
 public:
  // One entry for each notification that was accepted, in the order shown. The position in the
  // list is its identity: handles and act() refer to it by index.
  struct Shown {
    platform::Notification notification;
    platform::ActionHandler handler;
    bool closed = false;
  };

  std::expected<std::shared_ptr<platform::ShownNotification>, std::string> show(
      const platform::Notification& notification, platform::ActionHandler on_action) override {
    std::lock_guard lock(mutex_);
    // A refused notification leaves no entry in the list and wakes nobody, so titles() shows only
    // what would have reached the screen.
    if (refuse_) return std::unexpected(std::string("notifications are off"));
    shown_.push_back({notification, std::move(on_action)});
    changed_.notify_all();
    // The handle holds an index and not a pointer to the entry, because the vector may move its
    // entries when it grows. Nothing is ever removed, so an index stays valid.
    return std::make_shared<Handle>(this, shown_.size() - 1);
  }

  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a test can look through it while the alerts thread goes on adding. A copy
    // taken earlier does not see a later close; the tests call shown() again for that.
    return shown_;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& shown : shown()) out.push_back(shown.notification.title);
    return out;
  }
  void refuse(bool on) {
    std::lock_guard lock(mutex_);
    refuse_ = on;
  }
  // Plays the user pressing a button or the body. The handler is copied under the lock but called
  // without it: an action may withdraw the notification, close() then takes the same mutex, and
  // holding it here would lock the test up.
  void act(std::size_t index, const std::string& key) {
    platform::ActionHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = shown_.at(index).handler;
    }
    handler(key);
  }
  bool wait_for_shown(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after 20 seconds and returns false. That is well below the minute the alerts thread
    // sleeps at most, so a wake that got lost shows up as a failure and not as a slow success.
    return changed_.wait_for(lock, 20s, [&] { return shown_.size() >= count; });
  }

 private:
  class Handle : public platform::ShownNotification {
   public:
    // The handle does not own the notifier, so it must not be used after the notifier is gone.
    Handle(FakeNotifier* owner, std::size_t index) : owner_(owner), index_(index) {}
    void close() override {
      std::lock_guard lock(owner_->mutex_);
      owner_->shown_[index_].closed = true;
    }
    // Counts from 1, so the first notification shown has id 1 and the second id 2, whatever was
    // closed in between.
    std::uint32_t server_id() const override { return std::uint32_t(index_ + 1); }
    // Reads the same flag that close() sets. The fake has no desktop that closes things by itself,
    // so true means that the app closed it through a handle.
    bool closed_by_server() const override {
      std::lock_guard lock(owner_->mutex_);
      return owner_->shown_[index_].closed;
    }

   private:
    FakeNotifier* owner_;
    std::size_t index_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Shown> shown_;
  bool refuse_ = false;
};

class AlertsTest : public ::testing::Test {
 protected:
  // Every test gets a folder of its own under a random name, so its notes, reminders and sync
  // files cannot meet those of another test. The app's stores are loaded from the empty folder
  // before a test adds anything.
  void SetUp() override {
    ::unsetenv("TIDEWICK_SYNC");
    root_ = fs::temp_directory_path() / ("tw-alerts-" + new_uuid_v4());
    fs::create_directories(root_ / "Notes");
    set_up_sync(root_ / "Sync");
    register_reminders_commands();
    load_notes(app_, root_ / "Notes");
    load_reminders(app_);
    log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
    // Level and message only, without a time, so that the tests can search for a whole piece of
    // text such as "warning reminders: alert not shown".
    log_sink_->set_pattern("%l %v");
    shell::logger("reminders")->sinks().push_back(log_sink_);
  }
  void TearDown() override {
    // The thread goes first, because it still uses the app, the notifier and the logger that the
    // next steps take apart. In tests that never start it, it is not joinable and both steps do
    // nothing.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    auto& sinks = shell::logger("reminders")->sinks();
    // The logger lives on after the test, while the sink writes into a stream that is a member of
    // this fixture. Left in the list, it would write to a destroyed stream during the next test.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_sink_), sinks.end());
    set_up_sync(std::nullopt);
    // With an error code given, a folder that cannot be removed does not throw out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Not part of SetUp, because one test needs an app for which notifications were never set up.
  void set_up_notifications() { register_for_toasts(app_, notifier_); }

  RemindersState& state() { return app_.state<RemindersState>(); }
  // Puts a reminder on disk and into the list without going through a command. That way no event
  // is sent, so the tests can count the events that an action causes.
  Reminder put(Reminder reminder) {
    std::lock_guard lock(state().mutex);
    EXPECT_TRUE(save_reminder_file(state().folder, reminder));
    state().reminders.push_back(reminder);
    return reminder;
  }
  Reminder stored(std::string_view id) {
    std::lock_guard lock(state().mutex);
    auto index = find_reminder_index(state().reminders, id);
    // An unknown id gives a blank reminder and not a failure; the checks on its fields then fail
    // in the test itself.
    return index ? state().reminders[*index] : Reminder{};
  }
  Answer call(std::string command, Json payload) {
    return tw_test::call_main_sync(app_, std::move(command), std::move(payload));
  }
  Json ok(std::string command, Json payload) {
    return tw_test::main_ok(app_, std::move(command), std::move(payload));
  }
  bool sync_asked() {
    // A pending deadline is what counts as a request for a sync. It is read first, before sync is
    // set up afresh for whatever the test does next.
    const bool asked = pending_sync_deadline().has_value();
    set_up_sync(root_ / "Sync");
    return asked;
  }
  std::string log_text() { return log_text_.str(); }

  fs::path root_;
  shell::testing::RecordingApp app_;
  std::shared_ptr<FakeNotifier> notifier_ = std::make_shared<FakeNotifier>();
  // Declared after the app and the notifier, so it is destroyed before them: should it still run,
  // its destructor asks it to stop and joins it while everything it uses is alive.
  std::jthread thread_;
  std::ostringstream log_text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
};

Reminder due_reminder(std::string id, std::string title, UtcTime due) {
  Reminder reminder;
  reminder.id = std::move(id);
  reminder.title = std::move(title);
  reminder.due_at = due;
  reminder.created_at = reminder.updated_at = *parse_rfc3339("2025-03-01T08:00:00Z");
  return reminder;
}

// The pass takes its time as an argument, so tests that use this instant do not depend on when
// they run. Those that compare with the real clock use utc_now() instead.
const UtcTime kNow = *parse_rfc3339("2025-03-10T09:00:00Z");

// ---- what is shown, and when ----

TEST_F(AlertsTest, ADueReminderIsShownOnceForEachDueTime) {
  set_up_notifications();
  put(due_reminder(kIdA, "Call Ana", add_seconds(kNow, -30)));
  put(due_reminder(kIdB, "Later", add_seconds(kNow, 600)));
  // The last argument is true for the first pass after the start, which limits how many old
  // reminders are shown. At this time the first reminder is 30 seconds late and the second has 600
  // seconds to go.
  reminder_alert_pass(app_, kNow, true);
  // Five seconds later the first reminder is still due, but its due time has had its alert
  // already, so nothing is added.
  reminder_alert_pass(app_, add_seconds(kNow, 5), false);
  ASSERT_THAT(notifier_->titles(), ElementsAre("Call Ana"));
  const auto shown = notifier_->shown()[0].notification;
  std::vector<std::pair<std::string, std::string>> buttons;
  for (const auto& action : shown.actions) buttons.emplace_back(action.label, action.key);
  EXPECT_THAT(buttons, ElementsAre(std::pair{"Complete", std::string("complete:") + kIdA},
                                   std::pair{"Snooze 10 min", std::string("snooze10:") + kIdA},
                                   std::pair{"Snooze 1 hour", std::string("snooze60:") + kIdA}));
  // Each key is an action, a colon and the reminder's id. The handler needs nothing else to find
  // out what was pressed and for which reminder.
  EXPECT_EQ(shown.default_action, std::string("open:") + kIdA);
  EXPECT_THAT(log_text(), HasSubstr("info reminders: alert shown (a desktop notification)"));

  // A new due time (here a snooze) is alerted again once it comes; the later one in its turn.
  {
    std::lock_guard lock(state().mutex);
    ASSERT_TRUE(snooze_reminder_record(state(), kIdA, add_seconds(kNow, 300)));
  }
  // The snooze ends at +300 seconds, so at +200 nothing is due. At +700 both it and the reminder
  // of +600 are, and they are shown with the earlier one first.
  reminder_alert_pass(app_, add_seconds(kNow, 200), false);
  EXPECT_EQ(notifier_->shown().size(), 1u);
  reminder_alert_pass(app_, add_seconds(kNow, 700), false);
  EXPECT_THAT(notifier_->titles(), ElementsAre("Call Ana", "Call Ana", "Later"));
  // The second alert of one reminder takes the place of the first on screen.
  EXPECT_TRUE(notifier_->shown()[0].closed);
  EXPECT_FALSE(notifier_->shown()[1].closed);
}

TEST_F(AlertsTest, ClosedDeletedAndUndatedRemindersAreNotShown) {
  set_up_notifications();
  // Each of the three would be due at this time; one field at a time (completed, deleted, no due
  // time) is what keeps it off the screen.
  Reminder done = due_reminder(kIdA, "Done", add_seconds(kNow, -30));
  done.completed_at = kNow;
  put(done);
  Reminder gone = due_reminder(kIdB, "Gone", add_seconds(kNow, -30));
  gone.deleted_at = kNow;
  put(gone);
  Reminder undated = due_reminder("99999999-9999-4999-8999-999999999999", "Someday", kNow);
  undated.due_at.reset();
  put(undated);
  // None of the three shortens the wait either, so the pass returns its upper limit.
  EXPECT_EQ(reminder_alert_pass(app_, kNow, true), 60s);
  EXPECT_TRUE(notifier_->shown().empty());
}

TEST_F(AlertsTest, AtStartOnlyTheTenDueLastAreShownAndTheRestNever) {
  set_up_notifications();
  std::vector<std::string> ids;
  for (int i = 0; i < 15; ++i) {
    ids.push_back(new_uuid_v4());
    // The due times run from 60 minutes ago (Due 0) to 46 minutes ago (Due 14), one minute apart,
    // so the order of the titles below tells which ones were picked.
    put(due_reminder(ids.back(), "Due " + std::to_string(i), add_seconds(kNow, -3600 + i * 60)));
  }
  reminder_alert_pass(app_, kNow, true);
  // At the start the list runs from the latest due time backwards, ten in all. Due 0 to Due 4 are
  // passed over for good, as the second pass a minute later shows.
  EXPECT_THAT(notifier_->titles(), ElementsAre("Due 14", "Due 13", "Due 12", "Due 11", "Due 10",
                                               "Due 9", "Due 8", "Due 7", "Due 6", "Due 5"));
  reminder_alert_pass(app_, add_seconds(kNow, 60), false);
  EXPECT_EQ(notifier_->shown().size(), 10u);
  EXPECT_FALSE(find_alert_record(app_, ids[0]));  // left no record either
  // Only a new due time brings one of them back.
  {
    std::lock_guard lock(state().mutex);
    ASSERT_TRUE(snooze_reminder_record(state(), ids[0], add_seconds(kNow, 30)));
  }
  reminder_alert_pass(app_, add_seconds(kNow, 60), false);
  EXPECT_EQ(notifier_->titles().back(), "Due 0");
}

TEST_F(AlertsTest, LaterPassesShowEveryReminderThatCameDue) {
  set_up_notifications();
  for (int i = 0; i < 15; ++i) put(due_reminder(new_uuid_v4(), "Due", add_seconds(kNow, 60 + i)));
  // Nothing is due yet, so this pass only uses up the start. The 15 reminders come due between +60
  // and +74 seconds, and the limit of ten does not apply to the pass that finds them.
  reminder_alert_pass(app_, kNow, true);
  reminder_alert_pass(app_, add_seconds(kNow, 120), false);
  EXPECT_EQ(notifier_->shown().size(), 15u);
}

TEST_F(AlertsTest, TheWaitRunsToTheNextDueTimeAndAtMostAMinute) {
  set_up_notifications();
  EXPECT_EQ(reminder_alert_pass(app_, utc_now(), true), 60s);  // nothing at all
  put(due_reminder(kIdA, "Soon", add_seconds(utc_now(), 30)));
  const auto soon = reminder_alert_pass(app_, utc_now(), false);
  // The bounds leave room for the time that the test itself takes and for parts of a second; the
  // wait for a reminder 30 seconds ahead need not be exactly 30 seconds.
  EXPECT_GT(soon, 28s);
  EXPECT_LE(soon, 30s + 300ms);
  {
    std::lock_guard lock(state().mutex);
    ASSERT_TRUE(snooze_reminder_record(state(), kIdA, add_seconds(utc_now(), 600)));
  }
  // The due time is 600 seconds ahead, yet the wait is cut to one minute.
  EXPECT_EQ(reminder_alert_pass(app_, utc_now(), false), 60s);
  // A due time the pass's clock has not reached but the real clock has: 0.3 s.
  {
    std::lock_guard lock(state().mutex);
    ASSERT_TRUE(snooze_reminder_record(state(), kIdA, add_seconds(utc_now(), -10)));
  }
  // The pass is told a time 20 seconds back, so a due time 10 seconds back still lies ahead of it.
  // Measured by the real clock the wait would be negative; the lower limit of 0.3 seconds keeps
  // the thread from spinning.
  EXPECT_EQ(reminder_alert_pass(app_, add_seconds(utc_now(), -20), false), 300ms);
}

// ---- the text of a notification ----

struct TextCase {
  const char* name;
  // Changes the default reminder, which is due at 09:00 UTC, before it is stored; an empty
  // function leaves it as it is.
  std::function<void(Reminder&)> make;
  const char* now;
  const char* title;
  std::string body;
};

class AlertTextTest : public AlertsTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(AlertTextTest, TitleAndBody) {
  // The body may name a local time such as 9:00 AM, so the zone is fixed for the length of the
  // test.
  ScopedTz zone("UTC");
  set_up_notifications();
  Reminder reminder = due_reminder(kIdA, "Call Ana", at("2025-03-10T09:00:00Z"));
  GetParam().make(reminder);
  put(reminder);
  reminder_alert_pass(app_, at(GetParam().now), true);
  ASSERT_EQ(notifier_->shown().size(), 1u);
  EXPECT_EQ(notifier_->shown()[0].notification.title, GetParam().title);
  EXPECT_EQ(notifier_->shown()[0].notification.body, GetParam().body);
}

// "Overdue since" appears five minutes after the due time but not yet after 90 seconds. It names
// the original due time even when a later snooze set off the alert: due at 9:00, snoozed until
// 13:00, shown at 13:30, it still says 9:00 AM. With nothing else to say, a fixed sentence fills
// the body.
INSTANTIATE_TEST_SUITE_P(
    Texts, AlertTextTest,
    ::testing::Values(TextCase{"UrgentWithNotesAndARule",
                               [](Reminder& r) {
                                 // Only priority 3 puts the mark before the title; the last case
                                 // shows that 2 does not.
                                 r.priority = 3;
                                 r.title = "  Call Ana \n";
                                 // The outer spaces are trimmed, while the angle brackets and the
                                 // ampersand reach the notifier unescaped. The rule's label
                                 // follows the notes after a middle dot.
                                 r.notes = "  Bring <plans> & maps ";
                                 r.repeat_rule = RepeatRule{"daily", {}};
                               },
                               "2025-03-10T09:00:30Z", "\u203C\uFE0F Call Ana",
                               "Bring <plans> & maps \u00B7 \U0001F501 Every day"},
                      TextCase{"NothingToSay", [](Reminder& r) { r.title = " "; },
                               "2025-03-10T09:00:00Z", "Reminder", "Reminder from tidewick"},
                      TextCase{"OverdueToday", [](Reminder&) {}, "2025-03-10T09:05:00Z", "Call Ana",
                               "Overdue since Today 9:00 AM"},
                      TextCase{"NinetySecondsIsNotOverdue", [](Reminder&) {},
                               "2025-03-10T09:01:30Z", "Call Ana", "Reminder from tidewick"},
                      TextCase{"LateSnoozeShowsTheDueTime",
                               [](Reminder& r) { r.snoozed_until = at("2025-03-10T13:00:00Z"); },
                               "2025-03-10T13:30:00Z", "Call Ana", "Overdue since Today 9:00 AM"},
                      TextCase{"OverdueSinceAnotherDay",
                               [](Reminder& r) { r.due_at = at("2025-03-07T21:15:00Z"); },
                               "2025-03-10T09:00:00Z", "Call Ana",
                               "Overdue since Fri 7 Mar, 9:15 PM"},
                      TextCase{"NotesAreCutTo200Characters",
                               [](Reminder& r) { r.notes = std::string(250, 'n'); },
                               "2025-03-10T09:00:00Z", "Call Ana", std::string(200, 'n')},
                      TextCase{"PriorityTwoIsPlain", [](Reminder& r) { r.priority = 2; },
                               "2025-03-10T09:00:00Z", "Call Ana", "Reminder from tidewick"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LabelCase {
  RepeatRule rule;
  const char* label;
};

// The number matters for everyNDays alone, and there 1 or a missing number reads as "Every day"
// rather than "Every 1 days". A kind that is not known falls back to the same label, so a label is
// never empty.
TEST(RepeatLabel, NamesEveryKind) {
  const LabelCase cases[] = {
      {{"daily", {}}, "Every day"},       {{"weekdays", {}}, "Every weekday"},
      {{"weekly", {}}, "Every week"},     {{"monthly", {}}, "Every month"},
      {{"yearly", {}}, "Every year"},     {{"everyNDays", 3}, "Every 3 days"},
      {{"everyNDays", 1}, "Every day"},   {{"everyNDays", {}}, "Every day"},
      {{"fortnightly", {}}, "Every day"},
  };
  for (const auto& c : cases) EXPECT_EQ(repeat_label(c.rule), c.label) << c.rule.kind;
}

struct DueLabelCase {
  const char* zone;
  const char* time;
  const char* now;
  const char* label;
};

// The word depends on local dates, not on hours passed. Midnight UTC on 11 March is 8 PM on the
// 10th in New York, so it is "Today" there. In Tokyo 20:00 UTC is already 5 AM on the 11th, so
// 09:05 UTC on the 10th becomes "Yesterday". Seconds are dropped, not rounded: 21:15:59 reads 9:15
// PM.
TEST(DueLabel, LocalDayAndClock) {
  const DueLabelCase cases[] = {
      {"UTC", "2025-03-10T09:05:00Z", "2025-03-10T20:00:00Z", "Today 9:05 AM"},
      {"UTC", "2025-03-11T00:00:00Z", "2025-03-10T20:00:00Z", "Tomorrow 12:00 AM"},
      {"UTC", "2025-03-09T12:30:00Z", "2025-03-10T20:00:00Z", "Yesterday 12:30 PM"},
      {"UTC", "2025-03-07T21:15:59Z", "2025-03-10T20:00:00Z", "Fri 7 Mar, 9:15 PM"},
      {"UTC", "2025-12-25T23:59:00Z", "2025-03-10T20:00:00Z", "Thu 25 Dec, 11:59 PM"},
      // The same instants on another clock: the local date decides the word.
      {"America/New_York", "2025-03-11T00:00:00Z", "2025-03-10T20:00:00Z", "Today 8:00 PM"},
      {"Asia/Tokyo", "2025-03-10T09:05:00Z", "2025-03-10T20:00:00Z", "Yesterday 6:05 PM"},
  };
  for (const auto& c : cases) {
    // Made anew in each round, so every case is read in its own zone and the old one is back
    // before the next begins.
    ScopedTz zone(c.zone);
    EXPECT_EQ(due_label(at(c.time), at(c.now)), c.label) << c.zone << " " << c.time;
  }
}

TEST(SelfTestHelpers, ShortDueTimeAndTheOldReminder) {
  ScopedTz zone("Europe/Berlin");
  // Berlin is one hour ahead of UTC in March and two in July. So 08:05 becomes 09:05, and 22:30 on
  // 31 July becomes 00:30 on 1 August, where the date has to move as well.
  EXPECT_EQ(format_due_short(at("2025-03-07T08:05:00Z")), "7 Mar 09:05");
  EXPECT_EQ(format_due_short(at("2025-07-31T22:30:00Z")), "1 Aug 00:30");
  const auto edit = make_old_reminder_edit(at("2025-03-07T08:05:00Z"));
  EXPECT_EQ(edit.title, "Old one");
  // The field is an optional inside an optional: the outer one says whether the edit touches the
  // due time at all, the inner one holds the time.
  EXPECT_EQ(edit.due_at, std::optional(std::optional(at("2025-03-07T08:05:00Z"))));
  EXPECT_FALSE(edit.notes || edit.note_id || edit.repeat_rule || edit.priority || edit.list);
}

// ---- failures ----

TEST_F(AlertsTest, WithoutNotificationsEachDueTimeIsRecordedOnce) {
  put(due_reminder(kIdA, "Call Ana", add_seconds(kNow, -30)));
  reminder_alert_pass(app_, kNow, true);
  reminder_alert_pass(app_, add_seconds(kNow, 60), false);
  const auto log = reminder_alert_log(app_);
  // Two passes ran, but there is a single entry: a failed alert uses up its due time just as a
  // shown one does, so the log does not grow with every pass.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, kIdA);
  EXPECT_FALSE(log[0].shown);
  EXPECT_EQ(log[0].detail, "notifications were not set up");
  EXPECT_THAT(log_text(),
              HasSubstr("warning reminders: alert not shown: notifications were not set up"));
}

TEST_F(AlertsTest, ARefusedNotificationIsLoggedAndNotRetried) {
  set_up_notifications();
  notifier_->refuse(true);
  put(due_reminder(kIdA, "Call Ana", add_seconds(kNow, -30)));
  reminder_alert_pass(app_, kNow, true);
  // The notifier would accept again from here on, so the empty list below proves that the second
  // pass did not even try.
  notifier_->refuse(false);
  reminder_alert_pass(app_, add_seconds(kNow, 60), false);
  EXPECT_TRUE(notifier_->shown().empty());
  auto record = find_alert_record(app_, kIdA);
  ASSERT_TRUE(record);
  // The notifier's own reason is kept in brackets after the fixed words, so the record tells why
  // the desktop said no.
  EXPECT_EQ(record->detail, "the desktop did not show it (notifications are off)");
}

TEST_F(AlertsTest, ANotificationIsKeptUntilTheAppWithdrawsIt) {
  set_up_notifications();
  EXPECT_FALSE(reminder_notification(app_, kIdA));  // never shown
  put(due_reminder(kIdA, "Call Ana", add_seconds(kNow, -30)));
  reminder_alert_pass(app_, kNow, true);
  // This shared handle outlives the withdrawal below, so the test can still ask it whether the
  // notification was closed after the app has let go of its own.
  auto first = reminder_notification(app_, kIdA);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->server_id(), 1u);
  withdraw_reminder_toast(app_, kIdA);
  EXPECT_FALSE(reminder_notification(app_, kIdA));
  EXPECT_TRUE(first->closed_by_server());
  // Due again later: the new notification is kept although an older one was withdrawn.
  put(due_reminder(kIdA, "Call Ana", add_seconds(kNow, 600)));
  reminder_alert_pass(app_, add_seconds(kNow, 660), false);
  auto second = reminder_notification(app_, kIdA);
  ASSERT_TRUE(second);
  // Id 2 belongs to the second notification shown. Had the app kept hold of the first one, the id
  // would still be 1.
  EXPECT_EQ(second->server_id(), 2u);
}

// ---- actions ----

struct ActionCase {
  const char* name;
  std::function<void(Reminder&)> make;
  const char* key_action;  // the part before ":<id>"
  std::uint32_t snooze_setting;
  // Gets the stored reminder and the times just before and after the action, since the action
  // reads the real clock and its exact second is not known.
  std::function<void(const Reminder&, UtcTime before, UtcTime after)> check;
};

class AlertActionTest : public AlertsTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(AlertActionTest, ChangesTheReminderAndWithdrawsItsNotification) {
  const auto& c = GetParam();
  update_settings([&](Settings& s) { s.snooze_minutes = c.snooze_setting; });
  set_up_notifications();
  Reminder reminder = due_reminder(kIdA, "Call Ana", add_seconds(utc_now(), -120));
  c.make(reminder);
  put(reminder);
  reminder_alert_pass(app_, utc_now(), true);
  ASSERT_EQ(notifier_->shown().size(), 1u);
  // Whole seconds on both sides, the precision in which the stored times are compared. A snooze
  // must lie between before and after, each plus its length.
  const UtcTime before = now_utc_seconds();
  notifier_->act(0, std::string(c.key_action) + ":" + kIdA);
  const UtcTime after = now_utc_seconds();
  const Reminder changed = stored(kIdA);
  c.check(changed, before, after);
  // A new reminder starts at revision 1, so 2 means that the action saved it exactly once.
  EXPECT_EQ(changed.revision, 2);
  EXPECT_TRUE(notifier_->shown()[0].closed);
  EXPECT_THAT(withdrawn_reminder_notifications(app_), ElementsAre(kIdA));
  // Neither put() nor the pass sends an event, so both of these come from the one action.
  EXPECT_EQ(app_.events_named("reminders-changed").size(), 2u);
  EXPECT_TRUE(sync_asked());
}

void expect_snoozed(const Reminder& r, UtcTime before, UtcTime after, std::int64_t seconds) {
  // Leaves this helper before the optional is read; the test that called it goes on, but is marked
  // as failed.
  ASSERT_TRUE(r.snoozed_until);
  EXPECT_GE(*r.snoozed_until, add_seconds(before, seconds));
  EXPECT_LE(*r.snoozed_until, add_seconds(after, seconds));
}

// Plain "snooze" follows the user's setting, held between 1 and 1440 minutes: 0 gives 60 seconds
// and 5000 gives 1440 * 60 = 86,400 seconds. "snooze10" and "snooze60" carry their own length and
// ignore the setting of 25, giving 600 and 3600 seconds.
INSTANTIATE_TEST_SUITE_P(
    Actions, AlertActionTest,
    ::testing::Values(ActionCase{
                          "Complete", [](Reminder&) {}, "complete", 10,
                          [](const Reminder& r, UtcTime, UtcTime) { EXPECT_TRUE(r.completed_at); }},
                      ActionCase{"CompleteRepeatingMovesOn",
                                 [](Reminder& r) {
                                   // Completing a repeating reminder does not close it. The due
                                   // time moves into the future, completed_at stays empty, and
                                   // last_completed_at records that it was done.
                                   r.repeat_rule = RepeatRule{"daily", {}};
                                 },
                                 "complete", 10,
                                 [](const Reminder& r, UtcTime before, UtcTime) {
                                   EXPECT_FALSE(r.completed_at);
                                   EXPECT_GT(*r.due_at, before);
                                   EXPECT_TRUE(r.last_completed_at);
                                 }},
                      ActionCase{"SnoozeForTheUsersMinutes", [](Reminder&) {}, "snooze", 25,
                                 [](const Reminder& r, UtcTime before, UtcTime after) {
                                   expect_snoozed(r, before, after, 25 * 60);
                                 }},
                      ActionCase{"SnoozeSettingZeroIsOneMinute", [](Reminder&) {}, "snooze", 0,
                                 [](const Reminder& r, UtcTime before, UtcTime after) {
                                   expect_snoozed(r, before, after, 60);
                                 }},
                      ActionCase{"SnoozeSettingAboveADayIsADay", [](Reminder&) {}, "snooze", 5000,
                                 [](const Reminder& r, UtcTime before, UtcTime after) {
                                   expect_snoozed(r, before, after, 1440 * 60);
                                 }},
                      ActionCase{"TenMinutes", [](Reminder&) {}, "snooze10", 25,
                                 [](const Reminder& r, UtcTime before, UtcTime after) {
                                   expect_snoozed(r, before, after, 600);
                                 }},
                      ActionCase{"AnHour", [](Reminder&) {}, "snooze60", 25,
                                 [](const Reminder& r, UtcTime before, UtcTime after) {
                                   expect_snoozed(r, before, after, 3600);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The user presses one of the notification's own buttons; the reminder's file says what it did.
struct ButtonCase {
  const char* name;
  const char* label;
  std::function<void(const Json& file)> check;
};

class AlertButtonTest : public AlertsTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(AlertButtonTest, PressingItChangesTheRemindersFile) {
  const auto& c = GetParam();
  // The wall clock stands still at kNow, so the times in the file can be compared exactly and not
  // between two bounds.
  const ScopedClock clock({.wall = [] { return WallTime(std::chrono::seconds(kNow.seconds)); }});
  // Differs from both buttons on purpose: a button that used the setting by mistake would write
  // 09:25.
  update_settings([](Settings& s) { s.snooze_minutes = 25; });
  set_up_notifications();
  put(due_reminder(kIdA, "Call Ana", add_seconds(kNow, -120)));
  reminder_alert_pass(app_, kNow, true);
  ASSERT_EQ(notifier_->shown().size(), 1u);
  std::string key;
  const auto shown = notifier_->shown();
  // The key is looked up by the text on the button, so the test breaks if a label and its action
  // come apart.
  for (const auto& action : shown[0].notification.actions)
    if (action.label == c.label) key = action.key;
  ASSERT_FALSE(key.empty()) << "no button " << c.label;
  notifier_->act(0, key);
  // Reads the file and not the list in memory, so it also shows that the action saved what it
  // changed.
  const auto text = read_file(state().folder / (std::string(kIdA) + ".json"));
  ASSERT_TRUE(text);
  c.check(Json::parse(*text));
  EXPECT_TRUE(notifier_->shown()[0].closed);
}

// A key that is missing from the file reads as null here, so the comparison with an empty Json
// accepts both a null and an absent field. It checks that completing sets no snooze and that a
// snooze completes nothing.
INSTANTIATE_TEST_SUITE_P(
    Buttons, AlertButtonTest,
    ::testing::Values(ButtonCase{"Complete", "Complete",
                                 [](const Json& file) {
                                   EXPECT_EQ(file.value("completedAt", Json()),
                                             "2025-03-10T09:00:00Z");
                                   EXPECT_EQ(file.value("snoozedUntil", Json()), Json());
                                 }},
                      ButtonCase{"TenMinutes", "Snooze 10 min",
                                 [](const Json& file) {
                                   EXPECT_EQ(file.value("snoozedUntil", Json()),
                                             "2025-03-10T09:10:00Z");
                                   EXPECT_EQ(file.value("completedAt", Json()), Json());
                                 }},
                      ButtonCase{"AnHour", "Snooze 1 hour",
                                 [](const Json& file) {
                                   EXPECT_EQ(file.value("snoozedUntil", Json()),
                                             "2025-03-10T10:00:00Z");
                                   EXPECT_EQ(file.value("completedAt", Json()), Json());
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlertsTest, AClickOnTheBodyShowsTheReminderOnTheMainPage) {
  set_up_notifications();
  put(due_reminder(kIdA, "Call Ana", add_seconds(kNow, -30)));
  reminder_alert_pass(app_, kNow, true);
  // The key carries the id in capitals, yet the page receives it in small letters, the form in
  // which the reminder is stored, so it can compare the two directly.
  notifier_->act(0, std::string("open:") + ascii_upper(kIdA));
  const auto events = app_.events_named("show-reminder");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].payload, kIdA);
  // Looking at a reminder is no change: its revision stays 1 and the notification remains open. A
  // sync is asked for all the same.
  EXPECT_EQ(stored(kIdA).revision, 1);
  EXPECT_FALSE(notifier_->shown()[0].closed);
  EXPECT_TRUE(sync_asked());
}

TEST_F(AlertsTest, ActionsThatDoNotNameAReminderDoNothing) {
  set_up_notifications();
  put(due_reminder(kIdA, "Call Ana", add_seconds(kNow, -30)));
  reminder_alert_pass(app_, kNow, true);
  // An action without an id, an id that is one character short, and text that is no id at all. All
  // of them are dropped before any reminder is looked up or any event is sent.
  for (const std::string& key :
       {std::string("complete"), std::string("complete:") + "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5",
        std::string("open:../x")})
    notifier_->act(0, key);
  // This id is well formed, so the action gets as far as the lookup and fails there; the failure
  // goes to the log, as no page is waiting for an answer.
  notifier_->act(0, std::string("complete:") + kIdB);  // a reminder that is not here
  EXPECT_EQ(stored(kIdA).revision, 1);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_THAT(log_text(),
              HasSubstr("warning reminders: complete failed: That reminder is not here any more."));
}

// ---- withdrawing after the page's commands ----

struct WithdrawCase {
  const char* name;
  const char* command;
  // A function and not a ready value, because the payload needs the id, and some need a time taken
  // while the test runs.
  std::function<Json(const std::string& id)> payload;
  bool withdrawn;
};

class WithdrawTest : public AlertsTest, public ::testing::WithParamInterface<WithdrawCase> {};

// What counts is whether the reminder is still due after the command. Completing, deleting or
// snoozing it into the future takes the notification away; a new title, or a due time that still
// lies in the past, leaves it on screen.
TEST_P(WithdrawTest, OnlyARemindersThatIsNoLongerDueLosesItsNotification) {
  set_up_notifications();
  put(due_reminder(kIdA, "Call Ana", add_seconds(utc_now(), -60)));
  reminder_alert_pass(app_, utc_now(), true);
  ok(GetParam().command, GetParam().payload(kIdA));
  EXPECT_EQ(notifier_->shown().at(0).closed, GetParam().withdrawn);
}

std::string in_an_hour() {
  // Worked out at the moment of the call. A time fixed when the cases were built could lie too far
  // back in a long test run.
  return format_rfc3339(add_seconds(utc_now(), 3600));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WithdrawTest,
    ::testing::Values(WithdrawCase{"Complete", "reminder_complete",
                                   [](const std::string& id) {
                                     return Json{{"id", id}, {"done", true}};
                                   },
                                   true},
                      WithdrawCase{"CompleteWithTheIdInCapitals", "reminder_complete",
                                   [](const std::string& id) {
                                     // The notification was kept under the id in small letters, so
                                     // it is found only if the command brings the id into that
                                     // form first.
                                     return Json{{"id", ascii_upper(id)}, {"done", true}};
                                   },
                                   true},
                      WithdrawCase{"SnoozeIntoTheFuture", "reminder_snooze",
                                   [](const std::string& id) {
                                     return Json{{"id", id}, {"until", in_an_hour()}};
                                   },
                                   true},
                      WithdrawCase{"Delete", "reminder_delete",
                                   [](const std::string& id) {
                                     return Json{{"id", id}};
                                   },
                                   true},
                      WithdrawCase{
                          "TitleOnly", "reminder_edit",
                          [](const std::string& id) {
                            return Json{{"id", id}, {"edit", {{"title", "Call Ana today"}}}};
                          },
                          false},
                      WithdrawCase{"DueTimeStillPast", "reminder_edit",
                                   [](const std::string& id) {
                                     return Json{
                                         {"id", id},
                                         {"edit",
                                          {{"dueAt", format_rfc3339(add_seconds(utc_now(), -5))}}}};
                                   },
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlertsTest, FiftyNotificationsKeepWorkingAtMost) {
  set_up_notifications();
  for (int i = 0; i < 51; ++i) put(due_reminder(new_uuid_v4(), "Due", add_seconds(kNow, -i)));
  // The pass runs as a later one, not as the first after the start, which would have stopped at
  // ten.
  reminder_alert_pass(app_, kNow, false);
  ASSERT_EQ(notifier_->shown().size(), 51u);
  // The first one shown left the list: withdrawing its reminder closes nothing.
  const auto first = notifier_->shown()[0].notification.default_action.substr(5);
  withdraw_reminder_toast(app_, first);
  EXPECT_FALSE(notifier_->shown()[0].closed);
  const auto second = notifier_->shown()[1].notification.default_action.substr(5);
  withdraw_reminder_toast(app_, second);
  // The second one shown can still be closed, so with 51 shown exactly one was let go and the
  // limit is 50.
  EXPECT_TRUE(notifier_->shown()[1].closed);
}

// ---- the thread ----

TEST_F(AlertsTest, AChangeWakesTheThreadAtOnce) {
  set_up_notifications();
  // Not due for a day, so the thread has nothing to show and no reason of its own to look again
  // before its longest wait is over.
  put(due_reminder(kIdB, "Tomorrow", add_seconds(utc_now(), 86'400)));
  thread_ = std::jthread([this](std::stop_token stop) { run_reminder_alerts(app_, stop); });
  // Without the wake the thread would sleep a whole minute before it looks again.
  ok("reminder_add", {{"edit", {{"title", "Already due"}, {"dueAt", format_rfc3339(utc_now())}}}});
  // The wait for this ends after 20 seconds, less than the minute the thread would sleep, so an
  // alert that came from the next regular pass would be too late.
  ASSERT_TRUE(notifier_->wait_for_shown(1));
  EXPECT_THAT(notifier_->titles(), ElementsAre("Already due"));
}

}  // namespace
}  // namespace tw
