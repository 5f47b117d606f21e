/*
 * Checks how settings become bytes, how bytes become settings again, and how the store keeps both
 * in step with a file. The first part calls encode_settings and decode_settings directly and fixes
 * the exact output and the tolerance for odd input: one bad value costs only its own field, while
 * broken JSON fails the whole read. The second part runs SettingsStore in a temporary folder made
 * for each test. There the file is read once, later changes go through memory, and each save
 * replaces the file, after an unreadable one has been moved aside. The last tests cover the
 * process-wide store and self-test mode.
 */
#include "src/core/settings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/log.h"
#include "src/core/selftest_flag.h"
#include "src/util/files.h"

namespace {

namespace fs = std::filesystem;
using tw::Settings;

// The complete file for default settings, with keys in field order and no line end after the
// brace. The order counts beyond looks, because the array form assigns values by position.
constexpr std::string_view kDefaultFile = R"({
  "markWithDrag": true,
  "askedAccessibility": false,
  "askShortcut": null,
  "newNoteShortcut": null,
  "notchShortcut": null,
  "reminderShortcut": null,
  "shortcutsOn": true,
  "loginItemSet": false,
  "reminderMinutes": 540,
  "snoozeMinutes": 10,
  "syncPerson": null,
  "pillOn": true,
  "notchSize": "compact",
  "notchOpen": "dwell1s",
  "notchClose": "instant",
  "notchRemember": true,
  "notchRoute": "ask",
  "notchDot": true,
  "noteSort": "edited",
  "tourShown": false,
  "autoUpdate": true,
  "agentTasksOn": true,
  "notionPageId": null,
  "notionPageName": null,
  "autoBackup": true,
  "backupsToKeep": 7,
  "showMenuBarIcon": true,
  "dockIcon": "always",
  "reminderBadge": true,
  "editorFont": "system",
  "editorFontSize": 14.0,
  "permResume": false,
  "permsCheckedVersion": "",
  "explainLevel": "normal",
  "askMode": "auto"
})";

// Any change in a key, its order, a default or the spacing fails here. A new field also changes
// the byte count, the 35 in ArrayOfAllValuesReadsInFieldOrder and the "element 36" in the
// ArrayTooLong row.
TEST(SettingsFile, DefaultsAreWrittenByteForByte) {
  const auto bytes = tw::encode_settings(tw::default_settings());
  EXPECT_EQ(bytes.size(), 859u);
  EXPECT_EQ(bytes, kDefaultFile);
  EXPECT_EQ(bytes.back(), '}');
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
}

// What a file's bytes read as: none means the read fails (and the defaults are used); `unread`
// names the fields that took their default alone because their value did not read.
struct ReadCase {
  std::string name;
  std::string bytes;
  // None means the whole read must fail. A function, even one that does nothing, means the read
  // must succeed and give the defaults with that change applied.
  std::optional<std::function<void(Settings&)>> change;
  // Empty by default, so a row that leaves it out also asserts that no field was reported.
  std::vector<std::string> unread = {};
};
void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.name;
}

// Starts from the defaults and applies the change, so a row names only the fields that differ.
Settings with(const std::function<void(Settings&)>& change) {
  Settings settings;
  change(settings);
  return settings;
}

// For rows that read successfully but end up with plain defaults, as opposed to std::nullopt,
// which marks a failed read.
void unchanged(Settings&) {}

class SettingsRead : public testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, FollowsTheToleranceRules) {
  const auto& c = GetParam();
  std::vector<std::string> unread;
  auto read = tw::decode_settings(c.bytes, &unread);
  // After a failed read there is no value to compare, so the row ends here and its unread list is
  // not looked at.
  if (!c.change) {
    EXPECT_FALSE(read.has_value()) << "read as if valid";
    return;
  }
  ASSERT_TRUE(read.has_value()) << read.error();
  // The whole struct is compared, so a bad value that disturbed a neighbouring field would fail as
  // well.
  EXPECT_EQ(*read, with(*c.change));
  EXPECT_EQ(unread, c.unread);
}

// The defaults in the array form, with one more element after them.
std::string defaults_array_and(std::string_view extra) {
  // The ordered parse keeps the keys as they stand in the file. A sorting parse would put the
  // values in the wrong positions for the array form.
  auto object = nlohmann::ordered_json::parse(tw::encode_settings(Settings()));
  std::string out = "[";
  // Each value is followed by a comma, so the extra element can be added directly. The 35 defaults
  // and one more give an array of 36.
  for (const auto& [key, value] : object.items()) out += value.dump() + ",";
  return out + std::string(extra) + "]";
}

// Whole-number fields go by how the number is written: 540.0 and 5.4e2 both equal 540 but are
// refused. 4294967295 is the largest 32-bit value and is accepted; one more is not. A key given
// twice falls back to its default even if both values agree, so markWithDrag ends up true. Unknown
// keys are skipped without a report, whatever they hold. Comments, trailing commas and a second
// value fail the whole read, and so does a top level that is neither object nor array.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRead,
    testing::Values(
        ReadCase{"EmptyObject", "{}", unchanged}, ReadCase{"EmptyArray", "[]", unchanged},
        ReadCase{"OneKey", R"({"pillOn": false})", [](Settings& s) { s.pill_on = false; }},
        ReadCase{"KeyOrderFree", R"({"noteSort": "title", "markWithDrag": false})",
                 [](Settings& s) {
                   // The file names noteSort before markWithDrag, the reverse of the written
                   // order; in an object the keys decide, not the position.
                   s.note_sort = "title";
                   s.mark_with_drag = false;
                 }},
        ReadCase{"NullBoolean",
                 R"({"pillOn": null, "tourShown": true})",
                 [](Settings& s) { s.tour_shown = true; },
                 {"pillOn"}},
        ReadCase{
            "MinutesWithFraction", R"({"reminderMinutes": 540.0})", unchanged, {"reminderMinutes"}},
        ReadCase{
            "MinutesWithExponent", R"({"reminderMinutes": 5.4e2})", unchanged, {"reminderMinutes"}},
        ReadCase{"NegativeMinutes", R"({"reminderMinutes": -1})", unchanged, {"reminderMinutes"}},
        ReadCase{"MinutesAsText",
                 R"({"reminderMinutes": "abc", "syncPerson": "user_1"})",
                 [](Settings& s) { s.sync_person = "user_1"; },
                 {"reminderMinutes"}},
        ReadCase{"NumberOf400Digits",
                 "{\"tourShown\": true, \"snoozeMinutes\": " + std::string(400, '9') +
                     ", \"syncPerson\": \"user_1\"}",
                 [](Settings& s) {
                   // These two keys stand on either side of the 400-digit number, so reading both
                   // shows that the oversized value stops neither what comes before it nor what
                   // follows.
                   s.tour_shown = true;
                   s.sync_person = "user_1";
                 },
                 {"snoozeMinutes"}},
        ReadCase{"NumberOf400DigitsInAnUnknownKey",
                 "{\"later\": " + std::string(400, '9') + ", \"tourShown\": true}",
                 [](Settings& s) { s.tour_shown = true; }},
        ReadCase{"MinutesAtMax", R"({"reminderMinutes": 4294967295})",
                 [](Settings& s) { s.reminder_minutes = 4294967295u; }},
        ReadCase{"MinutesAboveMax",
                 R"({"reminderMinutes": 4294967296})",
                 unchanged,
                 {"reminderMinutes"}},
        ReadCase{"NumberForText", R"({"notchSize": 5})", unchanged, {"notchSize"}},
        ReadCase{"NullForText", R"({"notchRoute": null})", unchanged, {"notchRoute"}},
        ReadCase{"DuplicateKey",
                 R"({"markWithDrag": false, "pillOn": false, "markWithDrag": false})",
                 [](Settings& s) { s.pill_on = false; },
                 {"markWithDrag"}},
        ReadCase{"NullOptionalText", R"({"askShortcut": null})", unchanged},
        ReadCase{"OptionalText", R"({"askShortcut": "Ctrl+Shift+K"})",
                 [](Settings& s) { s.ask_shortcut = "Ctrl+Shift+K"; }},
        ReadCase{"NumberForOptionalText", R"({"syncPerson": 3})", unchanged, {"syncPerson"}},
        ReadCase{"ExtraKeysSkipped",
                 R"({"later": {"a": [1, {"b": null}]}, "list": [], "pillOn": false})",
                 [](Settings& s) { s.pill_on = false; }},
        ReadCase{"KeyCaseMatters", R"({"PillOn": false})", unchanged},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"tourShown\": true}",
                 [](Settings& s) { s.tour_shown = true; }},
        ReadCase{"TrailingComma", R"({"pillOn": false,})", std::nullopt},
        ReadCase{"LineComment", "{}\n// note", std::nullopt},
        ReadCase{"BlockComment", "/* note */{}", std::nullopt},
        ReadCase{"TextAfterValue", "{} x", std::nullopt},
        ReadCase{"SecondValue", "{}{}", std::nullopt},
        ReadCase{"WhiteSpaceAround", " \t\r\n{}\n \r\t", unchanged},
        ReadCase{"Empty", "", std::nullopt}, ReadCase{"String", R"("settings")", std::nullopt},
        ReadCase{"Number", "5", std::nullopt}, ReadCase{"Null", "null", std::nullopt},
        ReadCase{"WholeFontSize", R"({"editorFontSize": 16})",
                 [](Settings& s) { s.editor_font_size = 16.0; }},
        ReadCase{"FontSizeWithExponent", R"({"editorFontSize": 1.35e1})",
                 [](Settings& s) { s.editor_font_size = 13.5; }},
        ReadCase{"ValuesOutsideTheWritersLists",
                 R"({"notchSize": "huge", "notchOpen": "slow", "editorFontSize": 100,)"
                 R"( "reminderMinutes": 5000})",
                 [](Settings& s) {
                   // Reading checks the type and not whether the value is one the app would write,
                   // so unknown words and unusual numbers pass through unchanged and nothing is
                   // reported.
                   s.notch_size = "huge";
                   s.notch_open = "slow";
                   s.editor_font_size = 100;
                   s.reminder_minutes = 5000;
                 }},
        ReadCase{"ArrayForm", "[false, true, \"F1\"]",
                 [](Settings& s) {
                   // Elements fill the fields in file order: the first three are markWithDrag,
                   // askedAccessibility and askShortcut. A short array leaves the remaining fields
                   // at their defaults. Reported positions count from 1, so a null in first place
                   // is "element 1".
                   s.mark_with_drag = false;
                   s.asked_accessibility = true;
                   s.ask_shortcut = "F1";
                 }},
        ReadCase{"ArrayWithWrongType",
                 "[null, true]",
                 [](Settings& s) { s.asked_accessibility = true; },
                 {"element 1"}},
        ReadCase{"ArrayTooLong", defaults_array_and(R"("more")"), unchanged, {"element 36"}},
        ReadCase{"InvalidUtf8",
                 "{\"notchRoute\": \"\xC3\x28\", \"pillOn\": false}",
                 [](Settings& s) { s.pill_on = false; },
                 {"notchRoute"}}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsFile, ArrayOfAllValuesReadsInFieldOrder) {
  Settings all;
  // The changed fields are the 26th and the last of the 35, so an array read that slipped by one
  // position or stopped early would be noticed.
  all.backups_to_keep = 3;
  all.ask_mode = "text";
  auto object = nlohmann::ordered_json::parse(tw::encode_settings(all));
  auto array = nlohmann::ordered_json::array();
  for (const auto& [key, value] : object.items()) array.push_back(value);
  ASSERT_EQ(array.size(), 35u);
  auto read = tw::decode_settings(array.dump());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, all);
}

TEST(SettingsFile, TextIsEscapedOnlyWhereJsonNeedsIt) {
  Settings settings;
  // Covers the quote, the backslash, control characters with a short escape (\b, \f, \n, \r, \t)
  // and without one (0x01, 0x1f), and then characters that JSON allows unescaped: 0x7f, the slash
  // and non-ASCII text.
  settings.notch_route = "q\"b\\s\b\f\n\r\t\x01\x1f\x7f/é日";
  settings.sync_person = "user_1";
  const auto bytes = tw::encode_settings(settings);
  // The expected text is in two literals because the raw one holds the backslashes as they appear
  // in the file, while \x7f has to be a real byte and needs an ordinary literal.
  EXPECT_NE(bytes.find(R"("notchRoute": "q\"b\\s\b\f\n\r\t\u0001\u001f)"
                       "\x7f/é日\",\n"),
            std::string::npos)
      << bytes;
  // An optional text that is set is written as a plain string; the default file shows null for one
  // that isn't.
  EXPECT_NE(bytes.find("\"syncPerson\": \"user_1\",\n"), std::string::npos);
  auto read = tw::decode_settings(bytes);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, settings);
}

TEST(SettingsFile, InvalidUtf8IsReplacedSoTheFileStaysReadable) {
  Settings settings;
  // 0xC3 opens a two-byte UTF-8 character, but 0x28 is "(" and can't continue it. Only the 0xC3 is
  // replaced, by U+FFFD (bytes EF BF BD), and the "(" is kept. If the raw byte were written, the
  // next read would drop the whole field, as the InvalidUtf8 row shows.
  settings.notion_page_name = std::string("a\xC3\x28z");
  auto read = tw::decode_settings(tw::encode_settings(settings));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->notion_page_name, "a\xEF\xBF\xBD(z");
}

TEST(SettingsFile, FontSizeIsShortestTextThatReadsBack) {
  struct Case {
    double size;
    std::string_view text;
  };
  // Whole sizes get ".0", so 16 becomes 16.0, and a very large one uses an exponent. JSON has no
  // infinity or NaN, so both are written as the default 14.0 and the file can still be read.
  for (const auto& c : {Case{14.0, "14.0"}, Case{13.5, "13.5"}, Case{16, "16.0"}, Case{0.1, "0.1"},
                        Case{-5, "-5.0"}, Case{1e21, "1e+21"},
                        Case{std::numeric_limits<double>::infinity(), "14.0"},
                        Case{std::numeric_limits<double>::quiet_NaN(), "14.0"}}) {
    Settings settings;
    settings.editor_font_size = c.size;
    const auto bytes = tw::encode_settings(settings);
    EXPECT_NE(bytes.find(fmt::format("\"editorFontSize\": {},\n", c.text)), std::string::npos)
        << c.size << "\n"
        << bytes;
    auto read = tw::decode_settings(bytes);
    ASSERT_TRUE(read.has_value());
    // Infinity and NaN were replaced on writing and can't come back as themselves; NaN isn't even
    // equal to itself.
    if (std::isfinite(c.size)) {
      EXPECT_EQ(read->editor_font_size, c.size);
    }
  }
}

// A missing file gives a marker text instead of an access to an empty result, so the comparison
// fails and shows the reason.
std::string slurp(const fs::path& path) {
  auto bytes = tw::read_file(path);
  return bytes ? *bytes : std::string("<unreadable>");
}

// Replaces any earlier content, and the stream closes on return, so the bytes can be read at once.
// The parent folder must already exist.
void spit(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Gives each test its own root folder. The data folder below it is only named, not created, so a
// test can see whether the store creates it.
class SettingsStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            fmt::format("tw-settings-{}-{}", ::getpid(),
                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can be used again, so anything an earlier run left under the same name is
    // removed first.
    fs::remove_all(root_);
    fs::create_directories(root_);
    folder_ = root_ / "data" / "app.tidewick.desktop";
  }
  void TearDown() override { fs::remove_all(root_); }

  tw::SettingsStore store() {
    // The store asks a function for its folder. The lambda holds its own copy of the path, so the
    // store doesn't refer back to the fixture.
    return tw::SettingsStore([folder = folder_] { return std::optional<fs::path>(folder); });
  }
  fs::path file() const { return folder_ / "settings.json"; }
  fs::path bad() const { return folder_ / "settings.json.bad"; }
  // Creates the data folder as well, so a test that must start without one doesn't call this.
  void put(std::string_view bytes) {
    fs::create_directories(folder_);
    spit(file(), bytes);
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(SettingsStoreTest, NoFileGivesDefaultsAndWritesNothingUntilTheFirstSave) {
  tw::SettingsStore settings = store();
  EXPECT_EQ(settings.load(), tw::default_settings());
  // Loading must not even create the folder; the first update below does that.
  EXPECT_FALSE(fs::exists(folder_));
  settings.update([](Settings& s) { s.tour_shown = true; });
  Settings expected;
  expected.tour_shown = true;
  EXPECT_EQ(slurp(file()), tw::encode_settings(expected));
  EXPECT_FALSE(fs::exists(bad()));
  // Only settings.json: the temporary file was renamed, not left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// A save writes all known fields: the one read from the file keeps its value, the others get their
// defaults, and the unknown key is not carried over.
TEST_F(SettingsStoreTest, OneKeyFileIsCompletedByTheNextSave) {
  put(R"({"pillOn": false, "unknown": [1, 2]})");
  tw::SettingsStore settings = store();
  EXPECT_FALSE(settings.load().pill_on);
  settings.update([](Settings& s) { s.agent_tasks_on = false; });
  Settings expected;
  expected.pill_on = false;
  expected.agent_tasks_on = false;
  EXPECT_EQ(slurp(file()), tw::encode_settings(expected));
}

TEST_F(SettingsStoreTest, TheFileIsReadOncePerProcess) {
  put(R"({"notchSize": "large"})");
  tw::SettingsStore settings = store();
  EXPECT_EQ(settings.load().notch_size, "large");
  // Changes the file behind the store's back. The store answered from it once already, so the old
  // size and the default pill_on must still be returned.
  put(R"({"notchSize": "compact", "pillOn": false})");
  EXPECT_EQ(settings.load().notch_size, "large");
  EXPECT_TRUE(settings.load().pill_on);
}

TEST_F(SettingsStoreTest, LoadHandsOutACopy) {
  tw::SettingsStore settings = store();
  Settings copy = settings.load();
  // Changes only the caller's copy; the store keeps its own value until save hands this one over.
  copy.pill_on = false;
  EXPECT_TRUE(settings.load().pill_on);
  settings.save(copy);
  EXPECT_FALSE(settings.load().pill_on);
}

TEST_F(SettingsStoreTest, OutOfListTextSurvivesASaveOfAnotherField) {
  put(R"({"notchOpen": "slow", "editorFontSize": 16})");
  tw::SettingsStore settings = store();
  // The update touches one field, yet the whole file is rewritten, so values outside the known
  // lists must come from what was read and not be put back to defaults.
  settings.update([](Settings& s) { s.note_sort = "title"; });
  auto written = tw::decode_settings(slurp(file()));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->notch_open, "slow");
  EXPECT_EQ(written->note_sort, "title");
  EXPECT_NE(slurp(file()).find("\"editorFontSize\": 16.0,"), std::string::npos);
}

// One field that does not read takes its default alone; the file is still kept aside once.
TEST_F(SettingsStoreTest, DamagedFileIsMovedAsideBeforeTheFirstRewrite) {
  put(R"({"pillOn": false, "reminderMinutes": 540.0})");
  fs::create_directories(folder_);
  // Occupies the name for the kept copy in advance, which forces the store to look for a free one.
  spit(bad(), "an older damaged file");
  tw::SettingsStore settings = store();
  Settings read_back;
  read_back.pill_on = false;
  EXPECT_EQ(settings.load(), read_back);
  // pillOn was read normally, but reminderMinutes is written as 540.0 and was refused. One such
  // field is enough to set this flag, and with it to have the file kept aside.
  EXPECT_TRUE(settings.file_unread_at_load());
  // Reading alone changes nothing on disk.
  EXPECT_EQ(slurp(file()), R"({"pillOn": false, "reminderMinutes": 540.0})");

  settings.update([](Settings& s) { s.auto_update = false; });
  // An earlier kept copy is never replaced: the new one goes beside it.
  EXPECT_EQ(slurp(bad()), "an older damaged file");
  // The first free name adds ".1" after ".bad", and the file there must hold the damaged bytes
  // unchanged.
  const fs::path second = bad().string() + ".1";
  EXPECT_EQ(slurp(second), R"({"pillOn": false, "reminderMinutes": 540.0})");
  Settings expected = read_back;
  expected.auto_update = false;
  EXPECT_EQ(slurp(file()), tw::encode_settings(expected));

  // Later saves leave the kept copies alone.
  settings.update([](Settings& s) { s.auto_backup = false; });
  EXPECT_EQ(slurp(second), R"({"pillOn": false, "reminderMinutes": 540.0})");
  // The file on disk is sound after the first rewrite, so a second save has nothing to move aside
  // and must not create another copy.
  EXPECT_FALSE(fs::exists(bad().string() + ".2"));
}

TEST_F(SettingsStoreTest, SaveBeforeAnyLoadStillKeepsADamagedFile) {
  put("{oops");
  tw::SettingsStore settings = store();
  Settings changed;
  changed.dock_icon = "never";
  // No load came first, so save itself has to find out that the existing file can't be read before
  // it replaces it.
  settings.save(changed);
  EXPECT_EQ(slurp(bad()), "{oops");
  EXPECT_EQ(slurp(file()), tw::encode_settings(changed));
}

TEST_F(SettingsStoreTest, FolderInPlaceOfTheFileIsMovedAside) {
  // create_directories makes settings.json itself a folder, with another inside it. A file can't
  // be renamed over a folder, so saving works only after the folder has been moved.
  fs::create_directories(file() / "inner");
  tw::SettingsStore settings = store();
  EXPECT_EQ(settings.load(), tw::default_settings());
  settings.update([](Settings& s) { s.shortcuts_on = false; });
  // The folder is moved with its content, so nothing the user had there is deleted.
  EXPECT_TRUE(fs::is_directory(bad() / "inner"));
  EXPECT_FALSE(tw::decode_settings(slurp(file())).value().shortcuts_on);
}

TEST_F(SettingsStoreTest, FileIsReplacedNotRewrittenInPlace) {
  put(R"({"pillOn": false})");
  // A hard link is a second name for the same file. Renaming a new file onto settings.json leaves
  // the old content under this name, while writing in place would change both.
  fs::create_hard_link(file(), root_ / "old-link");
  tw::SettingsStore settings = store();
  settings.update([](Settings& s) { s.pill_on = true; });
  // An in-place write would have changed the other name of the old file too.
  EXPECT_EQ(slurp(root_ / "old-link"), R"({"pillOn": false})");
  // pill_on is true by default, so turning it back on makes the file equal to the plain defaults.
  EXPECT_EQ(slurp(file()), tw::encode_settings(tw::default_settings()));
}

TEST_F(SettingsStoreTest, FailedSaveIsLoggedAndTheNewValuesStayInEffect) {
  // "data" is a parent of the settings folder. As a regular file it makes creating the folder fail
  // with "Not a directory", for any user and without changing permissions.
  spit(root_ / "data", "a file where the folder should be");
  std::ostringstream lines;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  // Prints only the message, without time or level, so the check below can expect the text at
  // position 0.
  sink->set_pattern("%v");
  auto log = shell::logger("settings");
  log->sinks().push_back(sink);

  tw::SettingsStore settings = store();
  settings.update([](Settings& s) { s.explain_level = "expert"; });
  // The logger outlives this test, but the sink writes into the local stream, so it has to be
  // removed before the stream goes. This relies on the sink still being the last in the list.
  log->sinks().pop_back();

  // The failure reaches the log and not the caller, and the new value is not rolled back.
  EXPECT_EQ(settings.load().explain_level, "expert");
  EXPECT_EQ(lines.str().rfind("settings: not saved: ", 0), 0u) << lines.str();
  EXPECT_NE(lines.str().find("Not a directory"), std::string::npos) << lines.str();
}

TEST_F(SettingsStoreTest, ChangesFromManyThreadsAreAllKept) {
  tw::SettingsStore settings = store();
  // Starts from 0 instead of the default 540, so the final value is exactly the number of updates.
  settings.update([](Settings& s) { s.reminder_minutes = 0; });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&] {
      // Each update must read, change and store as one step. 8 threads with 50 updates each give
      // 400; if two threads started from the same value, one increment would be lost and the total
      // would be lower.
      for (int i = 0; i < 50; ++i) settings.update([](Settings& s) { ++s.reminder_minutes; });
    });
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(settings.load().reminder_minutes, 400u);
  // Memory alone could be right while an older save reached the disk last, so the file must show
  // 400 too.
  auto on_disk = tw::decode_settings(slurp(file()));
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->reminder_minutes, 400u);
}

TEST_F(SettingsStoreTest, WithoutAFolderSettingsLiveInMemoryOnly) {
  // A folder function that returns none leaves the store without a path. Updates then have no file
  // to go to but must still be visible to later loads.
  tw::SettingsStore settings([] { return std::optional<fs::path>(); });
  EXPECT_FALSE(settings.path().has_value());
  settings.update([](Settings& s) { s.perm_resume = true; });
  EXPECT_TRUE(settings.load().perm_resume);
}

TEST_F(SettingsStoreTest, ProcessStoreUsesTheAppDataFolder) {
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  // Confirms that the process-wide path falls inside this test's folder before the update below
  // writes anything. The assertion ends the test otherwise, which keeps real settings untouched.
  ASSERT_EQ(tw::settings_path(), file());
  tw::update_settings([](Settings& s) { s.backups_to_keep = 3; });
  EXPECT_EQ(tw::load_settings().backups_to_keep, 3u);
  EXPECT_EQ(tw::decode_settings(slurp(file())).value().backups_to_keep, 3u);
}

// Self-test mode cannot be cleared, so it is checked in a child process.
TEST_F(SettingsStoreTest, SelftestModeNeitherReadsNorWritesTheFile) {
  // In this style the child starts the test program anew and runs this test from its beginning,
  // instead of continuing from a fork. SetUp and put therefore run in the child too, in a folder
  // named after its own process id.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The file says false while the default is true, so a true pill_on in the child proves that the
  // file was not read, and unchanged bytes prove that it was not written.
  put(R"({"pillOn": false})");
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  // The child reports through its exit code: 0 if all checks held, 1 if one did not. The mode ends
  // with the child, so it can't affect other tests in the parent.
  EXPECT_EXIT(
      {
        tw::set_selftest_mode();
        tw::SettingsStore settings(tw::default_settings_folder);
        bool ok = !tw::settings_path() && !settings.path() && settings.load().pill_on;
        settings.update([](Settings& s) { s.tour_shown = true; });
        ok = ok && settings.load().tour_shown && slurp(file()) == R"({"pillOn": false})";
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
