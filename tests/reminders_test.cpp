/*
 * Checks the reminders store through real files in a throwaway folder: what a record looks like on
 * disk, what loading accepts, skips or purges, where a repeating reminder goes next, and what the
 * page's commands answer, announce and save. The fixture builds the folder, the registered
 * commands and a captured log; a test then writes files or puts records, loads or calls, and
 * compares the answer, the store in memory and the file text. Tests load before they put a record,
 * because the store's folder and list come from the app's state. Tables of cases drive the
 * loading, repetition, change and edit rules, one test per row.
 */
#include "src/stores/reminders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "shell/log.h"
#include "shell/testing/recording_app.h"
#include "src/core/commands.h"
#include "src/core/dispatch.h"
#include "src/core/settings.h"
#include "src/core/sync_requests.h"
#include "src/stores/notes.h"
#include "src/system/preferences.h"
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
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Answer = std::expected<Json, std::string>;

// GoogleTest takes ownership of the environment and deletes it, which is why the pointer is
// released here. The constant itself is not read; it gives the registration a place to run during
// static initialisation, before the tests start.
const auto* const kXdg =
    ::testing::AddGlobalTestEnvironment(std::make_unique<tw_test::XdgHome>().release());

// Kept in lower case, the spelling that new ids get. It sorts before kIdB and kMissingId, and
// since files are read in name order, tests that look at reminders[0] lean on that. ID_A further
// down repeats the same text and has to change with it.
constexpr const char* kIdA = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* kIdB = "1a2b3c4d-0000-4000-8000-000000000001";
// Well formed on purpose: it passes the check on an id's form and reaches the lookup, so a command
// answers that the reminder is gone, not that the id is wrong. Some tests also use it as a plain
// third id.
constexpr const char* kMissingId = "99999999-9999-4999-8999-999999999999";

using tw_test::at;
using tw_test::read;
using tw_test::ScopedTz;
using tw_test::write;

// Gives every test its own folder, app and log, so nothing saved by one is seen by the next. The
// sync setup and the "reminders" logger are shared by the whole process, though, so TearDown has
// to put both back.
class RemindersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TIDEWICK_SYNC");
    // A fresh uuid in the name keeps test processes running at the same time out of each other's
    // files.
    root_ = fs::temp_directory_path() / ("tw-reminders-" + new_uuid_v4());
    // Only Notes is made, not Notes/reminders: the test for a missing folder needs the store to
    // start without it.
    fs::create_directories(root_ / "Notes");
    // Sync needs a folder here, as sync_asked() later looks for a pending deadline to tell whether
    // a command asked for a sync.
    set_up_sync(root_ / "Sync");
    register_reminders_commands();
    register_preference_commands();
    load_notes(app_, root_ / "Notes");
    log_sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_);
    // The level comes first and the message follows, so a line reads "warning reminders: ..." or
    // "info reminders: ...". Tests search for that exact text, so a change of pattern breaks them.
    log_sink_->set_pattern("%l %v");
    shell::logger("reminders")->sinks().push_back(log_sink_);
  }

  // The logger outlives the fixture, while the sink writes into log_text_, a member. Left
  // attached, it would write to a destroyed stream when the next test logs.
  void TearDown() override {
    auto& sinks = shell::logger("reminders")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_sink_), sinks.end());
    set_up_sync(std::nullopt);
    // With an error code, remove_all reports a failed clean-up here instead of throwing out of
    // TearDown; the result is then ignored.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Must match the folder that load_reminders picks after load_notes was given Notes: tests write
  // files here first and then expect load() to find them.
  fs::path folder() const { return root_ / "Notes" / "reminders"; }
  fs::path file(std::string_view id) const { return folder() / (std::string(id) + ".json"); }
  RemindersState& load() { return load_reminders(app_); }
  // Reads the state the app already holds without reading any file, whereas load() goes through
  // the folder again.
  RemindersState& state() { return app_.state<RemindersState>(); }

  Answer call(std::string command, Json payload = Json::object()) {
    return tw_test::call_main_sync(app_, std::move(command), std::move(payload));
  }
  Json ok(std::string command, Json payload = Json::object()) {
    return tw_test::main_ok(app_, std::move(command), std::move(payload));
  }
  std::string error(std::string command, Json payload = Json::object()) {
    return tw_test::main_error(app_, std::move(command), std::move(payload));
  }

  // A reminder put straight into the store and its file.
  Reminder put(Reminder reminder) {
    // The record bypasses the commands, so a put raises no event and asks for no sync; counts
    // taken afterwards belong to the command under test. EXPECT is used rather than ASSERT because
    // ASSERT returns without a value, which does not compile in a function that returns a
    // Reminder.
    std::lock_guard lock(state().mutex);
    EXPECT_TRUE(save_reminder_file(state().folder, reminder));
    state().reminders.push_back(reminder);
    return reminder;
  }
  // Returns a copy, so the caller can compare it after the lock is released. An id that is not
  // found gives a default Reminder instead of a failure, so an unset field alone does not show
  // that the record exists.
  Reminder stored(std::string_view id) {
    std::lock_guard lock(state().mutex);
    auto index = find_reminder_index(state().reminders, id);
    return index ? state().reminders[*index] : Reminder{};
  }
  // The deadline has to be read before sync is set up again, since that second call repeats what
  // SetUp did and is there to give later calls a fresh start. Asking therefore has a side effect:
  // keep the result if it is needed twice.
  bool sync_asked() {
    const bool asked = pending_sync_deadline().has_value();
    set_up_sync(root_ / "Sync");
    return asked;
  }
  // Counts single emissions, not announcements. One announcement goes to two targets, so a command
  // that announces once adds 2, and 0 means that nothing was announced.
  std::size_t changed_events() { return app_.events_named("reminders-changed").size(); }
  std::string log_text() { return log_text_.str(); }

  fs::path root_;
  shell::testing::RecordingApp app_;
  std::ostringstream log_text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_sink_;
};

// Both times are a fixed moment in the past, so a real change shows up as a different updated_at.
// The revision stays at its default of 1, and no optional field is set, which lets a test add just
// what it is about.
Reminder base_reminder(std::string id = kIdA) {
  Reminder reminder;
  reminder.id = std::move(id);
  reminder.title = "Call Ana";
  reminder.created_at = reminder.updated_at = *parse_rfc3339("2025-03-01T08:00:00Z");
  return reminder;
}

// ---- files ----

TEST_F(RemindersTest, FilesHoldOnlyTheKeysThatAreSetInFieldOrder) {
  // A bare record has seven keys; optional fields that are not set are left out rather than
  // written as null. The comparison is on the exact text, so key order, the two-space indent and
  // the missing newline at the end all count.
  load();
  Reminder bare = base_reminder();
  ASSERT_TRUE(save_reminder_file(folder(), bare));
  EXPECT_EQ(read(file(kIdA)), R"({
  "id": "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b",
  "title": "Call Ana",
  "notes": "",
  "priority": 0,
  "createdAt": "2025-03-01T08:00:00Z",
  "updatedAt": "2025-03-01T08:00:00Z",
  "revision": 1
})");

  Reminder full = base_reminder(kIdB);
  // The accented letter must come out as itself in UTF-8, while the quotes here and the line break
  // in the notes are escaped. The expected text is a raw string, so the backslashes seen there are
  // really in the file.
  full.title = "Café \"é\"";
  full.notes = "line\nnext";
  full.note_id = kIdA;
  full.due_at = at("2025-03-04T09:15:02Z");
  full.repeat_rule = RepeatRule{"weekly", std::nullopt};
  // Below the range of 0 to 3 that edits are clamped to. Saving does not clamp: the number goes to
  // the file as it is and comes back the same.
  full.priority = -4;
  full.color = "red";
  full.list = "Home";
  full.snoozed_until = at("2025-03-04T09:25:02Z");
  full.completed_at = at("2025-03-05T00:00:00Z");
  full.last_completed_at = at("2025-03-04T10:00:00Z");
  full.deleted_at = at("2025-03-06T00:00:00Z");
  full.revision = 12;
  ASSERT_TRUE(save_reminder_file(folder(), full));
  EXPECT_EQ(read(file(kIdB)), R"({
  "id": "1a2b3c4d-0000-4000-8000-000000000001",
  "title": "Café \"é\"",
  "notes": "line\nnext",
  "noteID": "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b",
  "dueAt": "2025-03-04T09:15:02Z",
  "repeatRule": {
    "kind": "weekly"
  },
  "priority": -4,
  "color": "red",
  "list": "Home",
  "snoozedUntil": "2025-03-04T09:25:02Z",
  "completedAt": "2025-03-05T00:00:00Z",
  "lastCompletedAt": "2025-03-04T10:00:00Z",
  "createdAt": "2025-03-01T08:00:00Z",
  "updatedAt": "2025-03-01T08:00:00Z",
  "deletedAt": "2025-03-06T00:00:00Z",
  "revision": 12
})");
  // Both createdAt and updatedAt are in the file, so the UtcTime{} passed here leaves no mark on
  // the result; equality with the original covers the two times as well.
  auto read_back = deserialize_reminder(read(file(kIdB)), UtcTime{});
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, full);
  EXPECT_EQ(reminder_page_json(full).dump(), reminder_page_json(*read_back).dump());
}

// 10:15:02.750 at +01:00 becomes 09:15:02Z: the offset is taken off and the fraction is dropped,
// not rounded. The fraction is already gone in memory, not just in the written text. A small t or
// a space between date and time is read too.
TEST_F(RemindersTest, TimesAreReadInAnyOffsetAndWrittenInUtcWholeSeconds) {
  write(file(kIdA), R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b",
    "dueAt":"2025-03-04T10:15:02.750+01:00","createdAt":"2025-03-01t08:00:00Z",
    "updatedAt":"2025-03-01 08:00:00.1Z"})");
  auto& reminders = load();
  ASSERT_EQ(reminders.reminders.size(), 1u);
  const Reminder& reminder = reminders.reminders[0];
  EXPECT_EQ(reminder.due_at, at("2025-03-04T09:15:02Z"));
  EXPECT_EQ(reminder.updated_at, at("2025-03-01T08:00:00Z"));
  EXPECT_THAT(reminder_file_text(reminder), HasSubstr(R"("dueAt": "2025-03-04T09:15:02Z")"));
}

// ---- loading ----

struct LoadCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  const char* file_name;
  const char* text;
  // False covers two outcomes that the warning tells apart: a .json file that cannot be read is
  // skipped with a warning, and a file with another extension is passed over in silence.
  bool loaded;
  const char* warning;  // nullptr: none
  // Runs only for a row that loads. A row without it checks just the number of records, the log
  // and that the file is untouched.
  std::function<void(const Reminder&)> check = nullptr;
};

// Joins the fixture with the table, so each row loads from a fresh folder that holds a single
// file.
class RemindersLoadTest : public RemindersTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(RemindersLoadTest, LoadsOrSkips) {
  const auto& c = GetParam();
  write(folder() / c.file_name, c.text);
  // The load time is passed in, so the defaults for missing times can be checked exactly. Its half
  // second is deliberate: the rows expect 10:00:00, which shows that the fallback is cut to whole
  // seconds like any time that is read.
  auto& reminders = load_reminders_at(app_, folder(), at("2025-06-01T10:00:00.5Z"));
  ASSERT_EQ(reminders.reminders.size(), c.loaded ? 1u : 0u) << log_text();
  if (c.warning)
    EXPECT_THAT(log_text(), HasSubstr(std::string("warning ") + c.warning));
  else
    EXPECT_EQ(log_text().find("warning"), std::string::npos) << log_text();
  if (c.loaded && c.check) c.check(reminders.reminders[0]);
  EXPECT_EQ(read(folder() / c.file_name), c.text);  // loading writes nothing back
}

// A macro rather than a constant, because adjacent string literals are joined at compile time and
// the rows build their JSON and file names that way.
#define ID_A "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b"
// Puts a rule into an otherwise minimal record: WITH_RULE("null") gives an object with the id and
// "repeatRule":null. The argument must be a string literal holding JSON, or the pieces do not
// join.
#define WITH_RULE(rule) R"({"id":")" ID_A R"(","repeatRule":)" rule "}"

// The rows draw a line between a bad rule and a bad record. A repeat rule that does not read costs
// only the rule, and the reminder loads without it. A wrong type in another field, a key given
// twice at the top level or an id of the wrong form costs the whole record. A new field has to be
// put on one side or the other.
INSTANTIATE_TEST_SUITE_P(
    Files, RemindersLoadTest,
    ::testing::Values(
        LoadCase{"MissingKeysTakeDefaults", ID_A ".json", R"({"id":")" ID_A R"(","x":1})", true,
                 nullptr,
                 [](const Reminder& r) {
                   // A missing title reads as empty, while a title of null in the NullTitle row
                   // makes the record unreadable: absent and null are not the same for this field.
                   EXPECT_EQ(r.title, "");
                   EXPECT_EQ(r.notes, "");
                   EXPECT_EQ(r.priority, 0);
                   EXPECT_EQ(r.revision, 1);
                   EXPECT_EQ(r.created_at, at("2025-06-01T10:00:00Z"));
                   EXPECT_EQ(r.updated_at, at("2025-06-01T10:00:00Z"));
                 }},
        LoadCase{"DueAtNotATimeReadsAsNone", ID_A ".json",
                 R"({"id":")" ID_A R"(","dueAt":"tomorrow","snoozedUntil":null})", true, nullptr,
                 [](const Reminder& r) {
                   // Text that is not a time reads as no due time, but a number in the same place
                   // (DueAtNumber) is a wrong type and skips the file. For updatedAt even text
                   // that is not a time skips it.
                   EXPECT_FALSE(r.due_at);
                   EXPECT_FALSE(r.snoozed_until);
                 }},
        LoadCase{"UpdatedAtNotATime", ID_A ".json",
                 R"({"id":")" ID_A R"(","updatedAt":"tomorrow"})", false,
                 "reminders: skipping unreadable"},
        LoadCase{"NullTitle", ID_A ".json", R"({"id":")" ID_A R"(","title":null})", false,
                 "reminders: skipping unreadable"},
        LoadCase{"FractionalPriority", ID_A ".json", R"({"id":")" ID_A R"(","priority":1.5})",
                 false, "reminders: skipping unreadable"},
        LoadCase{"QuotedRevision", ID_A ".json", R"({"id":")" ID_A R"(","revision":"2"})", false,
                 "reminders: skipping unreadable"},
        LoadCase{"DueAtNumber", ID_A ".json", R"({"id":")" ID_A R"(","dueAt":5})", false,
                 "reminders: skipping unreadable"},
        LoadCase{"KeyTwice", ID_A ".json", R"({"id":")" ID_A R"(","title":"a","title":"b"})", false,
                 "reminders: skipping unreadable"},
        LoadCase{"PriorityOutsideTheEditRangeIsKept", ID_A ".json",
                 R"({"id":")" ID_A R"(","priority":7})", true, nullptr,
                 [](const Reminder& r) { EXPECT_EQ(r.priority, 7); }},
        LoadCase{"RuleNull", ID_A ".json", WITH_RULE("null"), true, nullptr,
                 [](const Reminder& r) { EXPECT_FALSE(r.repeat_rule); }},
        LoadCase{"RuleNumber", ID_A ".json", WITH_RULE("5"), true, nullptr,
                 [](const Reminder& r) { EXPECT_FALSE(r.repeat_rule); }},
        LoadCase{"RuleKindNumber", ID_A ".json", WITH_RULE(R"({"kind":3})"), true, nullptr,
                 [](const Reminder& r) { EXPECT_FALSE(r.repeat_rule); }},
        LoadCase{"RuleIntervalOnly", ID_A ".json", WITH_RULE(R"({"interval":4})"), true, nullptr,
                 [](const Reminder& r) {
                   // A missing kind means daily, but the interval of 4 is still kept in the
                   // record.
                   EXPECT_EQ(r.repeat_rule, (RepeatRule{"daily", 4}));
                 }},
        LoadCase{"RuleUnknownKindIsKept", ID_A ".json", WITH_RULE(R"({"kind":"fortnightly"})"),
                 true, nullptr,
                 [](const Reminder& r) {
                   // Reading keeps a kind it does not know, so loading loses nothing. For the next
                   // due time such a rule counts as daily, and an edit that sets an unknown kind
                   // removes the rule instead.
                   EXPECT_EQ(r.repeat_rule, (RepeatRule{"fortnightly", std::nullopt}));
                 }},
        LoadCase{"RuleQuotedInterval", ID_A ".json",
                 WITH_RULE(R"({"kind":"daily","interval":"2"})"), true, nullptr,
                 [](const Reminder& r) { EXPECT_FALSE(r.repeat_rule); }},
        LoadCase{"RuleArray", ID_A ".json", WITH_RULE(R"(["everyNDays",3])"), true, nullptr,
                 [](const Reminder& r) {
                   // The array form goes by position, kind first and interval second. One or both
                   // may be missing, as the empty array shows, but a third element makes it no
                   // rule at all.
                   EXPECT_EQ(r.repeat_rule, (RepeatRule{"everyNDays", 3}));
                 }},
        LoadCase{"RuleEmptyArray", ID_A ".json", WITH_RULE("[]"), true, nullptr,
                 [](const Reminder& r) {
                   EXPECT_EQ(r.repeat_rule, (RepeatRule{"daily", std::nullopt}));
                 }},
        LoadCase{"RuleArrayOfThree", ID_A ".json", WITH_RULE(R"(["daily",1,2])"), true, nullptr,
                 [](const Reminder& r) { EXPECT_FALSE(r.repeat_rule); }},
        LoadCase{"IdOf35Characters", "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5.json",
                 R"({"id":"0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5"})", false,
                 "reminders: skipping unreadable"},
        LoadCase{"TextExtension", ID_A ".txt", R"({"id":")" ID_A R"("})", false, nullptr},
        LoadCase{"JsonInCapitals", ID_A ".JSON", R"({"id":")" ID_A R"("})", false, nullptr},
        // The file's name is not looked at: the record's own id is kept as written.
        LoadCase{"NameIsNotItsId", "kept-by-hand.json", R"({"id":")" ID_A R"("})", true, nullptr,
                 [](const Reminder& r) { EXPECT_EQ(r.id, ID_A); }},
        LoadCase{"NameOfAnotherId", "1a2b3c4d-0000-4000-8000-000000000001.json",
                 R"({"id":")" ID_A R"("})", true, nullptr,
                 [](const Reminder& r) { EXPECT_EQ(r.id, ID_A); }},
        LoadCase{"NameInCapitals", "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B.json",
                 R"({"id":")" ID_A R"("})", true, nullptr,
                 [](const Reminder& r) { EXPECT_EQ(r.id, ID_A); }},
        LoadCase{"IdInCapitalsIsKeptAsWritten", "x.json",
                 R"({"id":"0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B"})", true, nullptr,
                 [](const Reminder& r) { EXPECT_EQ(r.id, "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B"); }},
        LoadCase{"IdThatNamesAPath", "x.json", R"({"id":"../../notes"})", false,
                 "reminders: skipping unreadable"},
        LoadCase{"RuleKeyTwiceIsNoRule", ID_A ".json",
                 R"({"id":")" ID_A R"(","title":"kept","repeatRule":{"kind":"daily","kind":"weekly"}})",
                 true, nullptr,
                 [](const Reminder& r) {
                   // The repeated key sits inside the rule, so only the rule is lost and the title
                   // survives. The same mistake at the top level, in the KeyTwice row, loses the
                   // record.
                   EXPECT_FALSE(r.repeat_rule);
                   EXPECT_EQ(r.title, "kept");
                 }},
        LoadCase{"RuleIntervalTwiceIsNoRule", ID_A ".json",
                 WITH_RULE(R"({"kind":"everyNDays","interval":2,"interval":3})"), true, nullptr,
                 [](const Reminder& r) { EXPECT_FALSE(r.repeat_rule); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Both files load; saves go to the file named by the stored id, never to a path built from the
// name of the file a record came from.
TEST_F(RemindersTest, TwoFilesWithOneIdBothLoadAndSavesGoToTheFileOfTheId) {
  // Written first but read second: "0f8e..." sorts before "a-copy" because digits come before
  // letters. The order checked below therefore comes from the sorting, not from the order of
  // creation.
  write(folder() / "a-copy.json", R"({"id":")" ID_A R"(","title":"copy"})");
  write(file(kIdA), R"({"id":")" ID_A R"(","title":"own"})");
  auto& reminders = load();
  ASSERT_EQ(reminders.reminders.size(), 2u);
  EXPECT_EQ(reminders.reminders[0].title, "own");  // names are read in sorted order
  EXPECT_EQ(reminders.reminders[1].title, "copy");
  EXPECT_THAT(log_text(), Not(HasSubstr("warning")));
  ok("reminder_edit", {{"id", kIdA}, {"edit", {{"title", "changed"}}}});
  EXPECT_THAT(read(file(kIdA)), HasSubstr("changed"));
  EXPECT_THAT(read(folder() / "a-copy.json"), HasSubstr("copy"));
}

// A damaged file named by the id of a record read from another file would be overwritten by the
// first save of that record: it is kept aside first.
TEST_F(RemindersTest, AnUnreadableFileWhereAnotherFilesRecordSavesIsKeptAside) {
  write(folder() / "copy.json", R"({"id":")" ID_A R"(","title":"copy"})");
  // JSON cut off after the key, so this file gives no record. Its name is still where the record
  // from copy.json will be saved.
  write(file(kIdA), "{\"id\": ");
  auto& reminders = load();
  ASSERT_EQ(reminders.reminders.size(), 1u);
  // Unreadable files otherwise stay where they are, as LoadsOrSkips checks. This one needs a copy
  // under .bad because a loaded record has a claim to its name.
  EXPECT_EQ(read(fs::path(file(kIdA).string() + ".bad")), "{\"id\": ");
  EXPECT_THAT(log_text(), HasSubstr("was kept as"));
  ok("reminder_edit", {{"id", kIdA}, {"edit", {{"title", "changed"}}}});
  EXPECT_THAT(read(file(kIdA)), HasSubstr("changed"));
  // Checked again after the edit: the save has replaced the damaged file by now, so .bad is the
  // one place left with the old bytes.
  EXPECT_EQ(read(fs::path(file(kIdA).string() + ".bad")), "{\"id\": ");
}

TEST_F(RemindersTest, AFileNotNamedByItsIdIsSavedUnderItsId) {
  // The edit creates a second file named by the id and leaves this one with its old title. Both
  // then carry the same id, so a later load would find two records, as in the test with two files
  // of one id.
  write(folder() / "kept-by-hand.json", R"({"id":")" ID_A R"(","title":"by hand"})");
  load();
  ok("reminder_edit", {{"id", kIdA}, {"edit", {{"title", "changed"}}}});
  EXPECT_THAT(read(file(kIdA)), HasSubstr("changed"));
  EXPECT_THAT(read(folder() / "kept-by-hand.json"), HasSubstr("by hand"));
}

TEST_F(RemindersTest, PurgeDropsRemindersDeletedMoreThanThirtyDaysAgo) {
  // Thirty days before this is 2025-05-02T12:00:00Z. The first record was deleted 29 days ago and
  // stays; the second was deleted 31 days ago, and both its record and its file go. The third was
  // completed 31 days ago and stays, because completing a reminder does not start the count.
  const UtcTime now = at("2025-06-01T12:00:00Z");
  write(file(kIdA), R"({"id":")" ID_A R"(","deletedAt":"2025-05-03T12:00:00Z"})");
  write(file(kIdB), R"({"id":"1a2b3c4d-0000-4000-8000-000000000001",
    "deletedAt":"2025-05-01T12:00:00Z"})");
  write(file(kMissingId), R"({"id":"99999999-9999-4999-8999-999999999999",
    "completedAt":"2025-05-01T12:00:00Z"})");
  auto& reminders = load_reminders_at(app_, folder(), now);
  ASSERT_EQ(reminders.reminders.size(), 2u);
  EXPECT_EQ(reminders.reminders[0].id, kIdA);
  EXPECT_TRUE(fs::exists(file(kIdA)));
  EXPECT_FALSE(fs::exists(file(kIdB)));
  // Neither the deleted nor the completed one counts as open.
  EXPECT_THAT(log_text(), HasSubstr("info reminders: 2 (0 open)\n"));
}

TEST_F(RemindersTest, AMissingFolderIsAnEmptyStoreMadeByTheFirstSave) {
  auto& reminders = load();
  EXPECT_TRUE(reminders.reminders.empty());
  // Loading alone must not create the folder; only the save made by the add below does.
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_THAT(log_text(), HasSubstr("info reminders: 0 (0 open)\n"));
  auto added = ok("reminder_add", {{"edit", {{"title", "First"}}}});
  EXPECT_TRUE(fs::exists(file(added["id"].get<std::string>())));
}

// ---- repetition ----

struct RepeatCase {
  const char* name;
  // A value for TZ. It decides the wall clock on which the rule moves; the offsets written in due
  // and next only fix instants and need not match it, as the Kolkata row in UTC shows.
  const char* zone;
  // Empty braces for the interval mean that none is set. For everyNDays that counts as 1, so the
  // reminder moves on by one day.
  RepeatRule rule;
  const char* due;
  // Results stop at 9999-12-31T23:59:59Z, the last second that can be written. A daily rule due at
  // 09:00 on that last day would land in the year 10000, so it gives that last second instead, and
  // a due time already there stays put.
  const char* next;
};

// Needs no store and no files: the next due time depends only on the rule, the due time and the
// zone.
class RepeatTest : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatTest, NextDueTime) {
  const auto& c = GetParam();
  // Has to come before the call to next_due_time, which works on the local calendar.
  ScopedTz zone(c.zone);
  EXPECT_EQ(format_rfc3339(next_due_time(c.rule, at(c.due))), format_rfc3339(at(c.next)));
}

// Days move on the wall clock, not by 24 hours. On 2025-03-09 New York has no 02:30, so the result
// is 03:30 at -04:00; on 2025-11-02 it has 01:30 twice, and the first, at -04:00, is taken. Months
// count from the last due date, so January 31 goes to February 28 and then to March 28, not back
// to 31. The fallback does add 86,400 seconds: 09:00 at -05:00 becomes 10:00 at -04:00 across the
// change.
INSTANTIATE_TEST_SUITE_P(
    Rules, RepeatTest,
    ::testing::Values(
        RepeatCase{"Daily", "UTC", {"daily", {}}, "2025-03-04T09:00:00Z", "2025-03-05T09:00:00Z"},
        RepeatCase{"DailyKeepsTheWallClockOverTheChange",
                   "America/New_York",
                   {"daily", {}},
                   "2025-03-08T09:00:00-05:00",
                   "2025-03-09T09:00:00-04:00"},
        RepeatCase{"SpringForwardGapMovesAnHourOn",
                   "America/New_York",
                   {"daily", {}},
                   "2025-03-08T02:30:00-05:00",
                   "2025-03-09T03:30:00-04:00"},
        RepeatCase{"FallBackOverlapTakesTheEarlierInstant",
                   "America/New_York",
                   {"daily", {}},
                   "2025-11-01T01:30:00-04:00",
                   "2025-11-02T01:30:00-04:00"},
        RepeatCase{"BerlinGap",
                   "Europe/Berlin",
                   {"daily", {}},
                   "2025-03-29T02:30:00+01:00",
                   "2025-03-30T03:30:00+02:00"},
        RepeatCase{"BerlinOverlap",
                   "Europe/Berlin",
                   {"daily", {}},
                   "2025-10-25T02:30:00+02:00",
                   "2025-10-26T02:30:00+02:00"},
        RepeatCase{"SydneyGap",
                   "Australia/Sydney",
                   {"daily", {}},
                   "2025-10-04T02:30:00+10:00",
                   "2025-10-05T03:30:00+11:00"},
        RepeatCase{"ZoneWithALeadingColon",
                   ":America/New_York",
                   {"daily", {}},
                   "2025-03-08T02:30:00-05:00",
                   "2025-03-09T03:30:00-04:00"},
        RepeatCase{"LastWritableDayStopsAtItsLastSecond",
                   "UTC",
                   {"daily", {}},
                   "9999-12-31T09:00:00Z",
                   "9999-12-31T23:59:59Z"},
        RepeatCase{"LastWritableSecondStays",
                   "Europe/Berlin",
                   {"yearly", {}},
                   "9999-12-31T23:59:59Z",
                   "9999-12-31T23:59:59Z"},
        RepeatCase{"WeekdaysFridayToMonday",
                   "UTC",
                   {"weekdays", {}},
                   "2025-03-07T09:00:00Z",
                   "2025-03-10T09:00:00Z"},
        RepeatCase{"WeekdaysSaturdayToMonday",
                   "UTC",
                   {"weekdays", {}},
                   "2025-03-08T09:00:00Z",
                   "2025-03-10T09:00:00Z"},
        RepeatCase{"WeekdaysMondayToTuesday",
                   "UTC",
                   {"weekdays", {}},
                   "2025-03-10T09:00:00Z",
                   "2025-03-11T09:00:00Z"},
        // 01:30 on Saturday in India is Friday evening in UTC: the local calendar decides.
        RepeatCase{"WeekdaysOnTheLocalCalendar",
                   "Asia/Kolkata",
                   {"weekdays", {}},
                   "2025-03-07T20:00:00Z",
                   "2025-03-09T20:00:00Z"},
        RepeatCase{"Weekly", "UTC", {"weekly", {}}, "2025-03-04T09:00:00Z", "2025-03-11T09:00:00Z"},
        RepeatCase{"MonthlyJanuary31ToFebruary28",
                   "UTC",
                   {"monthly", {}},
                   "2025-01-31T09:00:00Z",
                   "2025-02-28T09:00:00Z"},
        RepeatCase{"MonthlyJanuary31ToFebruary29InALeapYear",
                   "UTC",
                   {"monthly", {}},
                   "2024-01-31T09:00:00Z",
                   "2024-02-29T09:00:00Z"},
        RepeatCase{"MonthlyStaysOnTheClampedDay",
                   "UTC",
                   {"monthly", {}},
                   "2025-02-28T09:00:00Z",
                   "2025-03-28T09:00:00Z"},
        RepeatCase{"MonthlyIntoTheNextYear",
                   "UTC",
                   {"monthly", {}},
                   "2025-12-15T09:00:00Z",
                   "2026-01-15T09:00:00Z"},
        RepeatCase{"MonthlyOverTheClockChange",
                   "America/New_York",
                   {"monthly", {}},
                   "2025-02-10T09:00:00-05:00",
                   "2025-03-10T09:00:00-04:00"},
        RepeatCase{"YearlyFebruary29ToFebruary28",
                   "UTC",
                   {"yearly", {}},
                   "2024-02-29T09:00:00Z",
                   "2025-02-28T09:00:00Z"},
        RepeatCase{"YearlyIntoALeapYear",
                   "UTC",
                   {"yearly", {}},
                   "2023-03-01T09:00:00Z",
                   "2024-03-01T09:00:00Z"},
        RepeatCase{"EveryThreeDays",
                   "UTC",
                   {"everyNDays", 3},
                   "2025-02-27T09:00:00Z",
                   "2025-03-02T09:00:00Z"},
        RepeatCase{"EveryNDaysWithoutAnInterval",
                   "UTC",
                   {"everyNDays", {}},
                   "2025-03-04T09:00:00Z",
                   "2025-03-05T09:00:00Z"},
        RepeatCase{"EveryNDaysWithIntervalOne",
                   "UTC",
                   {"everyNDays", 1},
                   "2025-03-04T09:00:00Z",
                   "2025-03-05T09:00:00Z"},
        RepeatCase{"UnknownKindRepeatsDaily",
                   "UTC",
                   {"fortnightly", {}},
                   "2025-03-04T09:00:00Z",
                   "2025-03-05T09:00:00Z"},
        // When the calendar gives nothing, one day of seconds is added (not a calendar day).
        RepeatCase{"HugeIntervalFallsBackToOneDayOfSeconds",
                   "America/New_York",
                   {"everyNDays", 3'000'000'000},
                   "2025-03-08T09:00:00-05:00",
                   "2025-03-09T10:00:00-04:00"},
        RepeatCase{"PastTheLastWritableYearFallsBack",
                   "UTC",
                   {"yearly", {}},
                   "9999-06-01T09:00:00Z",
                   "9999-06-02T09:00:00Z"},
        RepeatCase{"FractionsOfASecondAreKept",
                   "UTC",
                   {"daily", {}},
                   "2025-03-04T09:00:00.25Z",
                   "2025-03-05T09:00:00.25Z"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- complete, reopen and snooze ----

enum class Op { Complete, Reopen, Snooze };

struct ChangeCase {
  const char* name;
  const char* zone;
  // Alters the base reminder before it is put in the store, so what is set here counts as already
  // saved.
  std::function<void(Reminder&)> start;
  Op op;
  const char* when;  // now for Complete, the snooze time for Snooze
  // Looks only at the fields the row is about; revision, updated_at, the store and the file are
  // compared for all rows in the test body.
  std::function<void(const Reminder& before, const Reminder& after)> check;
  // True when the step must raise the revision and rewrite the file, false when it must leave both
  // alone.
  bool written;
};

class ReminderChangeTest : public RemindersTest,
                           public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ReminderChangeTest, ChangesAndWritesOnlyARealChange) {
  const auto& c = GetParam();
  ScopedTz zone(c.zone);
  load();
  Reminder start = base_reminder();
  // Not the default of 1, so a revision of 5 afterwards shows that the step added exactly one and
  // did not start over.
  start.revision = 4;
  c.start(start);
  put(start);
  const std::string file_before = read(file(kIdA));
  std::expected<Reminder, std::string> after;
  {
    // The record functions work on the state they are handed, so the caller holds its lock. The
    // block closes before stored() is called, because that takes the same mutex. Calling them
    // directly, not through a command, lets the row choose the time.
    std::lock_guard lock(state().mutex);
    switch (c.op) {
      case Op::Complete:
        after = complete_reminder_record(state(), kIdA, at(c.when));
        break;
      case Op::Reopen:
        after = reopen_reminder_record(state(), kIdA);
        break;
      case Op::Snooze:
        after = snooze_reminder_record(state(), kIdA, at(c.when));
        break;
    }
  }
  ASSERT_TRUE(after) << after.error();
  c.check(start, *after);
  // The answer has to be the record now in the store, not one built apart from it.
  EXPECT_EQ(*after, stored(kIdA));
  if (c.written) {
    EXPECT_EQ(after->revision, 5);
    EXPECT_NE(after->updated_at, start.updated_at);
    EXPECT_EQ(read(file(kIdA)), reminder_file_text(*after));
  } else {
    // Compares the whole record, so a step that changes nothing may not even touch updated_at.
    EXPECT_EQ(*after, start);
    EXPECT_EQ(read(file(kIdA)), file_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReminderChangeTest,
    ::testing::Values(ChangeCase{"CompleteOnceOnly", "UTC",
                                 [](Reminder& r) { r.due_at = at("2025-03-10T09:00:00Z"); },
                                 Op::Complete, "2025-03-10T12:00:00Z",
                                 [](const Reminder&, const Reminder& r) {
                                   // Without a rule the completion time goes to completed_at and
                                   // the due time stays as it was. last_completed_at is for
                                   // repeating reminders and stays empty.
                                   EXPECT_EQ(r.completed_at, at("2025-03-10T12:00:00Z"));
                                   EXPECT_EQ(r.due_at, at("2025-03-10T09:00:00Z"));
                                   EXPECT_FALSE(r.last_completed_at);
                                 },
                                 true},
                      ChangeCase{"CompleteRepeatingMovesOnAndStaysOpen", "UTC",
                                 [](Reminder& r) {
                                   r.due_at = at("2025-03-10T09:00:00Z");
                                   r.repeat_rule = RepeatRule{"daily", {}};
                                 },
                                 Op::Complete, "2025-03-10T12:00:00Z",
                                 [](const Reminder&, const Reminder& r) {
                                   // With a rule, completing moves the due time instead of closing
                                   // the reminder: from March 10 to March 11 at 09:00, with the
                                   // moment of completion in last_completed_at. completed_at must
                                   // stay empty, or the reminder would no longer be open.
                                   EXPECT_EQ(r.due_at, at("2025-03-11T09:00:00Z"));
                                   EXPECT_EQ(r.last_completed_at, at("2025-03-10T12:00:00Z"));
                                   EXPECT_FALSE(r.completed_at);
                                   EXPECT_TRUE(is_open(r));
                                 },
                                 true},
                      ChangeCase{"CompleteSkipsMissedOccurrencesOnTheLocalClock",
                                 "America/New_York",
                                 [](Reminder& r) {
                                   r.due_at = at("2025-03-07T09:00:00-05:00");
                                   r.repeat_rule = RepeatRule{"daily", {}};
                                 },
                                 Op::Complete, "2025-03-10T12:00:00-04:00",
                                 [](const Reminder&, const Reminder& r) {
                                   // Due on March 7 and completed on March 10 at noon: the 8th,
                                   // the 9th and 09:00 on the 10th have passed, so it lands on the
                                   // 11th. The clocks changed on the 9th, yet it is still 09:00
                                   // local time, now at -04:00.
                                   EXPECT_EQ(r.due_at, at("2025-03-11T09:00:00-04:00"));
                                 },
                                 true},
                      // Centuries of missed occurrences are skipped on the calendar; the
                      // answer is the one stepping through each of them gives.
                      ChangeCase{"CompleteDailyDueInYearZero", "America/New_York",
                                 [](Reminder& r) {
                                   // New York's local mean time was 4:56:02 behind UTC, so
                                   // 14:00:00Z is 09:03:58 on the wall clock. At -04:00 in March
                                   // 2025 that same wall clock is 13:03:58Z, the value expected
                                   // below.
                                   r.due_at = at("0000-01-01T14:00:00Z");
                                   r.repeat_rule = RepeatRule{"daily", {}};
                                 },
                                 Op::Complete, "2025-03-10T12:00:00-04:00",
                                 [](const Reminder&, const Reminder& r) {
                                   // 09:03:58 local mean time in year 0, the same wall clock now.
                                   EXPECT_EQ(format_rfc3339(*r.due_at), "2025-03-11T13:03:58Z");
                                 },
                                 true},
                      ChangeCase{"CompleteWeekdaysDueInYearZero", "UTC",
                                 [](Reminder& r) {
                                   r.due_at = at("0000-01-03T09:00:00Z");  // a Monday
                                   r.repeat_rule = RepeatRule{"weekdays", {}};
                                 },
                                 Op::Complete, "2025-03-07T12:00:00Z",  // a Friday
                                 [](const Reminder&, const Reminder& r) {
                                   // By noon on Friday that day's 09:00 has passed, and the
                                   // weekend does not count, so Monday the 10th is next.
                                   EXPECT_EQ(format_rfc3339(*r.due_at), "2025-03-10T09:00:00Z");
                                 },
                                 true},
                      ChangeCase{"CompleteMonthlyDueInYearZeroKeepsTheCutDay", "UTC",
                                 [](Reminder& r) {
                                   r.due_at = at("0000-01-31T09:00:00Z");
                                   r.repeat_rule = RepeatRule{"monthly", {}};
                                 },
                                 Op::Complete, "2025-03-10T12:00:00Z",
                                 [](const Reminder&, const Reminder& r) {
                                   // Stepping from January 31 cuts the day to 29 in February of
                                   // year 0, a leap year, and to 28 a year later. From then on the
                                   // day stays 28, so a jump straight from the 31st to March 31
                                   // would be wrong.
                                   EXPECT_EQ(format_rfc3339(*r.due_at), "2025-03-28T09:00:00Z");
                                 },
                                 true},
                      ChangeCase{"CompleteBeforeTodaysOccurrenceTakesToday", "America/New_York",
                                 [](Reminder& r) {
                                   r.due_at = at("2025-03-07T09:00:00-05:00");
                                   r.repeat_rule = RepeatRule{"daily", {}};
                                 },
                                 Op::Complete, "2025-03-10T08:00:00-04:00",
                                 [](const Reminder&, const Reminder& r) {
                                   // At 08:00 the 09:00 occurrence of the same day is still ahead,
                                   // so it is taken: missed days are skipped, but not one that is
                                   // yet to come.
                                   EXPECT_EQ(r.due_at, at("2025-03-10T09:00:00-04:00"));
                                 },
                                 true},
                      ChangeCase{"CompleteWeekdaysOnFridayGoesToMonday", "UTC",
                                 [](Reminder& r) {
                                   r.due_at = at("2025-03-07T09:00:00Z");
                                   r.repeat_rule = RepeatRule{"weekdays", {}};
                                 },
                                 Op::Complete, "2025-03-07T10:00:00Z",
                                 [](const Reminder&, const Reminder& r) {
                                   EXPECT_EQ(r.due_at, at("2025-03-10T09:00:00Z"));
                                 },
                                 true},
                      ChangeCase{"CompleteRuleWithoutDueTimeCompletes", "UTC",
                                 [](Reminder& r) {
                                   r.repeat_rule = RepeatRule{"daily", {}};
                                 },
                                 Op::Complete, "2025-03-10T12:00:00Z",
                                 [](const Reminder&, const Reminder& r) {
                                   // With no due time there is nothing for the rule to move, so
                                   // the reminder is completed like one that does not repeat.
                                   EXPECT_EQ(r.completed_at, at("2025-03-10T12:00:00Z"));
                                   EXPECT_FALSE(r.due_at);
                                 },
                                 true},
                      ChangeCase{"CompleteEndsASnooze", "UTC",
                                 [](Reminder& r) {
                                   r.due_at = at("2025-03-10T09:00:00Z");
                                   r.snoozed_until = at("2025-03-10T09:10:00Z");
                                   r.repeat_rule = RepeatRule{"weekly", {}};
                                 },
                                 Op::Complete, "2025-03-10T12:00:00Z",
                                 [](const Reminder&, const Reminder& r) {
                                   EXPECT_FALSE(r.snoozed_until);
                                   // The week is counted from the due time of 09:00, not from the
                                   // snooze at 09:10; otherwise each snooze would shift the
                                   // series.
                                   EXPECT_EQ(r.due_at, at("2025-03-17T09:00:00Z"));
                                 },
                                 true},
                      ChangeCase{"ReopenCompleted", "UTC",
                                 [](Reminder& r) {
                                   r.completed_at = at("2025-03-09T12:00:00Z");
                                   r.due_at = at("2025-03-09T09:00:00Z");
                                 },
                                 Op::Reopen, "",
                                 [](const Reminder&, const Reminder& r) {
                                   EXPECT_FALSE(r.completed_at);
                                   // Reopening takes away the completion only. The due time stays,
                                   // even though it is now in the past.
                                   EXPECT_EQ(r.due_at, at("2025-03-09T09:00:00Z"));
                                 },
                                 true},
                      ChangeCase{"ReopenOpenWritesNothing", "UTC", [](Reminder&) {}, Op::Reopen, "",
                                 [](const Reminder&, const Reminder&) {}, false},
                      ChangeCase{"SnoozeWithADueTime", "UTC",
                                 [](Reminder& r) { r.due_at = at("2025-03-10T09:00:00Z"); },
                                 Op::Snooze, "2025-03-10T09:10:00.9Z",
                                 [](const Reminder&, const Reminder& r) {
                                   EXPECT_EQ(r.snoozed_until, at("2025-03-10T09:10:00Z"));
                                   EXPECT_EQ(r.due_at, at("2025-03-10T09:00:00Z"));
                                   // The snooze lies beside the due time and does not replace it;
                                   // the effective time is the snoozed one while it is set. The .9
                                   // of a second asked for is dropped.
                                   EXPECT_EQ(effective_due_time(r), at("2025-03-10T09:10:00Z"));
                                 },
                                 true},
                      ChangeCase{"SnoozeWithoutADueTimeGivesItOne", "UTC", [](Reminder&) {},
                                 Op::Snooze, "2025-03-10T09:10:00Z",
                                 [](const Reminder&, const Reminder& r) {
                                   // With no due time to put off, the snooze time becomes the due
                                   // time itself, and snoozed_until stays empty.
                                   EXPECT_EQ(r.due_at, at("2025-03-10T09:10:00Z"));
                                   EXPECT_FALSE(r.snoozed_until);
                                 },
                                 true},
                      ChangeCase{"SnoozeToTheSameTimeWritesNothing", "UTC",
                                 [](Reminder& r) {
                                   // The snooze already stands at the time asked for, so the step
                                   // has nothing to change and the revision stays at 4.
                                   r.due_at = at("2025-03-10T09:00:00Z");
                                   r.snoozed_until = at("2025-03-10T09:10:00Z");
                                 },
                                 Op::Snooze, "2025-03-10T09:10:00Z",
                                 [](const Reminder&, const Reminder&) {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- commands ----

TEST_F(RemindersTest, AddMakesALowerCaseIdAndAnnouncesIt) {
  load();
  auto added = ok("reminder_add", {{"edit", {{"title", "  Call Ana  "}}}});
  const auto id = added["id"].get<std::string>();
  EXPECT_EQ(id, ascii_lower(id));
  EXPECT_EQ(added["title"], "Call Ana");
  EXPECT_EQ(added["revision"], 1);
  // The same seven keys as in a bare file: the answer leaves out fields that are not set, so the
  // page has to test for a missing key, not for null.
  EXPECT_EQ(added.size(), 7u) << added.dump();  // no optional key
  EXPECT_EQ(read(file(id)), reminder_file_text(stored(id)));
  EXPECT_TRUE(sync_asked());
  // "reminders-changed" with false, to main and then to the notch.
  const auto events = app_.events_named("reminders-changed");
  // Two events for one add, with the main window first. The other tests that count
  // changed_events() rely on this number.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[1].target, "pill");
  EXPECT_EQ(events[0].payload, false);
}

struct EditCase {
  const char* name;
  // Holds just the keys to change; a key that is not there leaves its field alone, as the row that
  // edits only the title shows for the snooze.
  Json edit;
  std::function<void(const Json& answer)> check;
};

class ReminderEditTest : public RemindersTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(ReminderEditTest, AppliesTheEditRules) {
  load();
  Reminder start = base_reminder();
  // The optional fields that rows clear are all set beforehand; otherwise a missing key in the
  // answer would prove nothing.
  start.list = "Home";
  start.due_at = at("2030-01-01T09:00:00Z");
  start.snoozed_until = at("2030-01-01T09:10:00Z");
  start.note_id = kIdB;
  start.repeat_rule = RepeatRule{"daily", {}};
  put(start);
  auto answer = ok("reminder_edit", {{"id", kIdA}, {"edit", GetParam().edit}});
  GetParam().check(answer);
  // Whatever the edit did, the file must hold the same record as the store.
  EXPECT_EQ(read(file(kIdA)), reminder_file_text(stored(kIdA)));
}

// Trimming comes before cutting: 700 letters between spaces give 500 letters, where the other
// order would lose some to the spaces. Notes are only cut, so the leading space counts as one of
// the 20,000 characters. Null clears the rule, the note id and the due time but leaves the title
// alone. The note id row names a note that was never made, so the form of the id is enough.
INSTANTIATE_TEST_SUITE_P(
    Edits, ReminderEditTest,
    ::testing::Values(
        EditCase{"LongTitleIsTrimmedThenCut",
                 {{"title", "  " + std::string(700, 'x') + "  "}},
                 [](const Json& r) { EXPECT_EQ(r["title"], std::string(500, 'x')); }},
        EditCase{"NullTitleLeavesIt",
                 {{"title", nullptr}},
                 [](const Json& r) { EXPECT_EQ(r["title"], "Call Ana"); }},
        EditCase{"NotesAreCutNotTrimmed",
                 {{"notes", " " + std::string(20'005, 'n')}},
                 [](const Json& r) { EXPECT_EQ(r["notes"], " " + std::string(19'999, 'n')); }},
        EditCase{"BlankListClearsIt",
                 {{"list", "   "}},
                 [](const Json& r) { EXPECT_FALSE(r.contains("list")); }},
        EditCase{"ListIsTrimmedAndCut",
                 {{"list", " " + std::string(70, 'l') + " "}},
                 [](const Json& r) { EXPECT_EQ(r["list"], std::string(60, 'l')); }},
        EditCase{
            "PriorityAbove", {{"priority", 9}}, [](const Json& r) { EXPECT_EQ(r["priority"], 3); }},
        EditCase{"PriorityBelow",
                 {{"priority", -2}},
                 [](const Json& r) { EXPECT_EQ(r["priority"], 0); }},
        EditCase{"EveryNDaysWithoutInterval",
                 {{"repeatRule", {{"kind", "everyNDays"}}}},
                 [](const Json& r) {
                   // An everyNDays rule set by an edit gets its interval written out as 1,
                   // although a rule read from a file may lack it.
                   EXPECT_EQ(r["repeatRule"], Json({{"kind", "everyNDays"}, {"interval", 1}}));
                 }},
        EditCase{"IntervalClampedTo365",
                 {{"repeatRule", {{"kind", "everyNDays"}, {"interval", 1000}}}},
                 [](const Json& r) { EXPECT_EQ(r["repeatRule"]["interval"], 365); }},
        EditCase{"IntervalDroppedForOtherKinds",
                 {{"repeatRule", {{"kind", "weekly"}, {"interval", 3}}}},
                 [](const Json& r) {
                   // Only everyNDays uses an interval, so the 3 is dropped instead of being stored
                   // with a weekly rule.
                   EXPECT_EQ(r["repeatRule"], Json({{"kind", "weekly"}}));
                 }},
        EditCase{"UnknownKindRemovesTheRule",
                 {{"repeatRule", {{"kind", "hourly"}}}},
                 [](const Json& r) { EXPECT_FALSE(r.contains("repeatRule")); }},
        EditCase{"RuleAsArray",
                 {{"repeatRule", Json::array({"monthly"})}},
                 [](const Json& r) {
                   EXPECT_EQ(r["repeatRule"], Json({{"kind", "monthly"}}));
                 }},
        EditCase{"NullRuleClearsIt",
                 {{"repeatRule", nullptr}},
                 [](const Json& r) { EXPECT_FALSE(r.contains("repeatRule")); }},
        EditCase{
            "NoteIdInCapitalsIsStoredLowerCase",
            {{"noteID", "99999999-AAAA-4BBB-8CCC-DDDDDDDDDDDD"}},
            [](const Json& r) { EXPECT_EQ(r["noteID"], "99999999-aaaa-4bbb-8ccc-dddddddddddd"); }},
        EditCase{"NullNoteIdClearsIt",
                 {{"noteID", nullptr}},
                 [](const Json& r) { EXPECT_FALSE(r.contains("noteID")); }},
        EditCase{"NullDueAtClearsItAndTheSnooze",
                 {{"dueAt", nullptr}},
                 [](const Json& r) {
                   EXPECT_FALSE(r.contains("dueAt"));
                   // A snooze puts off a due time, so it goes when the due time is cleared,
                   // although the edit does not mention it.
                   EXPECT_FALSE(r.contains("snoozedUntil"));
                 }},
        EditCase{"NewDueTimeEndsTheSnooze",
                 {{"dueAt", "2030-01-02T09:00:00.500+01:00"}},
                 [](const Json& r) {
                   // 09:00:00.500 at +01:00 is 08:00:00Z once the offset and the fraction are
                   // gone.
                   EXPECT_EQ(r["dueAt"], "2030-01-02T08:00:00Z");
                   EXPECT_FALSE(r.contains("snoozedUntil"));
                 }},
        EditCase{"TitleOnlyKeepsTheSnooze",
                 {{"title", "New"}},
                 [](const Json& r) { EXPECT_EQ(r["snoozedUntil"], "2030-01-01T09:10:00Z"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemindersTest, ANoteIdThatIsNotANoteKeepsNothingOfTheEdit) {
  load();
  put(base_reminder());
  // The id in the edit below is one character short. The title beside it is valid, yet it must not
  // be kept either: an edit applies as a whole or not at all, in the store and in the file, with
  // no event and no sync.
  const std::string before = read(file(kIdA));
  EXPECT_EQ(
      error("reminder_edit",
            {{"id", kIdA},
             {"edit", {{"title", "Changed"}, {"noteID", "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5"}}}}),
      "That is not a note.");
  EXPECT_EQ(stored(kIdA).title, "Call Ana");
  EXPECT_EQ(read(file(kIdA)), before);
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_FALSE(sync_asked());
}

TEST_F(RemindersTest, AnEditThatChangesNothingWritesNothingYetAnnounces) {
  load();
  Reminder start = base_reminder();
  start.priority = 2;
  start.revision = 3;
  put(start);
  // The text would be the same after a needless rewrite, so the test compares inode numbers to
  // notice one.
  struct stat before {};
  ::stat(file(kIdA).c_str(), &before);
  auto answer =
      ok("reminder_edit",
         {{"id", kIdA}, {"edit", {{"title", "Call Ana"}, {"priority", 2}, {"list", nullptr}}}});
  EXPECT_EQ(answer["revision"], 3);
  EXPECT_EQ(answer["updatedAt"], "2025-03-01T08:00:00Z");
  struct stat after {};
  ::stat(file(kIdA).c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // an atomic write would have replaced the file
  EXPECT_EQ(changed_events(), 2u);
  EXPECT_TRUE(sync_asked());
}

TEST_F(RemindersTest, EditArgumentsThatDoNotReadAreRefusedBeforeTheBody) {
  load();
  put(base_reminder());
  // Edits are stricter than loading: a dueAt that is no time, or a rule of the wrong shape, is
  // dropped when read from a file but refused here. The reason has to name the field at fault, or
  // say what was expected.
  struct Case {
    Json edit;
    const char* reason;
  } cases[] = {
      {{{"dueAt", "soon"}}, "not a date"},
      {{{"title", 5}}, "`title`"},
      {{{"priority", 1.5}}, "`priority`"},
      {{{"repeatRule", "daily"}}, "`repeatRule`"},
      {{{"repeatRule", {{"kind", 3}}}}, "`repeatRule`"},
      {{{"repeatRule", {{"kind", "daily"}, {"interval", "2"}}}}, "`repeatRule`"},
      {{{"list", true}}, "`list`"},
      {Json::array(), "an edit must be a JSON object"},
  };
  for (const auto& c : cases) {
    const auto text = error("reminder_edit", {{"id", kIdA}, {"edit", c.edit}});
    EXPECT_THAT(text, HasSubstr("invalid args `edit` for command `reminder_edit`: ")) << c.edit;
    EXPECT_THAT(text, HasSubstr(c.reason)) << c.edit;
  }
  // Refused arguments never reach the command's own work, so nothing is announced, whatever the
  // row got wrong.
  EXPECT_EQ(changed_events(), 0u);
}

TEST_F(RemindersTest, IdsAndTimesAreCheckedBeforeTheStore) {
  load();
  put(base_reminder());
  // Three steps in order: the form of the id, then the form of the time, then the lookup. "42"
  // fails the first, and kMissingId passes it and is not found. With both the id "x" and the time
  // "later" wrong, the answer is about the id.
  EXPECT_EQ(error("reminder_edit", {{"id", "42"}, {"edit", Json::object()}}),
            "That is not a reminder.");
  EXPECT_EQ(error("reminder_complete", {{"id", kMissingId}, {"done", true}}),
            "That reminder is not here any more.");
  EXPECT_EQ(error("reminder_snooze", {{"id", "x"}, {"until", "later"}}), "That is not a reminder.");
  EXPECT_EQ(error("reminder_snooze", {{"id", kIdA}, {"until", "later"}}), "That is not a time.");
  EXPECT_EQ(error("reminder_delete", {{"id", kMissingId}}), "That reminder is not here any more.");
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_FALSE(sync_asked());
}

TEST_F(RemindersTest, SnoozeTakesThePagesMillisecondTime) {
  load();
  Reminder start = base_reminder();
  start.due_at = at("2025-03-10T09:00:00Z");
  put(start);
  auto answer = ok("reminder_snooze", {{"id", kIdA}, {"until", "2025-03-10T09:10:00.123Z"}});
  // The 123 milliseconds are dropped before the time is stored, so the answer and the file agree.
  EXPECT_EQ(answer["snoozedUntil"], "2025-03-10T09:10:00Z");
  EXPECT_EQ(answer["revision"], 2);
}

TEST_F(RemindersTest, CompleteThroughTheCommandUsesTheCurrentTime) {
  load();
  Reminder start = base_reminder();
  start.due_at = at("2025-03-10T09:00:00Z");
  start.repeat_rule = RepeatRule{"daily", {}};
  put(start);
  // Taken before the call and in whole seconds, so the completion time may equal it but can never
  // be earlier; hence GE below for lastCompletedAt.
  const UtcTime before = now_utc_seconds();
  // The id goes in as capitals while the store holds it in lower case: lookups ignore case.
  auto answer = ok("reminder_complete", {{"id", ascii_upper(kIdA)}, {"done", true}});
  const UtcTime moved = at(answer["dueAt"].get<std::string>());
  EXPECT_GT(moved, before);
  // The due time was long past, so the rule must skip to the first occurrence after now, at most
  // one day of 86,400 seconds ahead. The extra 5 seconds allow for the time between reading the
  // clock here and in the command.
  EXPECT_LE(moved, add_seconds(before, 86'400 + 5));
  EXPECT_FALSE(answer.contains("completedAt"));
  EXPECT_GE(at(answer["lastCompletedAt"].get<std::string>()), before);
  // Reopening a reminder that is not completed writes nothing and still answers it.
  auto reopened = ok("reminder_complete", {{"id", kIdA}, {"done", false}});
  EXPECT_EQ(reopened["revision"], answer["revision"]);
}

TEST_F(RemindersTest, DeleteKeepsATombstoneThatListsLeaveOut) {
  load();
  put(base_reminder());
  Reminder other = base_reminder(kIdB);
  other.completed_at = at("2025-03-02T00:00:00Z");
  put(other);
  auto deleted = ok("reminder_delete", {{"id", ascii_upper(kIdA)}});
  EXPECT_TRUE(deleted.contains("deletedAt"));
  // The answer has the id as stored, not the capitals it was asked with.
  EXPECT_EQ(deleted["id"], kIdA);
  auto all = ok("reminders_all");
  ASSERT_EQ(all.size(), 1u);  // the completed one is still listed
  EXPECT_EQ(all[0]["id"], kIdB);
  // The file stays with its deletion time. It goes at a later load, once more than thirty days
  // have passed.
  EXPECT_THAT(read(file(kIdA)), HasSubstr("\"deletedAt\""));
}

TEST_F(RemindersTest, ClearCompletedMarksEveryCompletedLiveReminderDeleted) {
  load();
  EXPECT_EQ(ok("reminders_clear_completed"), 0);
  EXPECT_EQ(changed_events(), 2u);  // announced even when nothing was cleared
  // Three records, and only this one should be cleared: it is completed and not deleted. The
  // second is completed but already deleted, and the third is still open.
  Reminder done = base_reminder();
  done.completed_at = at("2025-03-02T00:00:00Z");
  put(done);
  Reminder gone = base_reminder(kIdB);
  gone.completed_at = at("2025-03-02T00:00:00Z");
  gone.deleted_at = at("2025-03-03T00:00:00Z");
  put(gone);
  put(base_reminder(kMissingId));
  EXPECT_EQ(ok("reminders_clear_completed"), 1);
  EXPECT_TRUE(stored(kIdA).deleted_at);
  // The earlier deletion time must survive; a new one would start the thirty days until the purge
  // over again.
  EXPECT_EQ(stored(kIdB).deleted_at, at("2025-03-03T00:00:00Z"));
  EXPECT_FALSE(stored(kMissingId).deleted_at);
}

TEST_F(RemindersTest, AFailedSaveChangesNothingAndAnnouncesNothing) {
  load();
  put(base_reminder());
  // A file cannot be renamed over a non-empty folder.
  fs::remove(file(kIdA));
  // Puts a folder with something in it where the file was, so the save's last step fails even for
  // a user who may write anywhere.
  write(file(kIdA) / "blocker", "x");
  EXPECT_THAT(error("reminder_edit", {{"id", kIdA}, {"edit", {{"title", "New"}}}}),
              HasSubstr("The reminder could not be saved ("));
  // After a failed save the store must still hold the old title, or the page would show a change
  // that is on no disk.
  EXPECT_EQ(stored(kIdA).title, "Call Ana");
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_FALSE(sync_asked());
}

TEST_F(RemindersTest, SyncHelpersMatchIdsIgnoringCase) {
  load();
  Reminder linked = base_reminder();
  linked.note_id = kIdB;
  put(linked);
  const std::vector<std::string> notes{ascii_upper(kIdB)};
  EXPECT_TRUE(reminder_note_listed(linked, notes));
  // A reminder with no note id does not match any list of notes.
  EXPECT_FALSE(reminder_note_listed(base_reminder(), notes));
  const std::vector<std::string> gone{ascii_upper(kIdA)};
  // Held to the end of the test, since drop_listed_reminder works on the state. stored() would
  // take the same mutex, so the checks below look at the file instead.
  std::lock_guard lock(state().mutex);
  // The result says whether the reminder stays. kIdB is not in the list and gives true; the linked
  // one has the id kIdA, listed here in capitals, so it gives false and its file is gone
  // afterwards.
  EXPECT_TRUE(drop_listed_reminder(state(), gone, base_reminder(kIdB)));
  EXPECT_FALSE(drop_listed_reminder(state(), gone, linked));
  EXPECT_FALSE(fs::exists(file(kIdA)));
}

// ---- preferences ----

TEST_F(RemindersTest, ReminderPrefsAreClampedWhenSetAndReadAsStored) {
  load();
  // Values outside the range are moved to its nearest end, not refused: 2000 becomes 1439 and 0
  // becomes 1. The answer holds the clamped numbers, and so do the settings read back below.
  EXPECT_EQ(ok("set_reminder_prefs", {{"prefs", {{"defaultMinutes", 2000}, {"snoozeMinutes", 0}}}}),
            Json({{"defaultMinutes", 1439}, {"snoozeMinutes", 1}}));
  EXPECT_EQ(load_settings().reminder_minutes, 1439u);
  // The array form goes by position, defaultMinutes first. 480 is in range and stays, while 5000
  // comes down to 1440.
  EXPECT_EQ(ok("set_reminder_prefs", {{"prefs", Json::array({480, 5000})}}),
            Json({{"defaultMinutes", 480}, {"snoozeMinutes", 1440}}));
  EXPECT_EQ(ok("reminder_prefs"), Json({{"defaultMinutes", 480}, {"snoozeMinutes", 1440}}));
  // What the settings hold is answered without clamping.
  update_settings([](Settings& s) { s.snooze_minutes = 9000; });
  EXPECT_EQ(ok("reminder_prefs")["snoozeMinutes"], 9000);

  // Clamping is for whole numbers that are too large or too small; a fraction, a negative number,
  // a missing key or null is refused outright.
  for (const Json& prefs : {Json({{"defaultMinutes", 540.5}, {"snoozeMinutes", 10}}),
                            Json({{"defaultMinutes", -1}, {"snoozeMinutes", 10}}),
                            Json({{"defaultMinutes", 540}}), Json(nullptr)}) {
    EXPECT_THAT(error("set_reminder_prefs", {{"prefs", prefs}}),
                HasSubstr("invalid args `prefs` for command `set_reminder_prefs`"))
        << prefs;
  }
  // Still the 9000 put there directly, so none of the refused calls wrote to the settings, not
  // even those whose snoozeMinutes was valid.
  EXPECT_EQ(load_settings().snooze_minutes, 9000u);
}

}  // namespace
}  // namespace tw
